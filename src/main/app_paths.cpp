#include "main/app_paths.h"

#include "framework/folders.h"
#include "main/config/app_config.h"

namespace sv {

shell::Result<std::filesystem::path> app_data_dir() {
  auto roaming = shell::roaming_data_dir();
  if (!roaming) return shell::Error{"Missing application data directory"};
  return *roaming / kIdentifier;
}

}  // namespace sv
