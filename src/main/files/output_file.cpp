/*
 * Writes output files through a small interface over the system calls, and offers a replace
 * operation built on it. The replacement is written in full to a hidden temporary file, synced,
 * closed and only then renamed over the target, so a failure at any of these steps leaves an
 * existing target as it was. Each step runs only if the one before it succeeded.
 */
#include "main/files/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "framework/random.h"

namespace sv {
namespace {

shell::Error system_error(int code) { return shell::Error{std::strerror(code)}; }

class PosixFile final : public OutputFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    // Closes a file that was abandoned before finish(); such a close reports nothing.
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  shell::Status write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return system_error(EBADF);
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_error(errno);
      // No progress without an error would otherwise keep this loop running forever.
      if (n == 0) return system_error(EIO);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return shell::ok_status();
  }

  // Ends the file's life even when it fails: the descriptor is closed in every case, and later
  // calls to write or finish answer with EBADF.
  shell::Status finish() override {
    if (fd_ < 0) return system_error(EBADF);
    int synced = ::fsync(fd_) == 0 ? 0 : errno;
    // A special file (a device, a pipe) cannot be synced; its writes already went where they go.
    if (synced == EINVAL || synced == EROFS) synced = 0;
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    // Cleared so that the destructor cannot close the same number again after the system has given
    // it to another file.
    fd_ = -1;
    if (synced != 0) return system_error(synced);
    if (closed != 0) return system_error(closed);
    return shell::ok_status();
  }

 private:
  int fd_;
};

class PosixFiles final : public OutputFiles {
 public:
  shell::Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return system_error(errno);
    return std::unique_ptr<OutputFile>(std::make_unique<PosixFile>(fd));
  }
  shell::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0) return system_error(errno);
    return shell::ok_status();
  }
  void remove(const std::filesystem::path& path) override {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

OutputFiles& system_output_files() {
  static PosixFiles files;
  return files;
}

shell::Status write_file_replacing(OutputFiles& files, const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes) {
  std::filesystem::path temp = target;
  // Stays in the target's folder because a rename cannot cross file systems. For "take.mp4" the
  // name is ".take.mp4.", a random part and ".saving", which keeps two saves of one target apart.
  temp.replace_filename("." + target.filename().string() + "." + shell::random_hex(4) + ".saving");
  auto file = files.create(temp);
  if (!file) return shell::Error{file.error()};
  shell::Status done = file.value()->write(bytes);
  // Syncing before the rename means the target's name is not moved onto data that has yet to reach
  // the disk.
  if (done) done = file.value()->finish();
  if (done) done = files.rename(temp, target);
  if (!done) {
    // Closes the file if it is still open, before its name is removed. The first error stays in
    // done, as the clean-up reports none.
    file.value().reset();
    files.remove(temp);
  }
  return done;
}

}  // namespace sv
