// The update check: ask the feed for the newest release, download its package to a file, verify
// its minisign signature against the built-in key and stage it in the data folder's
// "updates/<version>/". The running program is never touched: the staged package is handed to the
// system's package installer at the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace sv {

struct UpdateLimits {
  size_t max_feed = 1u << 20;                  // the feed's answer
  uint64_t max_package = uint64_t(512) << 20;  // the downloaded package
  std::chrono::milliseconds connect{15000};
  std::chrono::seconds stall{30};  // under one byte a second for this long
  int max_redirects = 5;
};

struct UpdateConfig {
  std::string endpoint;    // the feed: https, or http to this machine
  std::string public_key;  // a minisign public key (file text, its Base64, or the key line)
  std::string running_version;
  std::string platform = "linux-x86_64";
  std::filesystem::path updates_dir;  // "<data folder>/updates"; empty: the system names no data folder
  std::string user_agent;
  UpdateLimits limits;
};

// The staged version, nothing when the program is up to date, or the error text.
shell::Result<std::optional<std::string>> run_update_check(const UpdateConfig& config);

// At start: removes staged versions that are not newer than the running one and leftovers of
// interrupted checks; the newest staged version is verified again and handed once to the system's
// installer (`open` a file or folder path; false when it could not be opened). Writes its
// "[updater] " lines through `print`.
void hand_off_staged_update(const UpdateConfig& config, const std::function<bool(const std::filesystem::path&)>& open,
                            const std::function<void(const std::string&)>& print);

// Whether an address may be used by the updater: https, or http to this machine.
shell::Status check_update_url(const std::string& url);

}  // namespace sv
