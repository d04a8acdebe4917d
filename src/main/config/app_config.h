// The application's compiled-in configuration: identity, windows, content security policy,
// command permissions, update feed and icons.
#pragma once

#include <string>

#include "framework/context.h"
#include "main/commands/command_table.h"

namespace sv {

inline constexpr const char* kProductName = "Scrollvane";
inline constexpr const char* kVersion = SV_VERSION;
inline constexpr const char* kIdentifier = "net.glassorchard.desktop";
inline constexpr const char* kAssetScheme = "scrollvane";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kOverlayWindow = "overlay";

// The program's own events to the pages: a menu click, a staged update, the prompter window closed
// or moved, a close the workspace page holds. Reserved to the native side: a page may listen for
// them, never send one.
inline constexpr const char* kMenuEvent = "kv:menu";
inline constexpr const char* kUpdateReadyEvent = "kv:update-ready";
inline constexpr const char* kOverlayCloseEvent = "kv:overlay-close";
inline constexpr const char* kOverlayMovedEvent = "kv:overlay-moved";
inline constexpr const char* kCloseRequestedEvent = "kv:close-requested";

// Build settings shared with the pages (see CMakeLists.txt).
inline constexpr const char* kBuiltInApiBase = SV_API_BASE;
inline constexpr const char* kVoiceEndpoint = SV_VOICE_ENDPOINT;
inline constexpr const char* kUpdateEndpoint = SV_UPDATE_ENDPOINT;
inline constexpr const char* kUpdatePublicKey = SV_UPDATE_PUBLIC_KEY;

// The origin (scheme://host[:port]) of a URL, for the content security policy.
std::string origin_of(const std::string& url);

// Whether this is a test start: SCROLLVANE_TEST_DEBUG_PORT set to a port number.
bool is_test_start();

// The test relay's origin (ws://127.0.0.1:<port>) from SCROLLVANE_TEST_RELAY_ORIGIN, honoured only in
// a test start (SCROLLVANE_TEST_DEBUG_PORT set); empty otherwise. The pages may then connect to it.
std::string test_relay_origin();

// Built once on the context thread; never changes afterwards. The command lists and grants come from
// the command table.
shell::Context generated_context(CommandTable table = command_table());

}  // namespace sv
