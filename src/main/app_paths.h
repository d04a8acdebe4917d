// The application data folder and the files the program keeps in it.
#pragma once

#include <filesystem>

#include "framework/result.h"

namespace sv {

// The user's roaming application-data folder joined with the application identifier. The folder
// need not exist; it is not created here.
shell::Result<std::filesystem::path> app_data_dir();

}  // namespace sv
