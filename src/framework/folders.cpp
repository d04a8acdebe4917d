/*
 * Finds the user's data and video folders from the environment and Qt, without creating them.
 */
#include "framework/folders.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <system_error>

namespace shell {

std::optional<std::filesystem::path> user_data_dir() {
  // An XDG variable holding a relative path is invalid and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  // HOME=/home/u gives /home/u/.local/share; an unset, empty or relative HOME gives nothing.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path videos_dir() {
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  std::error_code ec;
  // With the error code, a folder that cannot be examined leads to the home folder instead of an
  // exception.
  if (!movies.isEmpty() && std::filesystem::is_directory(movies.toStdString(), ec))
    return std::filesystem::path(movies.toStdString());
  return std::filesystem::path(QDir::homePath().toStdString());
}

}  // namespace shell
