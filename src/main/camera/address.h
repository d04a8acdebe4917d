// Addresses of a camera bridge service: the rule for which addresses the program talks to (this
// machine or a private network), and the request URLs built from them. Every URL is parsed once with
// libcurl's URL API and that same handle is what a request sends, so what was checked is what goes
// out.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "framework/result.h"

namespace sv {

// A parsed URL (libcurl's URL handle); owns it.
class LensferryUrl {
 public:
  LensferryUrl();
  ~LensferryUrl();
  LensferryUrl(LensferryUrl&& other) noexcept;
  LensferryUrl& operator=(LensferryUrl&& other) noexcept;
  LensferryUrl(const LensferryUrl&) = delete;
  LensferryUrl& operator=(const LensferryUrl&) = delete;

  bool valid() const { return handle_ != nullptr; }
  CURLU* handle() const { return handle_; }
  // The whole URL as text ("" when it cannot be formed).
  std::string text() const;

 private:
  CURLU* handle_;
};

inline constexpr std::size_t kMaxCameraIdBytes = 256;
inline constexpr const char* kBadCameraId = "Invalid camera ID";

// Whether a camera id may be sent to a bridge: not empty, not too long, not a path step ("." or "..").
bool valid_camera_id(std::string_view id);

// The service's state URL (its path "/api/state"), or why the address is refused.
shell::Result<LensferryUrl> validate_lensferry_address(std::string_view address);

// The URL of a camera's record action (recordStart or recordStop), the camera id one
// percent-encoded path segment.
shell::Result<LensferryUrl> camera_action_url(std::string_view address, std::string_view camera_id, bool start);

// The URL of one preview frame of a camera: /api/cameras/{id}/liveview?single=1.
shell::Result<LensferryUrl> camera_frame_url(std::string_view address, std::string_view camera_id);

// A camera id as one path segment: every byte but the unreserved ones (letters, digits, "-._~")
// percent-encoded, so "/", "?", "#", "\" and "%" cannot change the path.
std::string encode_path_segment(std::string_view segment);

}  // namespace sv
