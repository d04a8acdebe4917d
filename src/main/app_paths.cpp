/*
 * Works out two folder paths afresh on each call and returns a fixed error text when the system
 * cannot supply one.
 */
#include "main/app_paths.h"

#include <system_error>

#include "framework/folders.h"
#include "main/config/app_config.h"

namespace sv {

shell::Result<std::filesystem::path> app_data_dir() {
  auto roaming = shell::roaming_data_dir();
  if (!roaming) return shell::Error{"Missing application data directory"};
  return *roaming / kIdentifier;
}

shell::Result<std::filesystem::path> program_dir() {
  std::error_code ec;
  // This link names the running executable, whatever the working directory or the command typed.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return shell::Error{"Missing application resources"};
  return exe.parent_path();
}

}  // namespace sv
