/*
 * Puts new content under a file name so that a reader of the name finds either the old content or
 * the new, not a part. write_file_durably runs the steps in a fixed order, and each failure up to
 * the rename removes the temporary file and leaves the target alone. After the rename, a failure
 * is reported only as a warning text beside in_place.
 */
#include "main/account/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "framework/result.h"

namespace sv {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports a failure of the close itself (a write error may surface only here).
  int close_now() {
    int rc = ::close(fd);
    // Cleared even when the close failed, so the destructor cannot close a number that another
    // thread may have been given since.
    fd = -1;
    return rc;
  }
};

shell::Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::Error{os_error(errno)};
    }
    // A write may take only part: of 70 bytes with 50 taken, the next round sends the last 20.
    content.remove_prefix(static_cast<size_t>(n));
  }
  return shell::ok_status();
}

shell::Status flush_folder(const std::filesystem::path& folder, const FolderSync& sync) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return shell::Error{os_error(errno)};
  if ((sync ? sync(dir.fd) : ::fsync(dir.fd)) != 0) return shell::Error{os_error(errno)};
  return shell::ok_status();
}

}  // namespace

DurableWrite write_file_durably(const std::filesystem::path& folder, const std::string& name, std::string_view content,
                                const FolderSync& sync_folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {false, ec.message()};
  std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // NUL.
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return {false, os_error(errno)};
  const std::filesystem::path temp_path(temp.data());
  auto fail = [&](std::string text) -> DurableWrite {
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
    return {false, std::move(text)};
  };
  if (auto written = write_all(file.fd, content); !written) return fail(written.error());
  // Must come before the rename, or a power cut could leave the new name on a file whose content
  // never reached the disk.
  if (::fsync(file.fd) != 0) return fail(os_error(errno));
  if (file.close_now() != 0) return fail(os_error(errno));
  if (::rename(temp_path.c_str(), (folder / name).c_str()) != 0) return fail(os_error(errno));
  // The file is in place from here on, whatever the folder's flush says.
  if (auto flushed = flush_folder(folder, sync_folder); !flushed)
    return {true, name + " is written, but its folder could not be flushed to the disk (" + flushed.error() +
                      "), so a power cut could still undo it"};
  return {true, {}};
}

}  // namespace sv
