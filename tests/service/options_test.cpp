// The command line: what is accepted and what is refused with which sentence.
#include "service/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv::service {
namespace {

TEST(ServiceOptions, AcceptedCommandLines) {
  // Port 0 is accepted and asks the system for a free port. The flag takes no value.
  auto o = parse_options({"--listen", "127.0.0.1:0", "--data", "/tmp/d", "--exit-with-stdin"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o.value().listen.host, "127.0.0.1");
  EXPECT_EQ(o.value().listen.port, 0);
  EXPECT_EQ(o.value().data, "/tmp/d");
  EXPECT_TRUE(o.value().exit_with_stdin);
  EXPECT_FALSE(o.value().tls);

  // Covers the "--name=value" spelling beside the two-word one, and an IPv6 address, whose
  // brackets are removed from the host.
  auto v6 = parse_options({"--listen=[::1]:8443", "--data=/d", "--tls-cert", "c.pem", "--tls-key", "k.pem"});
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(v6.value().listen.host, "::1");
  EXPECT_EQ(v6.value().listen.port, 8443);
  ASSERT_TRUE(v6.value().tls);
  EXPECT_EQ(v6.value().tls->cert, "c.pem");
  EXPECT_EQ(v6.value().tls->key, "k.pem");

  // Help is accepted alone, although --listen and --data are otherwise required.
  EXPECT_TRUE(parse_options({"--help"}).value().help);
}

TEST(ServiceOptions, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // With nothing given, --listen is the one reported. 65536 is one past the highest port; "::1:80"
  // is refused because without brackets the address and port cannot be told apart; a repeated
  // option is an error and the last one does not win; and a flag written with "=1" is not
  // recognised.
  const std::vector<Case> cases = {
      {{}, "--listen ADDR:PORT is required"},
      {{"--listen", "127.0.0.1:0"}, "--data DIR is required"},
      {{"--listen", "127.0.0.1", "--data", "d"}, "ADDR:PORT"},
      {{"--listen", "127.0.0.1:65536", "--data", "d"}, "0 to 65535"},
      {{"--listen", "127.0.0.1:http", "--data", "d"}, "0 to 65535"},
      {{"--listen", ":80", "--data", "d"}, "the address is missing"},
      {{"--listen", "::1:80", "--data", "d"}, "in brackets"},
      {{"--listen", "127.0.0.1:0", "--data"}, "--data needs a value"},
      {{"--listen", "127.0.0.1:0", "--data", "d", "--data", "e"}, "given twice"},
      {{"--listen", "127.0.0.1:0", "--data", "d", "--tls-cert", "c"}, "go together"},
      {{"--listen", "127.0.0.1:0", "--data", "d", "--port", "1"}, "unknown argument: --port"},
      {{"--listen", "127.0.0.1:0", "--data", "d", "--exit-with-stdin=1"}, "unknown argument"},
  };
  for (const Case& c : cases) {
    auto o = parse_options(c.args);
    ASSERT_FALSE(o) << c.error;
    // Looks for the telling part only, so the wording around it may change.
    EXPECT_NE(o.error().find(c.error), std::string::npos) << o.error();
  }
}

}  // namespace
}  // namespace sv::service
