/*
 * Carries out HTTP requests over libcurl, one easy handle per hop, and turns the outcome into a
 * response or an error sentence. send_http and HttpClient::send both end in perform, which checks
 * method, headers and address, then loops: set_options prepares the handle, and on_header and
 * on_body fill a Transfer while curl_easy_perform runs. Once the head is complete, head_complete
 * chooses between a redirect, a refusal and reading the body. A callback that ends the transfer
 * leaves its reason in the Transfer first, so perform reads that before libcurl's own code.
 * HttpClient adds a Share that outlives single handles.
 */
#include "main/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace sv {

// libcurl locks through these mutexes even during curl_share_cleanup, so the handle is released in
// the destructor's body, while the array still exists.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCannotCreate = "cannot create a request";
constexpr const char* kTooManyRedirects = "too many redirects";
constexpr const char* kBadRedirect = "a redirect leads to an address that is not http or https";

// There is one mutex per kind of shared data, so work on cookies does not hold up a DNS lookup.
// The access argument is ignored: a shared read takes the same exclusive lock as a write.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

shell::Status global_init() {
  // The result is kept beside the flag, so when the one initialisation fails, later callers get
  // that same error instead of a second attempt.
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return shell::Error{curl_easy_strerror(rc)};
  return shell::ok_status();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 127 can be.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(c); });
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// ---- addresses, through libcurl's URL API

struct Url {
  CURLU* h = nullptr;
  Url() : h(curl_url()) {}
  // Takes ownership of the handle. It may be null when the duplication failed, so users check h
  // before they rely on it.
  explicit Url(CURLU* dup) : h(dup) {}
  ~Url() {
    if (h) curl_url_cleanup(h);
  }
  // A copy would release the same handle twice. Hop therefore holds its Url through a unique_ptr,
  // which keeps hops movable.
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // A part that is absent or cannot be read comes back as an empty string. libcurl allocates the
  // text, so it is copied and then released with curl_free.
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(h, which, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
  }
  std::string scheme() const { return lower(part(CURLUPART_SCHEME)); }
  std::string host() const { return lower(part(CURLUPART_HOST)); }
  std::string origin() const { return scheme() + "://" + host() + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT); }
};

// The address parsed as written: http or https with a host, nothing guessed.
shell::Status parse_url(Url& url, const std::string& text) {
  if (!url.h) return shell::Error{kCannotCreate};
  if (CURLUcode rc = curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return shell::Error{curl_url_strerror(rc)};
  const std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https") return shell::Error{"the address is not http or https"};
  return shell::ok_status();
}

// ---- one exchange of a request (one hop when redirects are followed)

struct Hop {
  std::string method;
  bool with_body;  // the request's body goes with this hop
  HeaderList headers;
  std::unique_ptr<Url> url;
};

// Owns the handle and the header list together. libcurl does not copy the list given as
// CURLOPT_HTTPHEADER, so it has to live until the transfer is over.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// What the callbacks of one transfer share.
struct Transfer {
  const HttpRequest& request;
  const Hop& hop;
  int redirects_done;
  CURL* h = nullptr;
  HttpResponse response;
  bool head_done = false;
  std::optional<Hop> next;  // the redirect this answer leads to, when it is followed
  std::string failed;       // why the transfer was ended by the client ("" when it was not)
  uint64_t received = 0;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Names are compared exactly, which works because on_header stores them in lower case; the name
// passed in must be lower case too. With duplicates the last one wins. The pointer holds only
// until the list changes.
const std::string* last_header(const HeaderList& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : headers)
    if (n == name) found = &v;
  return found;
}

// The next hop of a followed redirect, as a browser makes it: 303 (and 301/302 after a POST)
// becomes a GET without body; a body is never sent to another origin, nor the caller's credentials.
// Nothing when the answer is to be handed on as it is; `failed` set when the request must end.
std::optional<Hop> redirect_of(Transfer& t, long status) {
  const std::string* location = last_header(t.response.headers, "location");
  if (!location) return std::nullopt;
  auto target = std::make_unique<Url>(curl_url_dup(t.hop.url->h));
  // Relative to the answer's address; spaces and other bytes a URL cannot hold are encoded.
  if (!target->h ||
      curl_url_set(target->h, CURLUPART_URL, location->c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  // A location libcurl cannot take hands the 3xx on to the caller, while one that parses with
  // another scheme ends the request.
  const std::string scheme = target->scheme();
  if (scheme != "http" && scheme != "https") {
    t.failed = kBadRedirect;
    return std::nullopt;
  }
  Hop next{t.hop.method, t.hop.with_body, t.hop.headers, std::move(target)};
  // A HEAD stays a HEAD after a 303. 307 and 308 appear in neither case, so they keep method and
  // body.
  const bool to_get =
      (status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.with_body = false;
    // These headers describe the body that has just been dropped.
    std::erase_if(next.headers, [](const auto& h) {
      return same_name(h.first, "content-type") || same_name(h.first, "content-encoding") ||
             same_name(h.first, "content-language") || same_name(h.first, "content-location");
    });
  }
  // This runs after the change to GET, so a POST answered by a 302 to another origin is still
  // followed, without its body, while the same POST answered by a 307 is handed back.
  const bool other_origin = next.url->origin() != t.hop.url->origin();
  if (other_origin && next.with_body && !t.request.body.empty()) return std::nullopt;  // the caller gets the 3xx
  // The headers are removed from the next hop's own list, from which later hops are copied, so
  // they stay gone even if a later redirect returns to the first origin.
  if (other_origin)
    std::erase_if(next.headers,
                  [](const auto& h) { return same_name(h.first, "authorization") || same_name(h.first, "cookie"); });
  // With a limit of 10, ten redirects are followed and the eleventh ends the request; with 0 the
  // first one does. The count comes before the caller's rule, so the rule is not asked about an
  // address that would not be visited.
  if (t.redirects_done >= t.request.max_redirects) {
    t.failed = kTooManyRedirects;
    return std::nullopt;
  }
  const std::string text = next.url->part(CURLUPART_URL);
  if (t.request.allow_redirect) {
    if (auto allowed = t.request.allow_redirect(text); !allowed) {
      t.failed = allowed.error();
      return std::nullopt;
    }
  }
  return next;
}

bool declared_too_large(const Transfer& t, long status) {
  const HttpRequest& r = t.request;
  // These answers may declare a length although no body follows, so the length says nothing about
  // what will arrive.
  if (!r.max_body || t.hop.method == "HEAD" || status == 204 || status == 304) return false;
  const std::string* length = last_header(t.response.headers, "content-length");
  const std::string* coding = last_header(t.response.headers, "content-encoding");
  // A compressed body's declared length says nothing of its decoded size: only a plain body's
  // length is held against the limit this early.
  if (!length || (r.decode_content && coding && lower(*coding) != "identity")) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long declared = std::strtoull(length->c_str(), &end, 10);
  // A length that is not a number or overflows is not refused here; on_body still counts what
  // arrives. With a limit of 100, a declared 100 passes and 101 is refused.
  return errno == 0 && end != length->c_str() && declared > *r.max_body;
}

// The final head is complete: follow it, refuse it, or read its body. False ends the transfer.
bool head_complete(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status);
  t.head_done = true;
  // A redirect that redirect_of declines without an error falls through and is treated as an
  // ordinary answer, with the size check and on_head applied to it.
  if (t.request.follow_redirects && is_redirect(status)) {
    t.next = redirect_of(t, status);
    if (t.next || !t.failed.empty()) return false;  // the redirect's own body is not read
  }
  if (declared_too_large(t, status)) {
    t.failed = t.request.texts.too_large;
    return false;
  }
  if (t.request.on_head) t.failed = t.request.on_head(status, t.response.headers);
  return t.failed.empty();
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Trailers arrive through the same callback after the body. Letting them in would change headers
  // that on_head has already judged.
  if (t->head_done) return line.size();  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new answer (after a 100 Continue)
    return line.size();
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer also ends with an empty line. Passing it on would set head_done, and the
    // real head after it would be skipped as trailers.
    if (status >= 100 && status < 200) return line.size();
    return head_complete(*t) ? line.size() : 0;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  return line.size();
}

// 0, or the system's error number.
int write_all(int fd, const char* data, size_t n) {
  // write may take only part of the data, so the loop advances by what was accepted. A result of 0
  // counts as an I/O error, because retrying it could loop forever.
  while (n) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    data += w;
    n -= size_t(w);
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // libcurl decodes before it calls this, so decoded bytes are counted. With a limit of 100,
  // pieces of 60 and 40 pass; one more byte fails, and the piece that crosses the limit is neither
  // stored nor written.
  t->received += len;
  if (t->request.max_body && t->received > *t->request.max_body) {
    t->failed = t->request.texts.too_large;
    return 0;  // ends the transfer with a write error
  }
  if (t->request.body_fd < 0) {
    t->response.body.append(data, len);
    return len;
  }
  const int error = write_all(t->request.body_fd, data, len);
  if (error == 0) return len;
  t->failed = t->request.texts.write_failed + std::strerror(error);
  return 0;
}

// ---- options

long whole_seconds(std::chrono::milliseconds ms) { return std::max(1L, static_cast<long>((ms.count() + 999) / 1000)); }

bool set_headers(Easy& easy, const Hop& hop) {
  auto append = [&easy](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list as it was, so the list is
    // replaced only on success and Easy can still free it.
    curl_slist* grown = curl_slist_append(easy.headers, line.c_str());
    if (grown) easy.headers = grown;
    return grown != nullptr;
  };
  bool has_type = false;
  for (const auto& [name, value] : hop.headers) {
    has_type |= same_name(name, "content-type");
    // "Name:" would delete curl's own header of that name; "Name;" sends it empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return false;
  }
  // curl would label a body as a form; only the caller's own Content-Type goes out.
  if (!has_type && !append("Content-Type:")) return false;
  // libcurl would otherwise add "Expect: 100-continue" to large bodies.
  return append("Expect:");
}

bool set_options(Easy& easy, const HttpRequest& r, const Hop& hop, CURLSH* share, const std::string& agent, Transfer& t,
                 std::optional<Clock::time_point> deadline, char* error_buffer) {
  CURL* h = easy.h;
  // Decided per hop, so a redirect from a remote host to this machine drops the proxy for that
  // hop.
  const bool direct = r.proxy == ProxyRule::None || is_loopback_host(hop.url->host());
  // libcurl's own redirect following stays off because redirect_of applies the caller's rules.
  // CONNECT answers from a proxy are suppressed, since their head would otherwise reach on_header
  // and pass for the final one. Signals are off because libcurl's timeouts must not raise them in
  // a threaded program.
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, hop.url->h) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK && set_headers(easy, hop) &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK;
  // An empty proxy turns off every proxy of the environment, for addresses on this machine too.
  if (ok && direct) ok = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  if (ok && share) {
    ok = curl_easy_setopt(h, CURLOPT_SHARE, share) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK;  // cookie engine on, in memory only
  }
  if (ok && !agent.empty()) ok = curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  if (ok && r.decode_content) ok = curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  if (ok && hop.method == "HEAD") ok = curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  static const std::string kNoBody;
  // libcurl keeps only a pointer to the post data, so both choices must outlive the transfer: the
  // request's body belongs to the caller and the empty one is static.
  const std::string& body = hop.with_body ? r.body : kNoBody;
  // A POST, PUT or PATCH with an empty body still goes through here, so that it is sent with a
  // length of 0. The custom method set above keeps its word even though this option implies POST.
  if (ok && (!body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")) {
    ok = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
  }
  if (ok && deadline) {
    // The deadline is fixed once for the whole request, so each hop gets what is left: of 10 s, a
    // first hop of 3 s leaves 7000 ms. Time already used up becomes 1 ms, because 0 means no limit
    // to libcurl.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count()))) == CURLE_OK;
  }
  if (ok && r.connect_timeout)
    ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout->count())) == CURLE_OK;
  if (ok && r.idle_timeout) {
    ok = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds(*r.idle_timeout)) == CURLE_OK;
  }
  return ok;
}

// libcurl's reason for a failed transfer; a stall past the idle deadline says so.
std::string reason_of(CURLcode rc, const HttpRequest& r, const char* error_buffer) {
  // Both the overall timeout and the stall check end with the same code; only the text in the
  // error buffer tells them apart.
  if (rc == CURLE_OPERATION_TIMEDOUT && r.idle_timeout &&
      std::string_view(error_buffer).rfind("Operation too slow", 0) == 0)
    return "no data for " + std::to_string(whole_seconds(*r.idle_timeout)) + " s";
  return curl_easy_strerror(rc);
}

shell::Result<HttpResponse> fail(const HttpRequest& r, const std::optional<std::string>& instead,
                                 const std::string& reason) {
  // The caller's fixed sentence replaces everything, libcurl's reason included; without one, the
  // reason follows the general prefix.
  return shell::Error{instead ? *instead : r.texts.failed + reason};
}

shell::Result<HttpResponse> perform(const HttpRequest& r, CURLSH* share, const std::string& agent) {
  if (auto init = global_init(); !init) return fail(r, r.texts.not_sent, init.error());
  if (!is_token(r.method)) return fail(r, r.texts.not_sent, "invalid HTTP method");
  if (std::string fault = header_fault(r.headers); !fault.empty()) return fail(r, r.texts.not_sent, fault);
  Hop hop{r.method, true, r.headers, std::make_unique<Url>()};
  if (auto parsed = parse_url(*hop.url, r.url); !parsed) return fail(r, r.texts.not_sent, parsed.error());
  std::optional<Clock::time_point> deadline;
  if (r.timeout) deadline = Clock::now() + *r.timeout;

  for (int redirects = 0;; ++redirects) {
    // A fresh handle per hop keeps options of the previous one, such as a body or a HEAD, from
    // carrying over.
    Easy easy;
    if (!easy.h) return fail(r, r.texts.not_sent, kCannotCreate);
    Transfer t{r, hop, redirects, easy.h, {}, false, std::nullopt, {}, 0};
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (!set_options(easy, r, hop, share, agent, t, deadline, error_buffer))
      return fail(r, r.texts.not_sent, kCannotCreate);
    const CURLcode rc = curl_easy_perform(easy.h);
    // Following or refusing from a callback makes curl_easy_perform report a write error, so next
    // and failed must be looked at before rc.
    if (t.next) {
      hop = std::move(*t.next);
      continue;
    }
    if (!t.failed.empty()) return shell::Error{t.failed};
    // A transfer that ends without an error but also without a complete final head counts as
    // unreachable.
    if (rc != CURLE_OK || !t.head_done)
      return fail(r, t.head_done ? r.texts.interrupted : r.texts.unreachable, reason_of(rc, r, error_buffer));
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &t.response.status);
    return std::move(t.response);
  }
}

}  // namespace

std::string header_fault(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return "invalid HTTP header name";
    // The length is given explicitly because the NUL in the set would otherwise end the literal
    // early.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "invalid HTTP header value";
  }
  return {};
}

bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

shell::Result<HttpResponse> send_http(const HttpRequest& request) {
  return perform(request, nullptr, request.user_agent);
}

HttpClient::HttpClient(std::string user_agent, std::unique_ptr<Share> share)
    : user_agent_(std::move(user_agent)), share_(std::move(share)) {}

// Defined here because Share is an incomplete type in the header, where unique_ptr could not
// delete it.
HttpClient::~HttpClient() = default;

shell::Result<std::shared_ptr<HttpClient>> HttpClient::create(const std::string& user_agent) {
  if (auto init = global_init(); !init) return shell::Error{init.error()};
  auto share = std::make_unique<Share>();
  share->handle = curl_share_init();
  if (!share->handle) return shell::Error{"cannot create the shared connection state"};
  curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, lock_cb);
  curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, unlock_cb);
  // libcurl keeps this address. It stays valid when the unique_ptr is moved into the client,
  // because the Share itself does not move.
  curl_share_setopt(share->handle, CURLSHOPT_USERDATA, &share->locks);
  for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (CURLSHcode rc = curl_share_setopt(share->handle, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return shell::Error{curl_share_strerror(rc)};
  }
  return std::shared_ptr<HttpClient>(new HttpClient(user_agent, std::move(share)));
}

void HttpClient::clear_cookies() const {
  Easy easy;
  if (!easy.h) return;
  // Attaching the share makes the cookie command act on the common jar instead of this short-lived
  // handle's own. It takes effect at once, without a transfer.
  curl_easy_setopt(easy.h, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy.h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy.h, CURLOPT_COOKIELIST, "ALL");
}

shell::Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return perform(request, share_->handle, request.user_agent.empty() ? user_agent_ : request.user_agent);
}

}  // namespace sv
