// Requests to a camera bridge service, through the program's HTTP client on connections of their
// own: no shared connection pool, cookies or proxy (the system's proxy settings are ignored, also for
// addresses on this machine), no redirects followed, the whole exchange limited in time, and the
// body limited as it arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "framework/ipc.h"
#include "main/camera/address.h"

namespace sv {

struct LensferryLimits {
  std::chrono::milliseconds timeout{5000};  // the whole request
  std::size_t max_reply = 2u << 20;         // JSON replies
  std::size_t max_frame = 4u << 20;         // preview frames
};

// GET (or an empty POST) of `url` with the token as bearer (none when empty): the reply's JSON
// value, or the error text the page shows.
shell::Result<shell::Json> lensferry_request(const LensferryUrl& url, std::string_view token, bool post,
                                             const LensferryLimits& limits = {});

// One preview frame: the bytes of a whole JPEG image, or the error text.
shell::Result<shell::Bytes> lensferry_frame_request(const LensferryUrl& url, std::string_view token,
                                                    const LensferryLimits& limits = {});

// "401 Unauthorized": the status and its standard reason phrase (the number alone when it has none).
std::string status_text(long status);

}  // namespace sv
