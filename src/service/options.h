// The command line of scrollvane-service:
//   scrollvane-service --listen ADDR:PORT --data DIR [--exit-with-stdin] [--tls-cert FILE --tls-key FILE]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "service/server.h"

namespace sv::service {

inline constexpr const char* kUsage =
    "usage: scrollvane-service --listen ADDR:PORT --data DIR [--exit-with-stdin] [--tls-cert FILE --tls-key FILE]\n"
    "  --listen ADDR:PORT  where to accept requests (127.0.0.1:8080, 0.0.0.0:8080, [::1]:8080; port 0: any free)\n"
    "  --data DIR          the folder of its one database file (made when missing)\n"
    "  --exit-with-stdin   end when standard input reaches its end (the parent's pipe closed)\n"
    "  --tls-cert FILE, --tls-key FILE   serve https with this certificate and private key (PEM)\n";

struct Options {
  ListenAddress listen;
  std::string data;
  bool exit_with_stdin = false;
  std::optional<TlsFiles> tls;
  bool help = false;
};

// The arguments after the program's name; an error names what is wrong.
shell::Result<Options> parse_options(const std::vector<std::string>& args);

// "HOST:PORT", "[V6]:PORT" -> the address, or why not.
shell::Result<ListenAddress> parse_listen(const std::string& text);

}  // namespace sv::service
