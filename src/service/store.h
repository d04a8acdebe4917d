// The service's one SQLite file in its data folder (write-ahead log, every commit synced to disk).
//
// Writes go through one writer thread: each write is a job run inside a savepoint of a transaction
// that it shares with the jobs queued at the same moment, and its caller hears back only once that
// transaction is on disk (group commit: one sync for many writers). So an answered write survives a
// kill of the service a moment later, and jobs never interleave: a read-then-write decision inside
// a job (a revision check) is atomic. Reads use connections of their own and see what is committed.
// The log is copied into the database file by a thread of its own (a checkpoint every 1000 pages of
// log), so that no write waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service/sqlite.h"

namespace sv::service {

inline constexpr const char* kStoreFile = "scrollvane-service.sqlite3";

class Store {
 public:
  // Creates the folder when missing, opens (or creates) the file and brings its tables up to date.
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& folder);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `job` on the writer's connection; its changes are kept when it returns a value and dropped
  // when it returns an error. The result comes once the change is on disk (or the commit's error).
  template <class Job>
  auto write(Job&& job) -> decltype(job(std::declval<Connection&>())) {
    using Out = decltype(job(std::declval<Connection&>()));
    std::optional<Out> out;
    Status done = submit([&](Connection& db) -> Status {
      out.emplace(job(db));
      if (!*out) return Error{out->error()};
      return shell::ok_status();
    });
    if (!done) return Error{done.error()};
    return std::move(*out);
  }

  // Runs `job` on a read connection of its own for the duration of the call.
  template <class Job>
  auto read(Job&& job) -> decltype(job(std::declval<Connection&>())) {
    auto lease = lease_reader();
    if (!lease) return Error{lease.error()};
    auto out = job(*lease.value());
    give_back(std::move(lease.value()));
    return out;
  }

 private:
  // One queued job; its caller waits on the promise alone, so a commit wakes only its own callers.
  struct Pending {
    std::function<Status(Connection&)> job;
    std::promise<Status> result;
  };

  Store(std::filesystem::path file, std::unique_ptr<Connection> writer);
  Status submit(std::function<Status(Connection&)> job);
  void run_writer();
  void run_batch(std::vector<Pending*>& batch);
  Result<std::unique_ptr<Connection>> lease_reader();
  void give_back(std::unique_ptr<Connection> reader);
  void run_checkpoints();
  static int on_commit(void* store, sqlite3*, const char*, int frames);

  std::filesystem::path file_;
  std::unique_ptr<Connection> writer_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;  // the writer waits for jobs
  std::deque<Pending*> queue_;
  bool stopping_ = false;

  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Connection>> readers_;

  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_cv_;
  bool checkpoint_wanted_ = false;
  bool checkpoint_stopping_ = false;

  // Last: started once everything above exists.
  std::thread thread_;
  std::thread checkpointer_;
};

}  // namespace sv::service
