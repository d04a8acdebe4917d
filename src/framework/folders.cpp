#include "framework/folders.h"

#include <cstdlib>

namespace shell {

std::optional<std::filesystem::path> user_data_dir() {
  // An XDG variable holding a relative path is invalid and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace shell
