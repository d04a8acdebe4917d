/*
 * Keeps the service's data in one SQLite file and divides the work on it among threads. Opening
 * prepares the file on the connection that then becomes the writer's, and starts two threads. A
 * write is queued by its caller, run by the writer thread in a batch with others and answered
 * through a promise after the commit. Each commit reports the log's length to a hook, which wakes
 * the checkpoint thread once the log is long. Reads bypass the queue and borrow connections from a
 * pool.
 */
#include "service/store.h"

#include <cstdio>
#include <system_error>

namespace sv::service {
namespace {

constexpr int kSchemaVersion = 1;
// Upper bound on the jobs of one transaction: 300 queued jobs run as batches of 128, 128 and 44.
constexpr std::size_t kMaxBatch = 128;
constexpr int kCheckpointFrames = 1000;

// Every table. Keys, tokens and sessions are kept as digests only; passwords as Argon2id hashes.
// A script's `seq` is its place in the one change sequence of the file: the cursor of paged pulls.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  key TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_keys (
  digest TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts(key) ON DELETE CASCADE,
  label TEXT NOT NULL,
  installation_id TEXT NOT NULL,
  created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sessions (
  digest TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts(key) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS handoffs (
  digest TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts(key) ON DELETE CASCADE,
  dest TEXT NOT NULL,
  expires_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS scripts (
  account TEXT NOT NULL REFERENCES accounts(key) ON DELETE CASCADE,
  id TEXT NOT NULL,
  seq INTEGER NOT NULL UNIQUE,
  revision INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  word_count INTEGER NOT NULL,
  folder TEXT NOT NULL,
  pinned INTEGER NOT NULL,
  PRIMARY KEY (account, id)
);
CREATE INDEX IF NOT EXISTS scripts_changes ON scripts (account, seq);
CREATE TABLE IF NOT EXISTS pairings (
  id TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts(key) ON DELETE CASCADE,
  host_digest TEXT NOT NULL,
  controller_digest TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  status TEXT,
  status_ms INTEGER
);
CREATE TABLE IF NOT EXISTS remote_commands (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pairing TEXT NOT NULL REFERENCES pairings(id) ON DELETE CASCADE,
  command TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS remote_commands_by_pairing ON remote_commands (pairing, id);
)sql";

// No row counts as an error. The reset matters because a statement left on its row stays active
// and can keep its read transaction open.
Result<std::int64_t> single_integer(Connection& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return Error{st.error()};
  if (st.value()->step() != SQLITE_ROW) return Error{db.last_error()};
  const std::int64_t value = st.value()->integer(0);
  st.value()->reset();
  return value;
}

// SQLite fixes the order: journal mode, sync level and foreign key enforcement cannot be changed
// inside a transaction, so they are set before BEGIN.
Status prepare_file(Connection& db) {
  auto version = single_integer(db, "PRAGMA user_version");
  if (!version) return Error{version.error()};
  if (version.value() > kSchemaVersion) {
    return Error{"the data folder was written by a newer version of scrollvane-service"};
  }
  auto mode = db.prepare("PRAGMA journal_mode=WAL");
  if (!mode) return Error{mode.error()};
  if (mode.value()->step() != SQLITE_ROW || mode.value()->text(0) != "wal") {
    return Error{"the database cannot use a write-ahead log: " + db.last_error()};
  }
  mode.value()->reset();
  // Foreign keys are a per-connection setting, off by default; without it the ON DELETE CASCADE
  // clauses would do nothing on the writer.
  for (const char* sql : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    if (auto s = db.exec(sql); !s) return s;
  }
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
  // Tables and version number are committed together, so the file does not carry the number
  // without the tables. IF NOT EXISTS lets the script run again at each open.
  Status made = db.exec(kSchema);
  if (made) made = db.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  if (!made) {
    (void)db.exec("ROLLBACK");
    return made;
  }
  return db.exec("COMMIT");
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{"cannot create the data folder " + folder.string() + ": " + ec.message()};
  const auto file = folder / kStoreFile;
  auto writer = Connection::open(file.string(), false);
  if (!writer) return Error{"cannot open " + file.string() + ": " + writer.error()};
  if (auto ready = prepare_file(*writer.value()); !ready) {
    return Error{"cannot open " + file.string() + ": " + ready.error()};
  }
  return std::unique_ptr<Store>(new Store(file, std::move(writer.value())));
}

Store::Store(std::filesystem::path file, std::unique_ptr<Connection> writer)
    : file_(std::move(file)), writer_(std::move(writer)) {
  // Replaces SQLite's own checkpoints, which would run inside the writer's commits.
  sqlite3_wal_hook(writer_->raw(), &Store::on_commit, this);
  thread_ = std::thread([this] { run_writer(); });
  checkpointer_ = std::thread([this] { run_checkpoints(); });
}

// The writer is stopped first because its last commits still signal the checkpoint thread. Joining
// it also drains the queue, so jobs accepted before the flag was set still get their results.
// Readers are closed before the final checkpoint, since TRUNCATE has to wait for connections that
// read from the log.
Store::~Store() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  thread_.join();
  {
    std::lock_guard lock(checkpoint_mutex_);
    checkpoint_stopping_ = true;
  }
  checkpoint_cv_.notify_all();
  checkpointer_.join();
  readers_.clear();
  (void)writer_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// SQLite calls this on the committing thread, so it only raises a flag. A result other than
// SQLITE_OK would surface as an error of the statement that committed.
int Store::on_commit(void* store, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointFrames) {
    auto* self = static_cast<Store*>(store);
    {
      std::lock_guard lock(self->checkpoint_mutex_);
      self->checkpoint_wanted_ = true;
    }
    self->checkpoint_cv_.notify_one();
  }
  return SQLITE_OK;
}

// Copies the log into the database file beside the writer (a passive checkpoint never blocks it).
void Store::run_checkpoints() {
  auto db = Connection::open(file_.string(), false);
  if (!db) {
    std::fprintf(stderr, "scrollvane-service: storage: no checkpoints: %s\n", db.error().c_str());
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(checkpoint_mutex_);
      checkpoint_cv_.wait(lock, [&] { return checkpoint_wanted_ || checkpoint_stopping_; });
      if (checkpoint_stopping_) return;
      // Cleared before the work, so a commit that lands during the checkpoint can ask for another
      // one; requests that pile up meanwhile fold into one.
      checkpoint_wanted_ = false;
    }
    if (auto done = db.value()->exec("PRAGMA wal_checkpoint(PASSIVE)"); !done) {
      std::fprintf(stderr, "scrollvane-service: storage: checkpoint: %s\n", done.error().c_str());
    }
  }
}

// The queue holds a pointer to `pending` on this stack frame, which stays valid because the call
// blocks until the result is set. A job must not submit another job: it would wait for the very
// thread it runs on.
Status Store::submit(std::function<Status(Connection&)> job) {
  Pending pending{std::move(job), {}};
  std::future<Status> done = pending.result.get_future();
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return Error{"the service is stopping"};
    queue_.push_back(&pending);
  }
  queue_cv_.notify_one();
  return done.get();
}

void Store::run_writer() {
  for (;;) {
    std::vector<Pending*> batch;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
    }
    run_batch(batch);
  }
}

// One transaction for the batch, one savepoint per job; a job's error undoes that job alone. Results
// are handed out after the commit, so no caller hears of a change that is not on disk.
void Store::run_batch(std::vector<Pending*>& batch) {
  Connection& db = *writer_;
  std::vector<Status> results;
  results.reserve(batch.size());
  Status began = db.exec("BEGIN IMMEDIATE");
  if (began) {
    for (Pending* p : batch) {
      Status s = db.exec("SAVEPOINT job");
      if (s) {
        s = p->job(db);
        db.reset_all();
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE that
        // follows is needed in both cases.
        if (!s) (void)db.exec("ROLLBACK TO job");
        (void)db.exec("RELEASE job");
      }
      results.push_back(std::move(s));
      if (!db.in_transaction()) break;  // a failed disk write undid the whole transaction
    }
    Status committed = db.in_transaction() ? db.exec("COMMIT") : Status(Error{"the transaction was undone"});
    // Fills in the jobs that were not reached. If the third of five jobs loses the transaction,
    // three results exist and two are added with the error; after a successful commit the vector
    // is already full.
    results.resize(batch.size(), Error{committed ? "" : committed.error()});
    if (!committed) {
      (void)db.exec("ROLLBACK");
      for (auto& r : results) {
        if (r) r = Error{"the change could not be stored: " + committed.error()};
      }
    }
  } else {
    for (std::size_t i = 0; i < batch.size(); ++i) results.push_back(Error{began.error()});
  }
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->result.set_value(std::move(results[i]));
}

// Takes the reader returned last, or opens a new one outside the lock, so the pool grows with the
// number of simultaneous reads. A negative cache_size counts KiB: -256 means 256 KiB.
Result<std::unique_ptr<Connection>> Store::lease_reader() {
  {
    std::lock_guard lock(readers_mutex_);
    if (!readers_.empty()) {
      auto reader = std::move(readers_.back());
      readers_.pop_back();
      return reader;
    }
  }
  auto reader = Connection::open(file_.string(), true);
  if (!reader) return Error{reader.error()};
  // There can be as many readers as server threads: each keeps a small cache of its own and leaves
  // the rest to the system's file cache.
  if (auto small = reader.value()->exec("PRAGMA cache_size=-256"); !small) return Error{small.error()};
  return std::move(reader.value());
}

void Store::give_back(std::unique_ptr<Connection> reader) {
  // A statement left mid-row would hold its old snapshot: the next borrower could read stale data,
  // and checkpoints could not get past it.
  reader->reset_all();
  std::lock_guard lock(readers_mutex_);
  readers_.push_back(std::move(reader));
}

}  // namespace sv::service
