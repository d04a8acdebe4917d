// Which camera bridge addresses the program talks to, and the request URLs built from them (libcurl
// writes percent-escapes in lower case).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/camera/address.h"

namespace sv {
namespace {

constexpr const char* kNotAnAddress = "Enter a valid Lensferry address";
constexpr const char* kNotABase = "Use an http(s) address without a path, credentials or query";
constexpr const char* kNotPrivate = "Use localhost or a private LAN IP address for Lensferry";
constexpr const char* kBadId = "Invalid camera ID";

struct Case {
  std::string address;
  std::string expect;  // the state URL, or the error text
};

TEST(LensferryAddress, TheRuleForBridgeAddresses) {
  const std::vector<Case> cases = {
      {"http://192.168.1.20:8088", "http://192.168.1.20:8088/api/state"},
      {"http://192.168.1.20:8088/", "http://192.168.1.20:8088/api/state"},
      {"  http://192.168.1.20:8088/ \n", "http://192.168.1.20:8088/api/state"},
      {"HTTP://LOCALHOST:80", "http://localhost/api/state"},
      {"https://localhost:443/", "https://localhost/api/state"},
      {"https://localhost:8443", "https://localhost:8443/api/state"},
      {"http://127.1", "http://127.0.0.1/api/state"},
      {"http://[::1]:9000", "http://[::1]:9000/api/state"},
      {"http://[FD12::5]", "http://[fd12::5]/api/state"},
      {"http://[fc00::1]:1", "http://[fc00::1]:1/api/state"},
      {"http://10.0.0.2", "http://10.0.0.2/api/state"},
      {"http://172.16.0.1", "http://172.16.0.1/api/state"},
      {"http://172.31.255.1", "http://172.31.255.1/api/state"},
      {"http://127.200.1.1:5", "http://127.200.1.1:5/api/state"},
      {"http://192.168.1.20:8088/api", kNotABase},
      {"http://192.168.1.20/api/state", kNotABase},
      {"ftp://10.0.0.2", kNotABase},
      {"ws://localhost:80", kNotABase},
      {"http://user:pass@10.0.0.2", kNotABase},
      {"http://user@10.0.0.2", kNotABase},
      {"http://10.0.0.2/?a=1", kNotABase},
      {"http://10.0.0.2/#top", kNotABase},
      {"http://[fe80::1]", kNotPrivate},
      {"http://169.254.1.1", kNotPrivate},
      {"http://8.8.8.8", kNotPrivate},
      {"http://172.32.0.1", kNotPrivate},
      {"http://172.15.255.255", kNotPrivate},
      {"http://192.169.0.1", kNotPrivate},
      {"http://camera.local", kNotPrivate},
      {"http://localhost.example", kNotPrivate},
      {"http://[::ffff:10.0.0.1]", kNotPrivate},
      {"http://[::ffff:127.0.0.1]", kNotPrivate},
      {"http://0.0.0.0", kNotPrivate},
      {"http://[::]", kNotPrivate},
      {"http://[fe00::1]", kNotPrivate},
      {"", kNotAnAddress},
      {"not an address", kNotAnAddress},
      {"192.168.1.20:8088", kNotAnAddress},
      {"http://", kNotAnAddress},
      {"http://[fd00::1%25eth0]", kNotAnAddress},
  };
  for (const auto& c : cases) {
    auto url = validate_lensferry_address(c.address);
    EXPECT_EQ(url ? url.value().text() : url.error(), c.expect) << c.address;
  }
}

TEST(LensferryAddress, ACameraIdIsOnePathSegment) {
  const std::string base = "http://192.168.1.20:8088/";
  const std::vector<Case> cases = {
      {"cam-1", "http://192.168.1.20:8088/api/cameras/cam-1/actions/recordStart"},
      {"a/b", "http://192.168.1.20:8088/api/cameras/a%2fb/actions/recordStart"},
      {"a?b#c", "http://192.168.1.20:8088/api/cameras/a%3fb%23c/actions/recordStart"},
      {"a\\b", "http://192.168.1.20:8088/api/cameras/a%5cb/actions/recordStart"},
      {"50%", "http://192.168.1.20:8088/api/cameras/50%25/actions/recordStart"},
      {"%2e%2e", "http://192.168.1.20:8088/api/cameras/%252e%252e/actions/recordStart"},
      {"\xC3\xA9", "http://192.168.1.20:8088/api/cameras/%c3%a9/actions/recordStart"},
      {"a b", "http://192.168.1.20:8088/api/cameras/a%20b/actions/recordStart"},
      {"...", "http://192.168.1.20:8088/api/cameras/.../actions/recordStart"},
      {std::string(256, 'x'), "http://192.168.1.20:8088/api/cameras/" + std::string(256, 'x') + "/actions/recordStart"},
      {std::string(257, 'x'), kBadId},
      {"", kBadId},
      {".", kBadId},
      {"..", kBadId},
  };
  for (const auto& c : cases) {
    auto url = camera_action_url(base, c.address, true);
    EXPECT_EQ(url ? url.value().text() : url.error(), c.expect) << c.address;
  }
  auto stop = camera_action_url(base, "x", false);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop.value().text(), "http://192.168.1.20:8088/api/cameras/x/actions/recordStop");
  auto frame = camera_frame_url(base, "a/b");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.value().text(), "http://192.168.1.20:8088/api/cameras/a%2fb/liveview?single=1");
}

TEST(LensferryAddress, TheCameraIdIsCheckedBeforeTheAddress) {
  for (const std::string id : {std::string(257, 'x'), std::string("."), std::string("..")}) {
    auto url = camera_action_url("ftp://8.8.8.8/x", id, true);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), kBadId);
  }
  auto url = camera_action_url("http://8.8.8.8", "cam", true);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), kNotPrivate);
}

}  // namespace
}  // namespace sv
