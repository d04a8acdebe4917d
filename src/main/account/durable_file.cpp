#include "main/account/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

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
    content.remove_prefix(static_cast<size_t>(n));
  }
  return shell::ok_status();
}

shell::Status sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return shell::Error{os_error(errno)};
  if (::fsync(dir.fd) != 0) return shell::Error{os_error(errno)};
  return shell::ok_status();
}

}  // namespace

shell::Status write_file_durably(const std::filesystem::path& folder, const std::string& name,
                                 std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return shell::Error{ec.message()};
  std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return shell::Error{os_error(errno)};
  const std::filesystem::path temp_path(temp.data());
  auto fail = [&](std::string text) -> shell::Status {
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
    return shell::Error{std::move(text)};
  };
  if (auto written = write_all(file.fd, content); !written) return fail(written.error());
  if (::fsync(file.fd) != 0) return fail(os_error(errno));
  if (file.close_now() != 0) return fail(os_error(errno));
  if (::rename(temp_path.c_str(), (folder / name).c_str()) != 0) return fail(os_error(errno));
  return sync_folder(folder);
}

}  // namespace sv
