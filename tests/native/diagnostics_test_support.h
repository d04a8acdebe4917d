// Shared pieces of the diagnostics tests: a temporary folder, a fixed clock and small file helpers.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "main/commands/command.h"
#include "main/diagnostics/log_files.h"

namespace sv::testing {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sv-diag-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline SystemTime at_seconds(std::int64_t seconds) { return SystemTime{std::chrono::seconds{seconds}}; }

inline constexpr std::int64_t kNow = 1700000000;

inline DiagConfig fixed_config(const std::filesystem::path& folder, std::int64_t seconds = kNow) {
  return DiagConfig{folder, [seconds] { return at_seconds(seconds); }};
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A page call from the main window.
inline Call call_of(std::string name, Json args = Json::object()) {
  Call call;
  call.name = std::move(name);
  call.window = "main";
  call.args = std::move(args);
  return call;
}

}  // namespace sv::testing
