// The camera runtime's standard output, read on a thread of its own until it ends: the first line
// that is a readiness record (a JSON object with text members "address" and "token") goes to the
// waiting starter; every other line is read and dropped, so the runtime never blocks on a full pipe.
// A line is kept up to 8,192 bytes (the rest up to its line feed is dropped and the line skipped);
// a line that is not UTF-8 is skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ipc.h"
#include "main/process/child_process.h"

namespace sv {

// The readiness record in a line, if the line is one.
std::optional<shell::Json> ready_record(std::string_view line);

// Hands the readiness record from the reader thread to the starter; a stop cancels the wait.
class ReadyChannel {
 public:
  enum class Outcome { kRecord, kEnded, kCancelled, kTimedOut };
  void offer(shell::Json record);  // only the first one counts
  void end();                      // the output ended
  void cancel();                   // the program is stopping
  Outcome wait_until(std::chrono::steady_clock::time_point deadline, shell::Json& record);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<shell::Json> record_;
  bool ended_ = false;
  bool cancelled_ = false;
};

// Starts the detached reader thread over the output pipe; false when no thread could be started.
bool start_ready_reader(UniqueFd output, std::shared_ptr<ReadyChannel> channel);

}  // namespace sv
