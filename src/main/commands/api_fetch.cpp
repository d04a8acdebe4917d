/*
 * Sends a page's HTTP request to the web service and returns the status, headers and body as text.
 * cmd_api_fetch reads the request from the call, resolves the base address and hands both to
 * api_fetch, which checks the path, method, URL and headers before it adds the device key and
 * sends. api_response_of then filters the headers and decodes the body by its charset, and
 * api_response_json shapes the result for the page. AppState supplies the key and the HTTP client.
 */
#include "main/commands/api_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "main/app_state.h"
#include "main/web_service/api_base.h"

namespace sv {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: a byte above 127 passed to tolower as a negative char
  // would be undefined behaviour.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Narrows the view without copying, so the result is valid only while the caller's text is.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Tests for an HTTP token: "M-SEARCH" passes, while an empty text or "GET /" fails, the latter on
// its space and slash.
bool is_token(const std::string& s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Headers the transport owns, as a browser's fetch leaves them to the network layer.
bool transport_header(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kOwned = {"host", "content-length", "transfer-encoding",
                                                             "connection", "expect"};
  std::string n = lower(name);
  return std::find(kOwned.begin(), kOwned.end(), n) != kOwned.end();
}

// Tab, space and visible ASCII pass, and so does an empty value; a single accented letter in UTF-8
// makes the value fail.
bool printable(const std::string& value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == 0x09 || (c >= 0x20 && c <= 0x7e); });
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() {
    if (h) curl_url_cleanup(h);
  }
};


}  // namespace

shell::Status check_service_url(const std::string& url) {
  CurlUrl u;
  if (!u.h) return shell::Error{"cannot create a request"};
  // With no flags libcurl guesses no scheme, so a text such as "host/x" fails here.
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return shell::Error{curl_url_strerror(rc)};
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.h, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.h, CURLUPART_HOST, &host, 0);
  // Both parts are copied before curl_free releases them. A part that could not be read stays null
  // and becomes an empty text, which neither rule below accepts.
  std::string s = scheme ? lower(scheme) : "";
  std::string hs = host ? lower(host) : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return shell::ok_status();
  // Plain http is accepted only towards this machine, since the request may carry the device key
  // and would cross a network unencrypted.
  if (s == "http" && is_loopback_host(hs)) return shell::ok_status();
  return shell::Error{"the web service address must begin with https://"};
}

namespace {

// The Encoding Standard's labels and the names of their encodings, sorted by label (generated at
// build time from whatwg-encoding's table by tools/encoding-labels.mjs).
struct Label {
  std::string_view label;
  const char* name;
};
constexpr Label kLabels[] = {
#include "encoding_labels.inc"
};

// The encoding a charset label names; UTF-8 for no label or an unknown one.
const char* encoding_for_label(std::string_view label) {
  std::string l = lower(std::string(trim(label)));
  // The binary search needs the table in byte order with lowercase labels, as the key is
  // lowercased; a misplaced entry could be missed. It finds the first label not less than the key,
  // so equality is tested separately.
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), l,
                             [](const Label& entry, const std::string& key) { return entry.label < key; });
  if (it != std::end(kLabels) && it->label == l) return it->name;
  return "UTF-8";
}

// Returns the first charset parameter as a view into content_type, or an empty view when there is
// none. The parameter name may be in any case and the value may be quoted.
std::string_view charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(std::string(trim(param.substr(0, eq)))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // For "utf-8" in quotes the closing quote is at index 6, and 6 - 1 gives the length 5.
      // Without a closing quote the length is huge and substr cuts it to the end of the value.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.find('"', 1) - 1);
      return value;
    }
    // next counts from the start of rest, which is pos + 1 in the full text. In "a;b;c", pos is 1
    // and next is 1, so the next semicolon is at 3.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

}  // namespace

bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  // A URL writes an IPv6 host in brackets, but inet_pton takes the bare address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  // In host byte order the first octet is the top byte, so the shift leaves just that octet and
  // the whole 127 block counts as loopback.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  const char* encoding = encoding_for_label(charset_of(content_type));
  auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  // A byte order mark wins over the charset label and is cut off, so it does not show up in the
  // text. A body shorter than a mark simply does not match, as substr stops at its end.
  if (starts("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (starts("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (starts("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  // The flag makes Qt convert a leading mark like any other character. The real one is gone by
  // now, so a second one is kept as content.
  QStringDecoder decoder(encoding, QStringDecoder::Flag::ConvertInitialBom);
  // Which encodings Qt knows depends on how it was built, so a name from the table may still be
  // unknown to it; UTF-8 is used then.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

shell::Result<ApiRequest> read_api_request(const Call& call) {
  Args args(call);
  auto req = args.any("req");
  if (!req) return shell::Error{req.error()};
  const Json& r = req.value();
  const Json* method = nullptr;
  const Json* path = nullptr;
  const Json* body = nullptr;
  const Json* headers = nullptr;
  if (r.is_object()) {
    auto member = [&](const char* key) -> const Json* {
      auto it = r.find(key);
      return it == r.end() ? nullptr : &*it;
    };
    method = member("method");
    path = member("path");
    body = member("body");
    headers = member("headers");
  } else if (r.is_array() && r.size() == 4) {
    // The array form goes by position and needs all four places, so an absent body or headers is
    // given as null.
    method = &r[0];
    path = &r[1];
    body = &r[2];
    headers = &r[3];
  } else {
    return args.invalid("req", "expected a request with method and path");
  }
  // A member missing from the object form leaves its pointer null, which is refused for method and
  // path but allowed for body and headers.
  if (!method || !method->is_string()) return args.invalid("req", "`method` must be a text");
  if (!path || !path->is_string()) return args.invalid("req", "`path` must be a text");
  ApiRequest out;
  out.method = method->get<std::string>();
  out.path = path->get<std::string>();
  // Null leaves the body unset, while an empty text sets an empty body; api_fetch keeps the two
  // apart.
  if (body && !body->is_null()) {
    if (!body->is_string()) return args.invalid("req", "`body` must be a text or null");
    out.body = body->get<std::string>();
  }
  if (headers && !headers->is_null()) {
    if (!headers->is_object()) return args.invalid("req", "`headers` must be an object of texts");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return args.invalid("req", "`headers` must be an object of texts");
      out.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return out;
}

shell::Result<ApiResponse> api_fetch(AppState& state, const ApiRequest& req, const std::string& base,
                                     const ApiLimits& limits) {
  // The path is appended to the base as plain text, so the slash keeps it from changing the host:
  // ".other/x" after a base ending in "host" would name "host.other".
  if (req.path.empty() || req.path[0] != '/') return shell::Error{"path must be root-relative"};
  HttpRequest http;
  http.url = base + req.path;
  http.method = upper(req.method);
  if (!is_token(http.method)) return shell::Error{"invalid HTTP method"};
  // The joined URL is checked rather than the base alone, because it is the one that is sent.
  if (auto url = check_service_url(http.url); !url) return shell::Error{url.error()};

  bool page_auth = false;
  for (const auto& [name, value] : req.headers) {
    // An Authorization header from the page, in any letter case, takes the place of the device
    // key, so the two are not sent together.
    if (lower(name) == "authorization") page_auth = true;
    // Headers the transport owns are left out silently; the page gets no error for them.
    if (!transport_header(name)) http.headers.emplace_back(name, value);
  }
  if (std::string fault = header_fault(http.headers); !fault.empty()) return shell::Error{fault};
  if (!page_auth) {
    auto key = state.device_key.with([](std::optional<std::string>& k) -> shell::Result<std::optional<std::string>> {
      return k;
    });
    if (!key) return shell::Error{key.error()};
    // With no key stored, the request goes out without an Authorization header.
    if (key.value()) http.headers.emplace_back("Authorization", "Bearer " + *key.value());
  }
  if (req.body) http.body = *req.body;
  http.follow_redirects = false;  // the page gets the 3xx; the key and body never go elsewhere
  http.connect_timeout = limits.connect;
  http.low_speed_bytes = 1;
  http.low_speed_time = limits.stall;
  http.timeout = limits.total;
  http.max_body = limits.max_body;

  if (!state.http_client) return shell::Error{"no HTTP client"};
  auto sent = state.http_client->send(http);
  if (!sent) return shell::Error{sent.error()};
  return api_response_of(sent.value());
}

ApiResponse api_response_of(const HttpResponse& sent) {
  ApiResponse out;
  out.status = static_cast<int>(sent.status);
  std::string content_type;
  for (const auto& [name, value] : sent.headers) {
    // Dropping an unprintable content-type also leaves content_type empty, so the body is read as
    // UTF-8 unless it begins with another encoding's byte order mark.
    if (!printable(value)) continue;
    out.headers[name] = value;
    // The comparison is with the lowercase name only, so it relies on sent.headers holding names
    // in lowercase.
    if (name == "content-type") content_type = value;
  }
  out.body = decode_body(sent.body, content_type);
  return out;
}

Json api_response_json(const ApiResponse& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  return Json{{"status", response.status}, {"body", response.body}, {"headers", headers}};
}

CommandResult cmd_api_fetch(CommandEnv& env, const Call& call) {
  auto req = read_api_request(call);
  if (!req) return shell::Error{req.error()};
  if (!env.state) return shell::Error{"no application state"};
  auto base = resolve_api_base(env.web_service);
  if (!base) return shell::Error{base.error()};
  auto response = api_fetch(*env.state, req.value(), base.value());
  if (!response) return shell::Error{response.error()};
  return Reply::of(api_response_json(response.value()));
}

}  // namespace sv
