// The log folder and its files: appending with rotation, clock text and the start-up clean-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace sv {

using SystemTime = std::chrono::system_clock::time_point;

// Where the logs live and what time it is. Production uses default_diag_config(); tests pass a
// temporary folder and a fixed clock.
struct DiagConfig {
  std::filesystem::path folder;
  std::function<SystemTime()> now;
};

inline constexpr std::uintmax_t kLogFileLimitBytes = 262144;
inline constexpr std::chrono::seconds kLogRetention{14 * 24 * 60 * 60};

inline constexpr const char* kDiagFile = "diagnostics.jsonl";
inline constexpr const char* kDiagFileOld = "diagnostics.jsonl.1";
inline constexpr const char* kProbeFile = "probe.log";
inline constexpr const char* kProbeFileOld = "probe.log.1";
inline constexpr const char* kLegacyLogFile = "diagnostics.log";

// The log folder: <local data>/net.glassorchard.desktop/logs. When the environment names no data
// folder (XDG_DATA_HOME and HOME unset or relative), the one under the home folder of the user's
// account; without that either, the error says so. Never created here.
shell::Result<std::filesystem::path> log_dir();
// The same from the data folder the environment names and the account's home folder.
shell::Result<std::filesystem::path> log_dir_in(const std::optional<std::filesystem::path>& data_dir,
                                                const std::optional<std::filesystem::path>& home);
// The home folder of the user this process runs as, from the user database (absolute, or nothing).
std::optional<std::filesystem::path> account_home();
// The real log folder and the system clock, or why there is no log folder.
shell::Result<DiagConfig> default_diag_config();

// Whole seconds since 1970 (0 before then), and the same as decimal text ("" before 1970).
std::int64_t unix_seconds(SystemTime now);
std::string unix_seconds_text(SystemTime now);

// Appends `line` and a line feed to folder/name, creating the folder. When the file would grow
// past kLogFileLimitBytes it first becomes name + ".1", replacing the older generation.
shell::Status append_log_line(const std::filesystem::path& folder, const std::string& name, std::string_view line);

// Deletes the legacy log and those of the four log files that are more than 14 days old.
// Errors are ignored; the folder is neither created nor removed.
void prune_log_folder(const DiagConfig& config);

// Small file helpers shared by the diagnostics code; errors carry the system's text.
shell::Status write_whole_file(const std::filesystem::path& path, std::string_view data);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace sv
