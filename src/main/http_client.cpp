#include "main/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>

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

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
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

shell::Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  EasyHandle easy;
  if (!easy.h) return shell::Error{"cannot create a request"};
  HttpResponse response;
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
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
    easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
  }
  // libcurl would otherwise add "Expect: 100-continue" to large bodies.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) return shell::Error{curl_easy_strerror(rc)};
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace sv
