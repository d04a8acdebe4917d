/*
 * Sends requests to Lensferry through libcurl and returns parsed JSON, JPEG bytes or an error
 * sentence. The two public request functions fill an Exchange with a body limit and a check of the
 * response head, then hand it to `exchange`, which performs the transfer. During that transfer
 * libcurl calls `on_header` and `on_bounded_body`, which note in the Exchange why they stopped it.
 * Afterwards `exchange` reads those notes in a fixed order to choose the error text, so an
 * Exchange serves a single request.
 */
#include "lensferry/client.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "framework/outside_json.h"
#include "lensferry/curl_request.h"

namespace sv {
namespace {

constexpr const char* kBadToken = "Invalid access token";

// The texts of one kind of request, in the order of the steps that produce them.
struct Texts {
  const char* cannot_build;
  const char* unreachable;
  std::string status_prefix;
  std::string status_suffix;
  const char* too_large;
  const char* interrupted;
};

// Prefix, status and suffix are joined into one sentence: a 404 gives "Lensferry returned 404 Not
// Found. Check the access token and permissions."
const Texts kStateTexts{"Could not start Lensferry connection",
                        "Cannot reach Lensferry. Check its address and that it is running.",
                        "Lensferry returned ",
                        ". Check the access token and permissions.",
                        "Lensferry state response is too large",
                        "Lensferry response interrupted"};

const Texts kFrameTexts{"Could not start camera preview",    "Camera preview unavailable",
                        "Camera preview returned ",          "",
                        "Camera preview frame is too large", "Camera preview interrupted"};

constexpr const char* kNotJpeg = "Lensferry did not return a single JPEG frame";
constexpr const char* kIncompleteFrame = "Camera preview frame is incomplete";
constexpr const char* kInvalidState = "Lensferry returned invalid state";

using namespace lensferry_curl;

// One request's exchange: the head is judged as soon as it is complete (a refused head ends the
// transfer before its body is read), the body is limited chunk by chunk.
struct Exchange {
  BoundedBody body;
  // Returns an empty string to accept the head, or the error text to refuse it.
  std::function<std::string(long status, const std::optional<std::string>& content_type)> judge_head;

  // Borrowed from `exchange`, which owns it; `on_header` needs it to ask for the status code.
  CURL* handle = nullptr;
  // Set once a final (not 1xx) head has ended, even if it is then refused. It separates a server
  // that never answered from a transfer that broke off later.
  bool head_done = false;
  // Belongs to the response now being read; a new status line clears it, so an interim response
  // cannot lend its type to the final one.
  std::optional<std::string> content_type;
  // Non-empty once the head was refused; it then takes precedence over the other errors.
  std::string refused;
};

// The result is a view into the caller's buffer and is valid no longer than that buffer.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// libcurl calls this with one complete header line at a time, including the status line and the
// blank line that ends the head. Returning anything but the line's length makes libcurl abort the
// transfer, which is how a refused head stops the body from being read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->content_type.reset();  // a new response (after an interim one)
    return line.size();
  }
  // The blank line ends a head. A 1xx head is passed over, so for 100 followed by 200 the check
  // runs with 200 alone.
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return line.size();
    ex->head_done = true;
    ex->refused = ex->judge_head(status, ex->content_type);
    return ex->refused.empty() ? line.size() : 0;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, so the name is lowered before the comparison; the
    // unsigned parameter keeps `tolower` within its defined range.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "content-type") {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
      ex->content_type = std::string(value);
    }
  }
  return line.size();
}

// Sends the request; the body on success, else the error text.
shell::Result<std::string> exchange(const LensferryUrl& url, std::string_view token, bool post,
                                    const LensferryLimits& limits, const Texts& texts, Exchange& ex) {
  // The token becomes part of a header line, so it is checked before anything is built. An empty
  // token passes and sends no Authorization header.
  if (!header_safe(token)) return shell::Error{kBadToken};
  Easy easy(curl_easy_init());
  if (!easy || !url.valid()) return shell::Error{texts.cannot_build};
  CURL* h = easy.get();
  ex.handle = h;

  // libcurl keeps a pointer to this list and does not copy it, so it must live until the transfer
  // has ended.
  Headers headers;
  if (!token.empty() && !append_header(headers, "Authorization: Bearer " + std::string(token)))
    return shell::Error{texts.cannot_build};
  // A name with nothing after the colon tells libcurl to leave out the Content-Type it would
  // otherwise add to a POST.
  if (post && !append_header(headers, "Content-Type:")) return shell::Error{texts.cannot_build};

  bool set = set_common_options(h, url, limits.timeout, headers.get(), ex.body) &&
             curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex) == CURLE_OK;
  // The explicit size of 0 makes this a POST without a body, so libcurl does not look for data
  // from a read callback.
  if (set && post) {
    set = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_POSTFIELDS, "") == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L) == CURLE_OK;
  }
  if (!set) return shell::Error{texts.cannot_build};

  const CURLcode rc = curl_easy_perform(h);
  // The order matters: a refused head and an oversized body both make `curl_easy_perform` fail as
  // well. Were `rc` tested first, a 404 would be reported as an interrupted response instead of by
  // its status. What remains is unreachable without a complete head, and interrupted with one.
  if (!ex.refused.empty()) return shell::Error{ex.refused};
  if (ex.body.too_large) return shell::Error{texts.too_large};
  if (rc != CURLE_OK || !ex.head_done) return shell::Error{ex.head_done ? texts.interrupted : texts.unreachable};
  // Moves the text out of the caller's Exchange, whose body must not be read afterwards.
  return std::move(ex.body.text);
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Gives the code with its reason phrase, or the bare number for a code outside the table: 404
// becomes "404 Not Found", 299 stays "299".
std::string status_text(long status) {
  struct Reason {
    long code;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + r.text;
  return std::to_string(status);
}

shell::Result<shell::Json> lensferry_request(const LensferryUrl& url, std::string_view token, bool post,
                                             const LensferryLimits& limits) {
  Exchange ex;
  ex.body.max = limits.max_reply;
  // Redirects are not followed, so a 302 arrives here as the final status and is refused like a
  // 4xx or 5xx. The content type is ignored; the JSON parser decides whether the body is usable.
  ex.judge_head = [](long status, const std::optional<std::string>&) -> std::string {
    if (success(status)) return {};
    return kStateTexts.status_prefix + status_text(status) + kStateTexts.status_suffix;
  };
  auto body = exchange(url, token, post, limits, kStateTexts, ex);
  if (!body) return shell::Error{body.error()};
  auto value = shell::parse_outside_json(body.value());
  if (!value) return shell::Error{kInvalidState};
  return std::move(value.value());
}

// Fetches one still image with a GET. The content type is judged before the body is downloaded,
// the image's own markers after it.
shell::Result<shell::Bytes> lensferry_frame_request(const LensferryUrl& url, std::string_view token,
                                                    const LensferryLimits& limits) {
  Exchange ex;
  ex.body.max = limits.max_frame;
  ex.judge_head = [](long status, const std::optional<std::string>& type) -> std::string {
    if (!success(status)) return kFrameTexts.status_prefix + status_text(status);
    // A missing type, or one with bytes outside printable ASCII and tab, is refused. The test
    // below compares the start only: "image/jpeg; q=1" passes, while "multipart/x-mixed-replace",
    // a continuous stream, does not.
    const bool visible = type && std::all_of(type->begin(), type->end(),
                                             [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    if (!visible || type->rfind("image/jpeg", 0) != 0) return kNotJpeg;
    return {};
  };
  auto body = exchange(url, token, false, limits, kFrameTexts, ex);
  if (!body) return shell::Error{body.error()};
  const std::string& b = body.value();
  // `char` may be signed, in which case the byte 0xFF would read as -1 and never equal 0xFF.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // A JPEG starts with FF D8 and ends with FF D9, so a frame cut off at the sender is caught even
  // when the transfer itself succeeded. The size test comes first because the indexes below need
  // two bytes.
  if (b.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8 || byte(b.size() - 2) != 0xFF || byte(b.size() - 1) != 0xD9)
    return shell::Error{kIncompleteFrame};
  return shell::Bytes(b.begin(), b.end());
}

}  // namespace sv
