/*
 * Supplies the parts a Lensferry request is assembled from: header lines, a size-limited body and
 * the shared options. `set_common_options` gives libcurl pointers to the URL handle, the header
 * list and the BoundedBody, so all three must outlive the transfer.
 */
#include "lensferry/curl_request.h"

#include <algorithm>

namespace sv::lensferry_curl {

// Tab is refused too, while bytes from 0x80 up pass; as signed values those would fall below 0x20.
bool header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool append_header(Headers& headers, const std::string& line) {
  curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
  if (!grown) return false;
  headers.release();  // the grown list starts with the old one's nodes
  headers.reset(grown);
  return true;
}

std::size_t on_bounded_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const std::size_t n = size * count;
  // The limit is inclusive: with `max` 10 and 8 bytes held, 2 more fit, but a chunk of 3 is
  // dropped whole and the 0 returned aborts the transfer.
  if (body->text.size() + n > body->max) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

bool set_common_options(CURL* h, const LensferryUrl& url, std::chrono::milliseconds timeout, curl_slist* headers,
                        BoundedBody& body) {
  return curl_easy_setopt(h, CURLOPT_CURLU, url.handle()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_bounded_body) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
}

}  // namespace sv::lensferry_curl
