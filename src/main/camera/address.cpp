/*
 * Turns address text into libcurl URL handles that point only at this machine or a private
 * network. validate_lensferry_address cleans and parses the text, checks each part, rewrites the
 * handle in a standard form and gives it the state path. The camera URLs go through camera_url,
 * which checks the id, runs that same validation and then replaces the path. Each step changes the
 * one handle, which passes by move to the caller.
 */
#include "main/camera/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

namespace sv {
namespace {

constexpr const char* kNotAnAddress = "Enter a valid Lensferry address";
constexpr const char* kNotABaseAddress = "Use an http(s) address without a path, credentials or query";
constexpr const char* kNotPrivate = "Use localhost or a private LAN IP address for Lensferry";
constexpr const char* kNoPathSegments = "Invalid address";

// Frees the string that curl_url_get allocates. p stays null when there is none, which curl_free
// accepts.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// A part of the URL, or nothing when the URL has none.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  CurlText t;
  // A failed read and an absent part look the same to callers: both give nothing.
  if (curl_url_get(u, which, &t.p, flags) != CURLUE_OK || !t.p) return std::nullopt;
  return std::string(t.p);
}

std::string lower(std::string s) {
  // Taking unsigned char matters because tolower is undefined for negative values, which bytes
  // above 0x7f can be as char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The URL rules drop leading and trailing C0 controls and spaces, and every tab and line break.
std::string url_input(std::string_view text) {
  // Without the cast, bytes from 0x80 up could be negative and count as controls, so UTF-8 text
  // would be trimmed.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool private_ipv4(const in_addr& a) {
  const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

// The mask ignores the lowest bit, so first bytes 0xfc and 0xfd both match (fc00::/7). Besides
// these only ::1 passes.
bool private_ipv6(const in6_addr& a) { return IN6_IS_ADDR_LOOPBACK(&a) || (a.s6_addr[0] & 0xfe) == 0xfc; }

// "localhost", or an IP literal in a private range (brackets of an IPv6 literal stripped).
bool private_host(std::string host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  // No name is looked up: any other host name fails both inet_pton calls and is refused, even if
  // it would resolve to a private address.
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return private_ipv4(v4);
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && private_ipv6(v6);
}

// Sets the path (already encoded) of a validated URL; false when the URL takes no path.
bool set_path(LensferryUrl& url, const std::string& path) {
  return curl_url_set(url.handle(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
}

}  // namespace

// The length is that of the raw id, before encoding. "." and ".." must be refused here because
// encode_path_segment leaves dots as they are.
bool valid_camera_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxCameraIdBytes && id != "." && id != "..";
}

LensferryUrl::LensferryUrl() : handle_(curl_url()) {}
LensferryUrl::~LensferryUrl() {
  if (handle_) curl_url_cleanup(handle_);
}
// The source's handle becomes null, so that its destructor does not free the handle a second time.
LensferryUrl::LensferryUrl(LensferryUrl&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
LensferryUrl& LensferryUrl::operator=(LensferryUrl&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_url_cleanup(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::string LensferryUrl::text() const {
  if (!handle_) return {};
  return part(handle_, CURLUPART_URL).value_or("");
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // The high four bits come first, then the low four: "/" is 0x2F and gives "%2F". A UTF-8
      // character gives one such group per byte.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

shell::Result<LensferryUrl> validate_lensferry_address(std::string_view address) {
  LensferryUrl url;
  if (!url.valid()) return shell::Error{kNotAnAddress};
  CURLU* u = url.handle();
  const std::string input = url_input(address);
  // The flag lets unknown schemes parse, so that they reach the scheme check below and get its
  // more exact message.
  if (curl_url_set(u, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return shell::Error{kNotAnAddress};
  auto host = part(u, CURLUPART_HOST);
  // An IPv6 address with a zone, such as one ending in "%eth0", is refused here.
  if (!host || host->empty() || part(u, CURLUPART_ZONEID)) return shell::Error{kNotAnAddress};

  const std::string scheme = lower(part(u, CURLUPART_SCHEME).value_or(""));
  const auto user = part(u, CURLUPART_USER);
  // An empty user name is let through, since it is removed below. A missing path counts as "/".
  const bool plain = (scheme == "http" || scheme == "https") && (!user || user->empty()) &&
                     !part(u, CURLUPART_PASSWORD) && !part(u, CURLUPART_OPTIONS) && !part(u, CURLUPART_QUERY) &&
                     !part(u, CURLUPART_FRAGMENT) && part(u, CURLUPART_PATH).value_or("/") == "/";
  if (!plain) return shell::Error{kNotABaseAddress};
  const std::string lower_host = lower(*host);
  if (!private_host(lower_host)) return shell::Error{kNotPrivate};

  // The standard form: scheme and host in lower case, no user part, a default port left out.
  const auto port = part(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_SCHEME, scheme.c_str(), 0);
  curl_url_set(u, CURLUPART_HOST, lower_host.c_str(), 0);
  curl_url_set(u, CURLUPART_PORT, port ? port->c_str() : nullptr, 0);
  if (!set_path(url, "/api/state")) return shell::Error{kNoPathSegments};
  return url;
}

namespace {

// The id is checked first, so a bad id is reported even when the address is bad too. The tail is
// not encoded, as its slashes separate path steps: id "cam 1" with the start action gives
// "/api/cameras/cam%201/actions/recordStart".
shell::Result<LensferryUrl> camera_url(std::string_view address, std::string_view camera_id, const std::string& tail,
                                       const char* query) {
  if (!valid_camera_id(camera_id)) return shell::Error{kBadCameraId};
  auto url = validate_lensferry_address(address);
  if (!url) return url;
  const std::string path = "/api/cameras/" + encode_path_segment(camera_id) + "/" + tail;
  if (!set_path(url.value(), path)) return shell::Error{kNoPathSegments};
  if (query && curl_url_set(url.value().handle(), CURLUPART_QUERY, query, 0) != CURLUE_OK)
    return shell::Error{kNoPathSegments};
  return url;
}

}  // namespace

shell::Result<LensferryUrl> camera_action_url(std::string_view address, std::string_view camera_id, bool start) {
  return camera_url(address, camera_id, start ? "actions/recordStart" : "actions/recordStop", nullptr);
}

shell::Result<LensferryUrl> camera_frame_url(std::string_view address, std::string_view camera_id) {
  return camera_url(address, camera_id, "liveview", "single=1");
}

}  // namespace sv
