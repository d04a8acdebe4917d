#include "main/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace sv {

struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

namespace {

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

struct BodySink {
  std::string* body;
  std::optional<size_t> limit;
  bool overflow = false;
};

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->limit && sink->body->size() + size * n > *sink->limit) {
    sink->overflow = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(ptr, size * n);
  return size * n;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_case(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() && std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string line(ptr, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after a redirect or a 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * n;
  std::string name = trim(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  headers->emplace_back(name, trim(line.substr(colon + 1)));
  return size * n;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::string header_fault(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); }))
      return "invalid HTTP header name";
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "invalid HTTP header value";
  }
  return {};
}

HttpClient::HttpClient(std::string user_agent, std::unique_ptr<Share> share)
    : user_agent_(std::move(user_agent)), share_(std::move(share)) {}

HttpClient::~HttpClient() = default;

shell::Result<std::shared_ptr<HttpClient>> HttpClient::create(const std::string& user_agent) {
  static std::once_flag init;
  static CURLcode init_rc = CURLE_OK;
  std::call_once(init, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK) return shell::Error{curl_easy_strerror(init_rc)};

  auto share = std::make_unique<Share>();
  share->handle = curl_share_init();
  if (!share->handle) return shell::Error{"cannot create the shared connection state"};
  curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, lock_cb);
  curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, unlock_cb);
  curl_share_setopt(share->handle, CURLSHOPT_USERDATA, &share->locks);
  for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (CURLSHcode rc = curl_share_setopt(share->handle, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return shell::Error{curl_share_strerror(rc)};
  }
  return std::shared_ptr<HttpClient>(new HttpClient(user_agent, std::move(share)));
}

void HttpClient::clear_cookies() const {
  EasyHandle easy;
  if (!easy.h) return;
  curl_easy_setopt(easy.h, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy.h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy.h, CURLOPT_COOKIELIST, "ALL");
}

shell::Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (std::string fault = header_fault(request.headers); !fault.empty()) return shell::Error{fault};
  EasyHandle easy;
  if (!easy.h) return shell::Error{"cannot create a request"};
  HttpResponse response;
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const auto& [name, value] : request.headers) {
    // "Name:" would delete curl's own header of that name; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // curl would label a body as a form; only the caller's own Content-Type goes out.
  if (!has_case(request.headers, "content-type")) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  // libcurl would otherwise add "Expect: 100-continue" to large bodies.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (request.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  if (request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  BodySink sink{&response.body, request.max_body};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK)
    return shell::Error{sink.overflow ? kBodyTooLarge : curl_easy_strerror(rc)};
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace sv
