// Small files that must survive a crash or a power cut whole: written to a temporary file of a
// unique name beside the target, flushed to the disk, renamed onto the target, and the folder
// flushed too so that the rename itself is kept. Two writers never share a temporary file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace sv {

// Creates `folder` (and its parents) when missing, then replaces `folder/name` with `content`.
// Errors are the operating system's texts.
shell::Status write_file_durably(const std::filesystem::path& folder, const std::string& name,
                                 std::string_view content);

}  // namespace sv
