// The small commands: version, web-service base URL, launch arguments, browser hand-off, the page
// console mirror, and the media permission status and request. The base URL is resolved as
// web_service/api_base.h says; `api_base_url` runs on a worker and waits while the program's own
// service starts, `open_external` runs at once and fails while it starts.
#pragma once

#include <string>

#include "main/commands/command.h"

namespace sv {

// open_external without the user's click or key a moment before, or within a second of the last launch.
inline constexpr const char* kBrowserNotNow =
    "The browser opens only on a click or key of yours, at most once a second.";

CommandResult cmd_app_version(CommandEnv& env, const Call& call);
CommandResult cmd_api_base_url(CommandEnv& env, const Call& call);
CommandResult cmd_launch_args(CommandEnv& env, const Call& call);
CommandResult cmd_open_external(CommandEnv& env, const Call& call);
// Prints "[webview:<level>] <msg>", both written as one_line() writes them.
CommandResult cmd_kv_log(CommandEnv& env, const Call& call);
CommandResult cmd_media_permission_status(CommandEnv& env, const Call& call);
CommandResult cmd_request_media_permission(CommandEnv& env, const Call& call);

}  // namespace sv
