// Per-user application folders on this desktop (XDG base directories).
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Empty when neither can be resolved.
std::optional<std::filesystem::path> user_data_dir();
// Roaming data (settings that follow the user) and local data (logs); on this desktop both are
// the XDG data folder.
inline std::optional<std::filesystem::path> roaming_data_dir() { return user_data_dir(); }
inline std::optional<std::filesystem::path> local_data_dir() { return user_data_dir(); }
// Where videos are saved: the user's Videos folder (XDG user dirs), the home folder when that
// folder does not exist.
std::filesystem::path videos_dir();

}  // namespace shell
