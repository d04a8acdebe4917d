// Small files that must survive a crash or a power cut whole: written to a temporary file of a
// unique name beside the target, flushed to the disk, renamed onto the target, and the folder
// flushed too so that the rename itself is kept. Two writers never share a temporary file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sv {

// How a durable write ended. Not `in_place`: the target is as it was, and `error` says why. In place
// with an `error`: the file holds the new content, only the folder could not be flushed, so a power
// cut could still undo the rename; `error` says so. In place without one: done.
struct DurableWrite {
  bool in_place = false;
  std::string error;
  bool done() const { return in_place && error.empty(); }
};

// Flushes a folder's entries to the disk; 0, or -1 with errno set.
using FolderSync = std::function<int(int folder_fd)>;

// Creates `folder` (and its parents) when missing, then replaces `folder/name` with `content`.
// Errors are the operating system's texts; `sync_folder` is the system's fsync but in tests.
DurableWrite write_file_durably(const std::filesystem::path& folder, const std::string& name, std::string_view content,
                                const FolderSync& sync_folder = {});

}  // namespace sv
