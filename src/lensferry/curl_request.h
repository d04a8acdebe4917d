#pragma once

// What every request to the camera bridge shares: libcurl handles owned by RAII, header values that
// cannot smuggle further header lines, a body read up to a limit, and the options every request
// sets (its address, plain HTTP(S), no proxy, no redirect, one deadline).

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lensferry/address.h"

namespace sv::lensferry_curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Headers = std::unique_ptr<curl_slist, ListDeleter>;

// False when a control character would let libcurl send the value as further header lines.
bool header_safe(std::string_view value);

// Adds one header line; false when libcurl could not (the list is kept as it was).
bool append_header(Headers& headers, const std::string& line);

// A response body, read up to `max` bytes; past that the transfer stops and `too_large` is set.
struct BoundedBody {
  std::size_t max = 0;
  bool too_large = false;
  std::string text;
};

// libcurl's write callback for a BoundedBody.
std::size_t on_bounded_body(char* data, std::size_t size, std::size_t count, void* body);

// The options every request sets; false when libcurl refused one.
bool set_common_options(CURL* h, const LensferryUrl& url, std::chrono::milliseconds timeout, curl_slist* headers,
                        BoundedBody& body);

}  // namespace sv::lensferry_curl
