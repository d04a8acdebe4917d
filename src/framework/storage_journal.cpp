#include "framework/storage_journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace shell {
namespace {

constexpr char kMagic[4] = {'S', 'V', 'J', '1'};
constexpr std::size_t kHeaderBytes = 4 + 8 + 1 + 4 + 4;
constexpr std::size_t kSumBytes = 16;
constexpr std::uint8_t kOpSet = 1;
constexpr std::uint8_t kOpRemove = 2;
constexpr std::uint8_t kOpPatch = 3;
constexpr std::size_t kCutBytes = 16;

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

void checksum(const char* data, std::size_t size, unsigned char out[kSumBytes]) {
  crypto_generichash(out, kSumBytes, reinterpret_cast<const unsigned char*>(data), size, nullptr, 0);
}

std::uint64_t record_size(const JournalRecord& r) {
  return kHeaderBytes + r.key.size() + (r.removed ? 0 : r.value.size()) + kSumBytes;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

using Fault = std::function<bool(JournalStep)>;

// Whether a test makes `step` fail here (errno is then EIO).
bool injected(const Fault& fault, JournalStep step) {
  if (!fault || !fault(step)) return false;
  errno = EIO;
  return true;
}

Status write_all(int fd, const char* data, std::size_t size, std::uint64_t offset, const Fault& fault) {
  if (injected(fault, JournalStep::kWrite)) return Error{errno_text("the storage journal could not be written")};
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{errno_text("the storage journal could not be written")};
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return ok_status();
}

Status sync_fd(int fd, const Fault& fault) {
  if (injected(fault, JournalStep::kSync)) return Error{errno_text("the storage journal could not be synced")};
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return Error{errno_text("the storage journal could not be synced")};
  }
  return ok_status();
}

Status sync_dir(const std::filesystem::path& dir, const Fault& fault) {
  if (injected(fault, JournalStep::kFolderSync)) return Error{errno_text("the journal's folder could not be synced")};
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return Error{errno_text("the journal's folder could not be synced")};
  return ok_status();
}

// Up to `size` bytes of the file at `offset` (fewer only at its end).
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{errno_text("the storage journal could not be read")};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// A compacted copy written in the journal's place: whether it took the name, and whether all of it,
// the folder's sync included, succeeded.
struct Rewritten {
  Status status = ok_status();
  bool renamed = false;
};

// Writes `records` as the whole file `name`: a new file synced, renamed over the old one, and the
// folder synced. Before the rename a failure leaves the old file as it was (the copy is removed);
// after it the new file has the name, but until the folder is synced a crash may find either.
Rewritten rewrite(const std::filesystem::path& dir, const std::string& name, const std::vector<JournalRecord>& records,
                  const Fault& fault) {
  const auto temp = dir / (name + ".new");
  auto copied = [&]() -> Status {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return Error{errno_text("the storage journal could not be compacted")};
    std::string bytes;
    for (const auto& r : records) bytes += encode_journal_record(r);
    if (auto s = write_all(fd.get(), bytes.data(), bytes.size(), 0, fault); !s) return s;
    if (auto s = sync_fd(fd.get(), fault); !s) return s;
    if (injected(fault, JournalStep::kRename) || ::rename(temp.c_str(), (dir / name).c_str()) != 0)
      return Error{errno_text("the storage journal could not be compacted")};
    return ok_status();
  }();
  if (!copied) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return {copied, false};
  }
  return {sync_dir(dir, fault), true};
}

}  // namespace

namespace {

// The byte offsets in UTF-8 `base` of UTF-16 offsets `head` and `base_units - tail`, counting a
// four-byte character as two units and any other character as one. Runs of plain ASCII are counted
// eight bytes at a time: a library partition is mostly that, and this runs on every save.
Result<std::pair<std::size_t, std::size_t>> utf16_cuts(const std::string& base, std::uint64_t base_units,
                                                       std::uint64_t head, std::uint64_t tail) {
  if (head > base_units || tail > base_units - head) return Error{kStaleBase};
  const std::uint64_t tail_at = base_units - tail;
  std::optional<std::size_t> head_byte, tail_byte;
  std::uint64_t units = 0;
  const std::size_t size = base.size();
  std::size_t i = 0;
  while (i <= size) {
    std::uint64_t word = 0;
    if (i + 8 <= size) std::memcpy(&word, base.data() + i, 8);
    if (i + 8 <= size && (word & 0x8080808080808080ULL) == 0) {
      // Eight one-byte characters: each byte starts one.
      if (!head_byte && head >= units && head < units + 8) head_byte = i + (head - units);
      if (!tail_byte && tail_at >= units && tail_at < units + 8) tail_byte = i + (tail_at - units);
      i += 8;
      units += 8;
      continue;
    }
    const bool boundary = i == size || (static_cast<unsigned char>(base[i]) & 0xC0) != 0x80;
    if (boundary) {
      if (units == head && !head_byte) head_byte = i;
      if (units == tail_at && !tail_byte) tail_byte = i;
      if (i < size) units += static_cast<unsigned char>(base[i]) >= 0xF0 ? 2 : 1;
    }
    ++i;
  }
  if (units != base_units || !head_byte || !tail_byte) return Error{kStaleBase};
  return std::make_pair(*head_byte, *tail_byte);
}

std::string splice_bytes(const std::string& base, std::size_t head, std::size_t tail, const std::string& middle) {
  std::string out;
  out.reserve(head + middle.size() + tail);
  out.append(base, 0, head);
  out += middle;
  out.append(base, base.size() - tail, std::string::npos);
  return out;
}

// The UTF-16 code units of UTF-8 text: one for each character, two for one of four bytes.
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  return units;
}

// Applies one record to the values it follows; false for a patch of what is not there.
bool apply_record(std::map<std::string, std::string>& values, const JournalRecord& r) {
  if (r.removed) {
    values.erase(r.key);
    return true;
  }
  if (!r.patch) {
    values[r.key] = r.value;
    return true;
  }
  auto it = values.find(r.key);
  if (it == values.end() || r.head > it->second.size() || r.tail > it->second.size() - r.head) return false;
  it->second = splice_bytes(it->second, r.head, r.tail, r.value);
  return true;
}

}  // namespace

Result<std::string> splice_utf16(const std::string& base, std::uint64_t base_units, std::uint64_t head,
                                 std::uint64_t tail, const std::string& middle) {
  auto cuts = utf16_cuts(base, base_units, head, tail);
  if (!cuts) return Error{cuts.error()};
  return splice_bytes(base, cuts.value().first, base.size() - cuts.value().second, middle);
}

std::string encode_journal_record(const JournalRecord& record) {
  std::string out(kMagic, sizeof kMagic);
  put_le(out, record.seq, 8);
  out.push_back(static_cast<char>(record.removed ? kOpRemove : record.patch ? kOpPatch : kOpSet));
  std::string value;
  if (record.patch && !record.removed) {
    put_le(value, record.head, 8);
    put_le(value, record.tail, 8);
  }
  if (!record.removed) value += record.value;
  put_le(out, record.key.size(), 4);
  put_le(out, value.size(), 4);
  out += record.key;
  out += value;
  unsigned char sum[kSumBytes];
  checksum(out.data(), out.size(), sum);
  out.append(reinterpret_cast<const char*>(sum), kSumBytes);
  return out;
}

namespace {

// Where a scan reads: up to `size` bytes at `offset` (fewer only at the end).
using ReadAt = std::function<Result<std::string>(std::uint64_t offset, std::size_t size)>;

constexpr std::size_t kShownKeyBytes = 64;  // of a left-out record's key, for the log

// The record whose whole bytes are `bytes` (header, key, value, checksum), already checked.
JournalRecord decode_record(const std::string& bytes, std::uint8_t op, std::uint64_t seq, std::uint64_t key_len) {
  JournalRecord record;
  record.seq = seq;
  record.removed = op == kOpRemove;
  record.patch = op == kOpPatch;
  record.key = bytes.substr(kHeaderBytes, key_len);
  std::size_t value_at = kHeaderBytes + key_len;
  if (record.patch) {
    record.head = get_le(bytes, value_at, 8);
    record.tail = get_le(bytes, value_at + 8, 8);
    value_at += kCutBytes;
  }
  record.value = bytes.substr(value_at, bytes.size() - kSumBytes - value_at);
  return record;
}

// The length of the value a record leaves, in UTF-16 units; nothing for a patch of what is not there.
std::optional<std::uint64_t> units_left(const std::map<std::string, std::string>& values, const JournalRecord& r) {
  if (r.removed) return 0;
  if (!r.patch) return utf16_units(r.value);
  auto it = values.find(r.key);
  if (it == values.end() || r.head > it->second.size() || r.tail > it->second.size() - r.head) return std::nullopt;
  const std::string_view old = it->second;
  return utf16_units(old.substr(0, r.head)) + utf16_units(r.value) + utf16_units(old.substr(old.size() - r.tail));
}

Result<JournalScan> scan_records(const ReadAt& read, std::uint64_t total, std::uint64_t unit_limit) {
  JournalScan scan;
  std::uint64_t at = 0;
  std::uint64_t last_seq = 0;
  std::map<std::string, std::string> values;  // what the records so far leave, to check patches
  while (total - at >= kHeaderBytes + kSumBytes) {
    auto head = read(at, kHeaderBytes);
    if (!head) return Error{head.error()};
    const std::string& h = head.value();
    if (h.size() < kHeaderBytes || std::memcmp(h.data(), kMagic, sizeof kMagic) != 0) break;
    const std::uint64_t seq = get_le(h, 4, 8);
    const auto op = static_cast<std::uint8_t>(h[12]);
    const std::uint64_t key_len = get_le(h, 13, 4);
    const std::uint64_t value_len = get_le(h, 17, 4);
    const std::uint64_t body = kHeaderBytes + key_len + value_len;
    if (op != kOpSet && op != kOpRemove && op != kOpPatch) break;
    if ((op == kOpRemove && value_len != 0) || (op == kOpPatch && value_len < kCutBytes)) break;
    if (seq <= last_seq || body + kSumBytes > total - at) break;
    auto leave_out = [&](std::string key) {
      scan.oversized.push_back({seq, std::move(key), body + kSumBytes});
      last_seq = seq;
      at += body + kSumBytes;
    };
    // Text of more than three bytes a unit cannot be within the limit: left out unread.
    const std::uint64_t text_bytes = key_len + value_len - (op == kOpPatch ? kCutBytes : 0);
    if (text_bytes > 3 * unit_limit) {
      auto key = read(at + kHeaderBytes, static_cast<std::size_t>(std::min<std::uint64_t>(key_len, kShownKeyBytes)));
      if (!key) return Error{key.error()};
      leave_out(std::move(key.value()));
      continue;
    }
    auto whole = read(at, static_cast<std::size_t>(body + kSumBytes));
    if (!whole) return Error{whole.error()};
    const std::string& bytes = whole.value();
    if (bytes.size() != body + kSumBytes) break;
    unsigned char sum[kSumBytes];
    checksum(bytes.data(), body, sum);
    if (std::memcmp(sum, bytes.data() + body, kSumBytes) != 0) break;
    JournalRecord record = decode_record(bytes, op, seq, key_len);
    auto units = units_left(values, record);
    if (!units) break;
    if (utf16_units(record.key) + *units > unit_limit) {
      leave_out(record.key.substr(0, kShownKeyBytes));
      continue;
    }
    apply_record(values, record);
    scan.records.push_back(std::move(record));
    last_seq = seq;
    at += body + kSumBytes;
  }
  scan.good_bytes = at;
  return scan;
}

}  // namespace

JournalScan scan_journal(const std::string& bytes, std::uint64_t unit_limit) {
  ReadAt read = [&bytes](std::uint64_t offset, std::size_t size) -> Result<std::string> {
    return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
  };
  return scan_records(read, bytes.size(), unit_limit).value();
}

std::vector<JournalRecord> compact_journal(const std::vector<JournalRecord>& records) {
  // Patches resolved: each record as the whole value it leaves.
  std::map<std::string, std::string> values;
  std::vector<JournalRecord> resolved;
  for (const auto& r : records) {
    if (!apply_record(values, r)) break;
    JournalRecord whole{r.seq, r.removed, r.key, r.removed ? std::string() : values[r.key]};
    resolved.push_back(std::move(whole));
  }
  std::map<std::string, std::size_t> last;  // key -> index of its last record
  for (std::size_t i = 0; i < resolved.size(); ++i) last[resolved[i].key] = i;
  std::vector<JournalRecord> out;
  for (std::size_t i = 0; i < resolved.size(); ++i)
    if (last[resolved[i].key] == i) out.push_back(std::move(resolved[i]));
  return out;
}

// Syncs the journal's file on a thread of its own whenever an append asks, one sync for all the
// appends made meanwhile. Its first failure is kept: the journal then refuses every later append.
class StorageJournal::Syncer {
 public:
  Syncer(UniqueFd fd, Fault fault) : fd_(std::move(fd)), fault_(std::move(fault)), thread_([this] { run(); }) {}
  ~Syncer() {
    {
      std::lock_guard lock(state_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();  // after a last sync of what was asked for
  }
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  void ask() {
    {
      std::lock_guard lock(state_);
      asked_ = true;
    }
    wake_.notify_one();
  }

  // The journal's file was replaced (already synced): later syncs are of `fd`.
  void follow(UniqueFd fd) {
    std::lock_guard lock(file_);
    fd_ = std::move(fd);
  }

  std::optional<std::string> failure() {
    std::lock_guard lock(state_);
    return failure_;
  }

 private:
  void run() {
    std::unique_lock lock(state_);
    for (;;) {
      wake_.wait(lock, [this] { return asked_ || stop_; });
      if (!asked_) return;
      asked_ = false;
      lock.unlock();
      Status synced = ok_status();
      {
        std::lock_guard file(file_);
        synced = sync_fd(fd_.get(), fault_);
      }
      lock.lock();
      if (!synced && !failure_) failure_ = synced.error();
    }
  }

  std::mutex file_;  // over fd_, held for a sync
  UniqueFd fd_;
  const Fault fault_;
  std::mutex state_;  // over the fields below
  std::condition_variable wake_;
  bool asked_ = false;
  bool stop_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;
};

namespace {
// A descriptor of its own for the same file.
UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
}  // namespace

StorageJournal::~StorageJournal() = default;

StorageJournal::StorageJournal(std::filesystem::path dir, UniqueFd lock, UniqueFd file, std::uint64_t size,
                               std::uint64_t seq, std::vector<JournalRecord> replay,
                               std::vector<OversizedRecord> oversized, JournalOptions options)
    : dir_(std::move(dir)),
      lock_(std::move(lock)),
      file_(std::move(file)),
      size_(size),
      seq_(seq),
      replay_(std::move(replay)),
      oversized_(std::move(oversized)),
      options_(options) {
  for (const auto& r : replay_) keep_live(r);
  if (options_.sync_behind) syncer_ = std::make_unique<Syncer>(duplicate(file_.get()), options_.fault);
}

void StorageJournal::keep_live(JournalRecord record) {
  auto it = live_.find(record.key);
  if (record.patch) {
    // A change of the value held (checked when the batch was made): spliced where it lies.
    JournalRecord& held = it->second;
    live_bytes_ -= record_size(held);
    held.value.replace(record.head, held.value.size() - record.head - record.tail, record.value);
    held.seq = record.seq;
    live_bytes_ += record_size(held);
    return;
  }
  if (it != live_.end()) live_bytes_ -= record_size(it->second);
  live_bytes_ += record_size(record);
  live_[record.key] = std::move(record);
}

Status StorageJournal::compact_if_stale() {
  if (size_ <= options_.compact_floor || size_ <= 4 * live_bytes_) return ok_status();
  std::vector<JournalRecord> records;
  for (const auto& [key, r] : live_) records.push_back(r);
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  // The records are in both files: a compaction that fails before its rename leaves the longer
  // file in use.
  auto done = rewrite(dir_, options_.file_name, records, options_.fault);
  if (!done.renamed) return done.status;
  // From the rename on, appends go to the new file (the old one has no name any more); while the
  // folder is not synced, a crash could find the old file, so no append counts until it is.
  UniqueFd file(::open((dir_ / options_.file_name).c_str(), O_WRONLY | O_CLOEXEC));
  if (!file) {
    broken_ = true;
    return Error{errno_text("the compacted storage journal could not be opened")};
  }
  file_ = std::move(file);
  if (syncer_) syncer_->follow(duplicate(file_.get()));
  size_ = live_bytes_;
  folder_unsynced_ = !done.status;
  return done.status;
}

Status StorageJournal::sync_folder() {
  if (!folder_unsynced_) return ok_status();
  if (auto s = sync_dir(dir_, options_.fault); !s) return s;
  folder_unsynced_ = false;
  return ok_status();
}

std::optional<std::string> StorageJournal::take_compaction_failure() {
  return std::exchange(compaction_failure_, std::nullopt);
}

Result<std::unique_ptr<StorageJournal>> StorageJournal::open(const std::filesystem::path& dir, JournalOptions options) {
  if (sodium_init() < 0) return Error{"the storage journal has no checksum library"};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"the storage journal's folder could not be made: " + ec.message()};

  UniqueFd lock(::open((dir / (options.file_name + kLockSuffix)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return Error{errno_text("the storage journal's lock could not be opened")};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error{"another instance of the program is using this data folder"};
    return Error{errno_text("the storage journal could not be locked")};
  }

  const auto path = dir / options.file_name;
  std::vector<JournalRecord> replay;
  std::vector<OversizedRecord> oversized;
  std::uint64_t seq = 0;
  std::uint64_t good_bytes = 0;
  bool compacted = true;
  {
    UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!old && errno != ENOENT) return Error{errno_text("the storage journal could not be opened")};
    if (old) {
      struct stat old_st {};
      if (::fstat(old.get(), &old_st) != 0) return Error{errno_text("the storage journal could not be read")};
      const auto old_size = static_cast<std::uint64_t>(old_st.st_size);
      const int fd = old.get();
      auto scanned = scan_records([fd](std::uint64_t offset, std::size_t size) { return read_at(fd, offset, size); },
                                  old_size, options.unit_limit);
      if (!scanned) return Error{scanned.error()};
      JournalScan& scan = scanned.value();
      good_bytes = scan.good_bytes;
      if (!scan.records.empty()) seq = scan.records.back().seq;
      if (!scan.oversized.empty()) seq = std::max(seq, scan.oversized.back().seq);
      oversized = std::move(scan.oversized);
      replay = compact_journal(scan.records);
      // Compacting rewrites even an unchanged journal; a start is rare and the journal small. On a
      // full disk there is no room for the copy: the journal stays as it is, cut after its last good
      // record (which needs no room). A store is rewritten only when most of it is superseded.
      std::uint64_t live = 0;
      for (const auto& r : replay) live += record_size(r);
      // A copy that took the name is the journal now, whatever else failed: the folder's sync
      // below decides whether the start goes on.
      const bool worth = options.compact_at_open || (old_size > options.compact_floor && old_size > 4 * live);
      if (old_size > 0 && (!worth || !rewrite(dir, options.file_name, replay, options.fault).renamed))
        compacted = false;
    }
  }

  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!file) return Error{errno_text("the storage journal could not be opened")};
  if (!compacted &&
      (::ftruncate(file.get(), static_cast<off_t>(good_bytes)) != 0 || !sync_fd(file.get(), options.fault)))
    return Error{errno_text("the storage journal could not be repaired")};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Error{errno_text("the storage journal could not be opened")};
  if (auto s = sync_dir(dir, options.fault); !s) return Error{s.error()};
  return std::unique_ptr<StorageJournal>(new StorageJournal(dir, std::move(lock), std::move(file),
                                                            static_cast<std::uint64_t>(st.st_size), seq,
                                                            std::move(replay), std::move(oversized), options));
}

Status StorageJournal::set(const std::string& key, const std::string& value) {
  return write({JournalWrite{JournalWrite::Op::kSet, key, value}});
}

Status StorageJournal::patch(const std::string& key, std::uint64_t base_units, std::uint64_t head, std::uint64_t tail,
                             const std::string& middle) {
  return write({JournalWrite{JournalWrite::Op::kPatch, key, middle, base_units, head, tail}});
}

Status StorageJournal::remove(const std::string& key) { return write({JournalWrite{JournalWrite::Op::kRemove, key}}); }

std::optional<std::string> StorageJournal::value(const std::string& key) const {
  auto it = live_.find(key);
  if (it == live_.end() || it->second.removed) return std::nullopt;
  return it->second.value;
}

std::vector<std::string> StorageJournal::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, r] : live_)
    if (!r.removed) out.push_back(key);
  return out;
}

void StorageJournal::forget_replay() {
  replay_.clear();
  replay_.shrink_to_fit();
}

Status StorageJournal::write(const std::vector<JournalWrite>& writes) {
  if (broken_) return Error{"the storage journal failed earlier and is not written any more"};
  if (writes.empty()) return ok_status();
  if (auto failed = syncer_ ? syncer_->failure() : std::nullopt) {
    broken_ = true;
    return Error{*failed};
  }
  if (auto s = sync_folder(); !s) return s;
  // For each key the batch wrote, the index of its last write in `resolved`, so that a patch may
  // follow a write of the same batch. A patch of a value the journal already holds is applied to
  // that value in place once the batch is written: a large value is not copied for a small change.
  std::map<std::string, std::size_t> leaves;
  std::vector<JournalRecord> resolved;
  std::string bytes;
  std::size_t tear_at = std::string::npos;
  std::uint64_t seq = seq_;
  for (const auto& w : writes) {
    const bool removed = w.op == JournalWrite::Op::kRemove;
    JournalRecord record{++seq, removed, w.key, removed ? std::string() : w.value};
    JournalRecord whole{record.seq, removed, w.key};
    if (w.op == JournalWrite::Op::kPatch) {
      const JournalRecord* last = nullptr;
      const auto in_batch = leaves.find(w.key);
      if (in_batch != leaves.end()) {
        // A second change in one batch: the first one is made whole, and this one follows it.
        JournalRecord& earlier = resolved[in_batch->second];
        if (earlier.patch) {
          earlier.value = splice_bytes(live_.at(w.key).value, earlier.head, earlier.tail, earlier.value);
          earlier.patch = false;
        }
        last = &earlier;
      } else if (auto it = live_.find(w.key); it != live_.end())
        last = &it->second;
      if (!last || last->removed) return Error{kStaleBase};
      auto cuts = utf16_cuts(last->value, w.base_units, w.head, w.tail);
      if (!cuts) return Error{cuts.error()};
      record.patch = true;
      record.head = cuts.value().first;
      record.tail = last->value.size() - cuts.value().second;
      if (in_batch != leaves.end()) {
        whole.value = splice_bytes(last->value, record.head, record.tail, w.value);
      } else {
        whole.patch = true;
        whole.head = record.head;
        whole.tail = record.tail;
        whole.value = w.value;
      }
    } else if (!removed) {
      whole.value = w.value;
    }
    const std::string encoded = encode_journal_record(record);
    if (options_.tear_key && *options_.tear_key == w.key && tear_at == std::string::npos)
      tear_at = bytes.size() + encoded.size() / 2;
    bytes += encoded;
    leaves[w.key] = resolved.size();
    resolved.push_back(std::move(whole));
  }
  if (tear_at != std::string::npos) {
    (void)write_all(file_.get(), bytes.data(), tear_at, size_, {});
    (void)sync_fd(file_.get(), {});
    ::raise(SIGKILL);
  }
  Status written = options_.capacity && size_ + bytes.size() > *options_.capacity
                       ? Status(Error{"the storage journal could not be written: No space left on device"})
                       : write_all(file_.get(), bytes.data(), bytes.size(), size_, options_.fault);
  if (written && !syncer_) written = sync_fd(file_.get(), options_.fault);
  if (!written) {
    // Whatever reached the file of this batch goes again, so that the next record follows the last
    // good one; a journal that cannot even be cut back takes no more records.
    if (::ftruncate(file_.get(), static_cast<off_t>(size_)) != 0 || !sync_fd(file_.get(), {})) broken_ = true;
    return written;
  }
  if (syncer_) syncer_->ask();
  size_ += bytes.size();
  seq_ = seq;
  for (auto& r : resolved) keep_live(std::move(r));
  // The batch is on disk whatever the compaction does.
  if (auto compacted = compact_if_stale(); !compacted) compaction_failure_ = compacted.error();
  return ok_status();
}

Status StorageJournal::clear() {
  if (::ftruncate(file_.get(), 0) != 0) {
    broken_ = true;
    return Error{errno_text("the storage journal could not be emptied")};
  }
  if (auto s = sync_fd(file_.get(), options_.fault); !s) return s;
  size_ = 0;
  replay_.clear();
  live_.clear();
  live_bytes_ = 0;
  return ok_status();
}

}  // namespace shell
