// Remembers window geometry between runs in one JSON file: size, position, maximised, visible,
// decorations and full-screen, per window label.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace shell {

struct WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// A missing or unreadable file gives no states; a bad record is skipped.
WindowStates load_window_states(const std::filesystem::path& file);
// Written under a temporary name and moved over the file, so a reader never sees half of it.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace shell
