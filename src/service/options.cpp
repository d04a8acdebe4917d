/*
 * Turns the command line into an Options value, or into an error text for the user. parse_options
 * first walks the arguments once and collects their values, then checks what is required and what
 * belongs together, so a mistake in a single argument is reported before a missing option. The
 * listen text is held back until that walk is over and then goes through parse_listen, which
 * splits it into host and port.
 */
#include "service/options.h"

#include <algorithm>

namespace sv::service {

using shell::Error;
using shell::Result;

Result<ListenAddress> parse_listen(const std::string& text) {
  // The last colon is the split point because an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return Error{"--listen wants ADDR:PORT, for example 127.0.0.1:8080"};
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Error{"--listen: write an IPv6 address in brackets, for example [::1]:8080"};
  }
  if (host.empty()) return Error{"--listen: the address is missing, for example 127.0.0.1:8080"};
  // At most five digits get through, so the stoi below can neither throw nor overflow; "99999"
  // passes here and is refused by the 65535 check.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) > 65535) return Error{"--listen: the port must be a number from 0 to 65535"};
  return ListenAddress{host, std::stoi(port)};
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  std::optional<std::string> listen, cert, key;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only the first "=" splits, so a value may contain more of them: "--data=/a=b" gives "/a=b".
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") {
      o.help = true;
      return o;
    }
    if (name == "--exit-with-stdin" && !inline_value) {
      o.exit_with_stdin = true;
      continue;
    }
    std::optional<std::string>* slot = name == "--listen"     ? &listen
                                       : name == "--tls-cert" ? &cert
                                       : name == "--tls-key"  ? &key
                                                              : nullptr;
    // Stays empty; its address only marks that the value belongs to --data, which is kept as a
    // plain string in the options.
    std::optional<std::string> data_value;
    if (!slot && name != "--data") return Error{"unknown argument: " + args[i]};
    if (!slot) slot = &data_value;
    if (!inline_value && i + 1 >= args.size()) return Error{name + " needs a value"};
    const std::string value = inline_value ? *inline_value : args[++i];
    if (value.empty()) return Error{name + " needs a value"};
    if (slot == &data_value) {
      if (!o.data.empty()) return Error{"--data is given twice"};
      o.data = value;
      continue;
    }
    if (slot->has_value()) return Error{name + " is given twice"};
    *slot = value;
  }
  if (!listen) return Error{"--listen ADDR:PORT is required"};
  if (o.data.empty()) return Error{"--data DIR is required"};
  auto where = parse_listen(*listen);
  if (!where) return Error{where.error()};
  o.listen = where.value();
  if (cert.has_value() != key.has_value()) return Error{"--tls-cert and --tls-key go together"};
  if (cert) o.tls = TlsFiles{*cert, *key};
  return o;
}

}  // namespace sv::service
