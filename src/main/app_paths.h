// The application data folder and the files the program keeps in it.
#pragma once

#include <filesystem>

#include "framework/result.h"

namespace sv {

// The user's roaming application-data folder joined with the application identifier. The folder
// need not exist; it is not created here.
shell::Result<std::filesystem::path> app_data_dir();

// The folder the program's own file is in (where the programs it brings along are installed).
shell::Result<std::filesystem::path> program_dir();

}  // namespace sv
