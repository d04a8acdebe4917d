// Files the program writes for the user (recordings): written without buffering, synced, and closed
// with the close checked, so a full disk or a failing close is reported rather than ending as a
// saved file. Tests swap in their own implementation to script failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "framework/result.h"

namespace sv {

class OutputFile {
 public:
  virtual ~OutputFile() = default;  // closes an unfinished file; errors are ignored then
  // Appends every byte, or fails with the system's text (what was written before stays).
  virtual shell::Status write(std::span<const std::uint8_t> bytes) = 0;
  // Syncs the data to the disk and closes the file; the system's text when either fails.
  virtual shell::Status finish() = 0;
};

class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
  // Creates the file, or truncates it when it exists, for writing.
  virtual shell::Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path) = 0;
  virtual shell::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;  // failures ignored
};

// The system's files (POSIX). Stateless.
OutputFiles& system_output_files();

// Writes `bytes` to `target` so that no truncated file ever carries the target's name: into a
// temporary file beside it, synced and closed, then renamed over the target. The temporary file is
// removed when anything fails.
shell::Status write_file_replacing(OutputFiles& files, const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes);

}  // namespace sv
