// The support export: the structured log's two generations behind a one-line header, saved where
// the user chooses after confirming.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/dialogs.h"
#include "framework/result.h"
#include "main/diagnostics/log_files.h"

namespace sv {

inline constexpr const char* kExportTitle = "Export diagnostics for support?";
inline constexpr const char* kExportMessage =
    "The export is a text file of technical events from the last 14 days: app version, permission states, "
    "connection and error codes, audio and frame counts. It contains no scripts, transcripts or recognised "
    "speech, no recordings, no passwords or keys, and no camera credentials.\n\n"
    "Nothing is sent. You choose where to save the file and whether to share it.";
inline constexpr const char* kExportFileName = "scrollvane-diagnostics.txt";

// The system and processor this program was built for ("linux", "x86_64").
std::string_view build_os_name();
std::string_view build_arch_name();

// "# Scrollvane <version> diagnostics export, <unix seconds> (unix seconds), <os> <arch>\n"
std::string export_header(SystemTime now);

// The header, then diagnostics.jsonl.1 and diagnostics.jsonl as they are; a generation that is
// missing, unreadable or not UTF-8 is left out.
std::string collect_diagnostics_text(const std::filesystem::path& folder, const std::string& header);

// Asks, asks where, writes. The saved path, nothing when the user declined or cancelled, or the
// system's error text when the file could not be written.
shell::Result<std::optional<std::string>> export_diagnostics(const DiagConfig& config, shell::Dialogs* dialogs);

}  // namespace sv
