/*
 * Keeps one camera service process and hands out its readiness record and token. ensure() claims a
 * start under the mutex, releases it while launch() spawns the process and waits for the record,
 * then takes it again to publish the outcome. Other callers wait on changed_ meanwhile. stop()
 * cancels that wait, lets the start finish and then ends the process. The free functions at the
 * end forward to the object, and builtin_service_info puts the placeholder where the token would
 * be.
 */
#include "main/camera/bundled_lensferry.h"

#include <system_error>

#include "main/app_paths.h"

namespace sv {
namespace {

constexpr const char* kNoResources = "Missing application resources";
constexpr const char* kNoRuntime =
    "The installed app is missing its bundled camera runtime. Reinstall the complete Scrollvane package.";
constexpr const char* kNoLaunch = "Could not launch the bundled camera runtime";
constexpr const char* kNoPipe = "Camera readiness pipe unavailable";
constexpr const char* kNotReady =
    "The bundled camera service did not become ready. Your existing camera settings were preserved.";
constexpr const char* kInterrupted = "Camera startup interrupted";
constexpr const char* kCannotCheck = "Cannot check camera service";
constexpr const char* kNotRunning = "The built-in camera service is not running. Reopen camera settings.";
constexpr const char* kMoved = "The built-in camera service moved. Reconnect camera controls.";
constexpr const char* kNoAccess = "Missing camera access";

// Whether the file's information can be read.
bool file_exists(const std::filesystem::path& p) {
  // With an error code, status() reports a failure instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(p, ec));
}

}  // namespace

// The functions themselves are stored, so the folders are looked up at each launch, not here.
CameraRuntimeConfig default_camera_runtime() {
  CameraRuntimeConfig c;
  c.resource_dir = program_dir;
  c.data_dir = app_data_dir;
  return c;
}

BundledLensferry::BundledLensferry(CameraRuntimeConfig config) : config_(std::move(config)) {}

// stop() also joins the prestart thread, which uses this object.
BundledLensferry::~BundledLensferry() { stop(); }

shell::Result<shell::Json> BundledLensferry::ensure() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_) return shell::Error{kInterrupted};
    if (!starting_) break;
    // A start is in progress: its outcome is ours too.
    const std::uint64_t awaited = started_;
    // Starts are numbered. A caller waiting for start 3 takes the stored outcome, even a failure,
    // only if finished_ is 3. If it wakes when finished_ is already 4, that outcome belongs to
    // another start and the loop looks again.
    changed_.wait(lock, [&] { return finished_ >= awaited || stopped_; });
    if (finished_ == awaited) return last_outcome_;
  }
  // An exited process is moved out here and destroyed after unlocking, so that reaping it does not
  // hold up other callers.
  std::unique_ptr<Running> gone;
  if (running_) {
    const auto exited = running_->child.exited();
    // A failed check is not taken as an exit, as a second runtime could then start beside a living
    // one.
    if (!exited) return shell::Error{kCannotCheck};
    if (!*exited) return running_->ready;
    gone = std::move(running_);
  }
  // Set before the mutex is released, so that callers arriving during the launch wait instead of
  // launching too.
  starting_ = true;
  const std::uint64_t mine = ++started_;
  auto channel = std::make_shared<ReadyChannel>();
  // Gives stop() a way to cancel the wait inside launch().
  pending_ = channel;
  lock.unlock();

  gone.reset();  // reaps the old process and whatever it left in its group
  std::optional<ChildProcess> child;
  shell::Result<shell::Json> outcome = shell::Error{kInterrupted};
  try {
    outcome = launch(channel, child);
  } catch (...) {
    // An exception must not skip the steps below: with starting_ left true, stop() and the waiting
    // callers would wait forever.
    outcome = shell::Error{kInterrupted};
  }

  lock.lock();
  // stop() may have run after launch() got its record but before the lock was taken again. The
  // child then stays out of running_ and is ended below.
  if (outcome && stopped_) outcome = shell::Error{kInterrupted};
  if (outcome) {
    running_ = std::make_unique<Running>(Running{std::move(*child), outcome.value()});
    child.reset();
  }
  starting_ = false;
  pending_.reset();
  finished_ = mine;
  last_outcome_ = outcome;
  changed_.notify_all();
  lock.unlock();
  child.reset();  // a start that failed: its process is ended and reaped
  return outcome;
}

// Runs without the mutex. The process goes into child as soon as it is spawned, so when a later
// step fails, ensure() still holds it and ends it.
shell::Result<shell::Json> BundledLensferry::launch(const std::shared_ptr<ReadyChannel>& channel,
                                                    std::optional<ChildProcess>& child) {
  auto resources = config_.resource_dir ? config_.resource_dir() : shell::Error{kNoResources};
  if (!resources) return shell::Error{kNoResources};
  const auto folder = resources.value() / "lensferry";
  const auto program = folder / "node";
  const auto launcher = folder / "launcher.mjs";
  if (!file_exists(program) || !file_exists(launcher)) return shell::Error{kNoRuntime};
  auto data = config_.data_dir ? config_.data_dir() : shell::Error{"Missing application data directory"};
  if (!data) return shell::Error{data.error()};

  ChildSpec spec;
  spec.program = program;
  spec.args = {launcher.string(), (data.value() / "lensferry").string()};
  spec.working_dir = folder;
  spec.environment = environment_without(kRuntimeEnvRemoved);
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) return shell::Error{kNoLaunch};
  child.emplace(std::move(spawned.value()));

  UniqueFd output = child->take_output();
  if (!output) return shell::Error{kNoPipe};
  // The reader takes over the output pipe and reports through the channel, which lets the wait
  // below have a time limit and be cancelled.
  if (!start_ready_reader(std::move(output), channel)) return shell::Error{kNoPipe};

  shell::Json record;
  switch (channel->wait_until(std::chrono::steady_clock::now() + config_.ready_wait, record)) {
    case ReadyChannel::Outcome::kRecord:
      return record;
    case ReadyChannel::Outcome::kCancelled:
      return shell::Error{kInterrupted};
    case ReadyChannel::Outcome::kEnded:
    case ReadyChannel::Outcome::kTimedOut:
      break;
  }
  return shell::Error{kNotReady};
}

// stopped_ is set first, so no new start can begin while this waits. A second call finds nothing
// left to end.
void BundledLensferry::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  if (pending_) pending_->cancel();
  changed_.notify_all();
  // The start in progress still owns its child until ensure() has published, so running_ is
  // settled only after this.
  changed_.wait(lock, [&] { return !starting_; });
  std::unique_ptr<Running> running = std::move(running_);
  std::thread prestart = std::move(prestart_);
  lock.unlock();
  // Joined without the mutex, because the prestart thread may need it to finish ensure().
  if (prestart.joinable()) prestart.join();
  if (!running) return;

  running->child.close_input();
  const auto deadline = std::chrono::steady_clock::now() + config_.stop_wait;
  for (;;) {
    const auto exited = running->child.exited();
    // A failed check counts as still running, so the loop goes on until the deadline.
    if (exited.value_or(false)) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(config_.poll);
  }
  // Also reached when the process has exited by itself, as it must still be reaped.
  running->child.terminate_and_reap();
}

void BundledLensferry::prestart() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A finished thread stays joinable until stop() joins it, so at most one prestart thread is
  // created per object.
  if (stopped_ || prestart_.joinable()) return;
  try {
    prestart_ = std::thread([this] { (void)ensure(); });
  } catch (const std::system_error&) {
    // No thread: the first camera call starts the runtime instead.
  }
}

shell::Result<std::string> BundledLensferry::service_token(std::string_view address, std::string_view token) {
  // A user's own token returns before the lock, so it neither waits for a start nor needs the
  // runtime.
  if (token != kBuiltinTokenPlaceholder) return std::string(token);
  shell::Json ready;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !starting_ || stopped_; });  // a start in progress decides
    if (!running_) return shell::Error{kNotRunning};
    const auto exited = running_->child.exited();
    if (!exited || *exited) return shell::Error{kNotRunning};
    // Copied so that the lookups below need no lock.
    ready = running_->ready;
  }
  const auto a = ready.find("address");
  // The comparison is exact: the same address with a slash added counts as moved.
  if (a == ready.end() || !a->is_string() || a->get_ref<const std::string&>() != address) return shell::Error{kMoved};
  const auto t = ready.find("token");
  if (t == ready.end() || !t->is_string()) return shell::Error{kNoAccess};
  return t->get<std::string>();
}

// No exit check is made, so the id may belong to a process that has already ended.
std::optional<pid_t> BundledLensferry::pid() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return std::nullopt;
  return running_->child.pid();
}

shell::Result<shell::Json> ensure_builtin_camera(BundledLensferry& camera) { return camera.ensure(); }

void stop_builtin_camera(BundledLensferry& camera) { camera.stop(); }

shell::Result<shell::Json> builtin_service_info(BundledLensferry& camera) {
  shell::Result<shell::Json> ready = shell::Error{kInterrupted};
  try {
    ready = camera.ensure();
  } catch (...) {
    return shell::Error{kInterrupted};
  }
  if (!ready) return ready;
  const shell::Json& r = ready.value();
  // A key missing from the record becomes null, where at() alone would throw.
  const auto member = [&](const char* key) { return r.contains(key) ? r.at(key) : shell::Json(nullptr); };
  return shell::Json{
      {"address", member("address")}, {"token", std::string(kBuiltinTokenPlaceholder)}, {"sony", member("sony")}};
}

shell::Result<std::string> builtin_service_token(BundledLensferry& camera, std::string_view address,
                                                 std::string_view token) {
  return camera.service_token(address, token);
}

}  // namespace sv
