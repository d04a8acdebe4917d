/*
 * Reads a pipe to its end on a detached thread and passes a record found in it to a thread that
 * waits with a deadline. start_ready_reader splits the bytes into lines, ready_record tests each
 * line, and ReadyChannel carries the outcome under one mutex. The reader owns the descriptor and
 * shares the channel, so it does not depend on how long its caller lives.
 */
#include "main/camera/ready_reader.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "framework/outside_json.h"
#include "main/process/line_splitter.h"
#include "main/text.h"

namespace sv {

std::optional<shell::Json> ready_record(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto value = shell::parse_outside_json(line);
  if (!value) return std::nullopt;
  const shell::Json& v = value.value();
  if (!v.is_object()) return std::nullopt;
  const auto address = v.find("address");
  const auto token = v.find("token");
  if (address == v.end() || !address->is_string() || token == v.end() || !token->is_string()) return std::nullopt;
  return std::move(value.value());
}

void ReadyChannel::offer(shell::Json record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (record_) return;
  record_ = std::move(record);
  changed_.notify_all();
}

void ReadyChannel::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void ReadyChannel::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

ReadyChannel::Outcome ReadyChannel::wait_until(std::chrono::steady_clock::time_point deadline, shell::Json& record) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return cancelled_ || record_ || ended_; });
  // The order of these tests settles ties: a cancel beats a record, and a record beats the end of
  // the output, so a record followed at once by end() is still delivered.
  if (cancelled_) return Outcome::kCancelled;
  if (record_) {
    // Copied, not moved, so a later wait finds the record too.
    record = *record_;
    return Outcome::kRecord;
  }
  return ended_ ? Outcome::kEnded : Outcome::kTimedOut;
}

bool start_ready_reader(UniqueFd output, std::shared_ptr<ReadyChannel> channel) {
  try {
    std::thread([fd = std::move(output), channel = std::move(channel)] {
      LineSplitter lines;
      const auto on_line = [&](std::string_view line) {
        if (auto record = ready_record(line)) channel->offer(std::move(*record));
      };
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of output and a read error are treated alike: both leave the loop and wake the
        // waiter through end().
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
      }
      channel->end();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace sv
