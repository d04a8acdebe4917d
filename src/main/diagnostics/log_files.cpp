/*
 * Finds the log folder, appends lines with a one-step rotation, and removes old logs. Appending
 * and whole-file writing share one open, write and close path that differs only in its flags and
 * reports failures as the system's text. The folder is created on the first append, not when it is
 * looked up. Nothing here takes a lock, so the size check, rename and write of an append are
 * separate steps.
 */
#include "main/diagnostics/log_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "framework/folders.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

// The program's folder in the user's data folder.
constexpr const char* kAppFolder = "net.glassorchard.desktop";
constexpr const char* kNoLogFolder =
    "No folder for the logs: neither XDG_DATA_HOME nor HOME names a folder, and this user has no home folder";

// Owns one open file descriptor.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    // Covers the early returns; after an explicit close() the descriptor is -1 and is not closed
    // twice.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failed close (a full disk on some file systems) is seen.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

shell::Error system_error(int err) { return shell::Error{std::system_category().message(err)}; }

// write() may accept only part of the data, so the loop drops what was taken and continues with
// the rest; a signal before any byte was written just repeats the call.
shell::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return shell::ok_status();
}

shell::Status write_with_flags(const fs::path& path, std::string_view data, int flags) {
  FileHandle file(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (file.get() < 0) return system_error(errno);
  if (auto written = write_all(file.get(), data); !written) return written;
  if (file.close() != 0) return system_error(errno);
  return shell::ok_status();
}

// A file that does not exist yet counts as empty, so a first append normally goes straight to
// writing.
std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// When in doubt the file is kept: an unreadable time or one in the future is not expired, nor is a
// file exactly 14 days old.
bool is_expired(const fs::path& path, SystemTime now) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return false;
  auto modified = std::chrono::file_clock::to_sys(written);
  if (modified > now) return false;
  return now - modified > kLogRetention;
}

}  // namespace

std::optional<fs::path> account_home() {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  // The path copies the text, which matters because pw_dir points into buf and dies with it.
  fs::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

shell::Result<fs::path> log_dir_in(const std::optional<fs::path>& data_dir, const std::optional<fs::path>& home) {
  if (data_dir) return *data_dir / kAppFolder / "logs";
  if (home) return *home / ".local" / "share" / kAppFolder / "logs";
  return shell::Error{kNoLogFolder};
}

shell::Result<fs::path> log_dir() { return log_dir_in(shell::local_data_dir(), account_home()); }

shell::Result<DiagConfig> default_diag_config() {
  auto folder = log_dir();
  if (!folder) return shell::Error{folder.error()};
  return DiagConfig{folder.value(), [] { return std::chrono::system_clock::now(); }};
}

std::int64_t unix_seconds(SystemTime now) {
  // Rounds down, so 1.9 seconds gives 1 and half a second before 1970 gives -1, which the next
  // line turns into 0.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

std::string unix_seconds_text(SystemTime now) {
  if (now.time_since_epoch().count() < 0) return "";
  return std::to_string(unix_seconds(now));
}

shell::Status append_log_line(const fs::path& folder, const std::string& name, std::string_view line) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return shell::Error{ec.message()};
  fs::path file = folder / name;
  // The extra 1 is the line feed. With 262100 bytes in the file, a 43-byte line fills it to
  // exactly 262144 and is appended; a 44-byte line rotates first.
  if (size_or_zero(file) + line.size() + 1 > kLogFileLimitBytes) {
    fs::rename(file, folder / (name + ".1"), ec);
    if (ec) return shell::Error{ec.message()};
  }
  // Line and line feed go into one buffer so that they are handed to the system together, not as
  // two appends.
  std::string text(line);
  text += '\n';
  return write_with_flags(file, text, O_APPEND);
}

void prune_log_folder(const DiagConfig& config) {
  std::error_code ec;
  // The legacy file goes regardless of its age; the four current names are tested one by one
  // below.
  fs::remove(config.folder / kLegacyLogFile, ec);
  SystemTime now = config.now();
  for (const char* name : {kDiagFile, kDiagFileOld, kProbeFile, kProbeFileOld}) {
    fs::path file = config.folder / name;
    if (is_expired(file, now)) fs::remove(file, ec);
  }
}

shell::Status write_whole_file(const fs::path& path, std::string_view data) {
  return write_with_flags(path, data, O_TRUNC);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Tests the input stream, not the output: inserting an empty file sets the failure flag on
  // content, yet an empty file is a valid result.
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace sv
