// Where the web service is. In this order: KV_API_BASE when it is set and is valid text (read anew at
// every call, taken as it is); the build's outside service when the build names one (SV_API_BASE);
// otherwise the program's own service (bundled_service.h), which the program then starts.
#pragma once

#include <string>

#include "framework/result.h"

namespace sv {

class BundledService;

inline constexpr const char* kNoWebService = "No web service is configured for this copy of Scrollvane.";

// The base address with the build's outside service `built_in` (empty: none) and the program's own
// service `own` (null: none). `wait`: wait for a start of the own service in progress, else a start
// in progress is a failure (for callers on the main thread).
shell::Result<std::string> resolve_api_base(const std::string& built_in, BundledService* own, bool wait = true);
// The same with this build's setting.
shell::Result<std::string> resolve_api_base(BundledService* own, bool wait = true);

// Whether the program uses its own service: no KV_API_BASE and no outside service in the build.
bool uses_own_service(const std::string& built_in);
bool uses_own_service();

}  // namespace sv
