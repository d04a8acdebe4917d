/*
 * Sends state, action and preview requests to a camera bridge and turns each failure into a text
 * for the user. Both public request functions go through exchange(), giving it a size limit, a set
 * of texts and a judge for the answer's status and headers. exchange() checks the token, builds
 * the request and returns the raw body. The state request then parses that body as JSON, and the
 * frame request checks that it begins and ends like a JPEG.
 */
#include "main/camera/client.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "framework/outside_json.h"
#include "main/camera/bridge_request.h"

namespace sv {
namespace {

constexpr const char* kBadToken = "Invalid access token";

// The texts of one kind of request, in the order of the steps that produce them.
struct Texts {
  const char* cannot_build;
  const char* unreachable;
  // The status text goes between prefix and suffix: "Lensferry returned " + "401 Unauthorized" +
  // ". Check the access token and permissions."
  std::string status_prefix;
  std::string status_suffix;
  const char* too_large;
  const char* interrupted;
};

const Texts kStateTexts{"Could not start Lensferry connection",
                        "Cannot reach Lensferry. Check its address and that it is running.",
                        "Lensferry returned ",
                        ". Check the access token and permissions.",
                        "Lensferry state response is too large",
                        "Lensferry response interrupted"};

// The empty suffix ends the message at the status, as in "Camera preview returned 404 Not Found".
const Texts kFrameTexts{"Could not start camera preview",    "Camera preview unavailable",
                        "Camera preview returned ",          "",
                        "Camera preview frame is too large", "Camera preview interrupted"};

constexpr const char* kNotJpeg = "Lensferry did not return a single JPEG frame";
constexpr const char* kIncompleteFrame = "Camera preview frame is incomplete";
constexpr const char* kInvalidState = "Lensferry returned invalid state";

using HeadJudge = std::function<std::string(long status, const HeaderList& headers)>;

// Sends the request; the body on success, else the error text. The head is judged as soon as it
// is complete (a refused head ends the transfer before its body is read).
shell::Result<std::string> exchange(const LensferryUrl& url, std::string_view token, bool post,
                                    const LensferryLimits& limits, std::size_t max_body, const Texts& texts,
                                    HeadJudge judge) {
  // Checked before the token is joined into a header line, so a token with a line break ends here
  // and nothing is sent.
  if (!bearer_token_ok(token)) return shell::Error{kBadToken};
  // A handle that is null or cannot be written as text gives an empty address, and both cases get
  // the same message.
  const std::string address = url.valid() ? url.text() : std::string();
  if (address.empty()) return shell::Error{texts.cannot_build};
  HttpRequest request = bridge_request(post ? "POST" : "GET", address, limits.timeout, max_body);
  // With an empty token the header is left out altogether, not sent with an empty value.
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  // The judge returns an empty string to accept the head. Any other string refuses it and is the
  // error text.
  request.on_head = std::move(judge);
  request.texts.too_large = texts.too_large;
  request.texts.not_sent = texts.cannot_build;
  request.texts.unreachable = texts.unreachable;
  request.texts.interrupted = texts.interrupted;
  auto answer = send_http(request);
  // The error is passed on unchanged, since the texts set above already suit the kind of request.
  if (!answer) return shell::Error{answer.error()};
  return std::move(answer.value().body);
}

// The last Content-Type of an answer's head.
std::optional<std::string> content_type(const HeaderList& headers) {
  // Each match overwrites the one before, so the last header wins. Names are compared exactly,
  // which relies on the list holding them in lower case.
  std::optional<std::string> type;
  for (const auto& [name, value] : headers)
    if (name == "content-type") type = value;
  return type;
}

// Redirects fall outside this range. As they are not followed, a 302 is reported as an error.
bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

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
  // A status not in the table gives only its number: 404 gives "404 Not Found", 299 gives "299".
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + r.text;
  return std::to_string(status);
}

// Used for the state URL and the record actions alike. Both therefore share the state texts and
// need a JSON reply, and an action's reply is held to max_reply as well.
shell::Result<shell::Json> lensferry_request(const LensferryUrl& url, std::string_view token, bool post,
                                             const LensferryLimits& limits) {
  auto body = exchange(url, token, post, limits, limits.max_reply, kStateTexts,
                       [](long status, const HeaderList&) -> std::string {
                         // Only the status matters here; the type of the content is left for the
                         // parser to find out.
                         if (success(status)) return {};
                         return kStateTexts.status_prefix + status_text(status) + kStateTexts.status_suffix;
                       });
  if (!body) return shell::Error{body.error()};
  auto value = shell::parse_outside_json(body.value());
  // The parser's own error is dropped for one fixed text.
  if (!value) return shell::Error{kInvalidState};
  return std::move(value.value());
}

shell::Result<shell::Bytes> lensferry_frame_request(const LensferryUrl& url, std::string_view token,
                                                    const LensferryLimits& limits) {
  // The status is judged before the type, so an error page sent as HTML is reported by its status
  // and not as a wrong image type.
  auto judge = [](long status, const HeaderList& headers) -> std::string {
    if (!success(status)) return kFrameTexts.status_prefix + status_text(status);
    const std::optional<std::string> type = content_type(headers);
    // A missing header makes this false before type is read. A value with control or non-ASCII
    // bytes is refused as well.
    const bool visible = type && std::all_of(type->begin(), type->end(),
                                             [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    // rfind with position 0 tests only the start, so parameters may follow, as in "image/jpeg;
    // q=1".
    if (!visible || type->rfind("image/jpeg", 0) != 0) return kNotJpeg;
    return {};
  };
  // Frames are fetched with GET and have their own size limit, larger by default than the one for
  // JSON replies.
  auto body = exchange(url, token, false, limits, limits.max_frame, kFrameTexts, judge);
  if (!body) return shell::Error{body.error()};
  const std::string& b = body.value();
  // As plain char, 0xFF may be -1 and would never equal the constants below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  // The size test comes first, because size() - 2 would wrap around on a shorter body. A JPEG
  // starts with FF D8 and ends with FF D9, so a frame cut off on the way normally lacks the end
  // pair. The pairs cannot overlap, so the shortest body that passes has four bytes. What lies
  // between them is not checked.
  if (b.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8 || byte(b.size() - 2) != 0xFF || byte(b.size() - 1) != 0xD9)
    return shell::Error{kIncompleteFrame};
  return shell::Bytes(b.begin(), b.end());
}

}  // namespace sv
