// The durable journal under the pages' local storage. The web view writes local storage to disk
// seconds after a write returns, so a crash in between would lose what the page was told was saved.
// Every write that local storage takes is therefore also appended here, and on disk, before the
// page hears that it succeeded; the next start replays what local storage may have missed.
//
// The file is a run of records, each one on its own verifiable:
//   "SVJ1" | seq u64 | op u8 (1 set, 2 remove, 3 patch) | key length u32 | value length u32 | key
//   | value (a patch: head u64 | tail u64 | new middle) | BLAKE2b-128 of everything before it
//                                                                              (integers little-endian)
// Reading stops at the first record that is incomplete, fails its checksum, does not follow its
// predecessor's sequence number or patches what is not there: a torn or damaged tail is dropped, and
// everything before it counts. A record larger than page storage can hold never came from a write
// that local storage kept: it is left out (one too large to be anything else without being read),
// and reading goes on after it.
//
// One process at a time: the folder's lock file is held for the journal's life (a second instance
// gets an error and writes nothing, so records never interleave).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "framework/unique_fd.h"

namespace shell {

struct JournalRecord {
  std::uint64_t seq = 0;
  bool removed = false;
  std::string key;
  std::string value;  // empty for a removal; for a patch, the new text between the kept ends
  // A patch: the key's previous value with its first `head` and last `tail` bytes kept around
  // `value`. Written for a large value changed in one place; replay and compaction resolve it.
  bool patch = false;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  bool operator==(const JournalRecord&) const = default;
};

// The bytes of one record.
std::string encode_journal_record(const JournalRecord& record);

// What the web view's local storage holds for one origin, in UTF-16 code units of keys and values
// (10 MiB at two bytes a unit). No key and value a page wrote and local storage kept is longer.
inline constexpr std::uint64_t kPageStorageUnits = std::uint64_t{5} << 20;

// A record left out for being larger than page storage holds: its key (the start of a long one)
// and its size in the journal.
struct OversizedRecord {
  std::uint64_t seq = 0;
  std::string key;
  std::uint64_t bytes = 0;
  bool operator==(const OversizedRecord&) const = default;
};

// The records of a journal's bytes up to the first bad one, and the length of that good prefix;
// records over `unit_limit` (key and whole value, in UTF-16 code units) are left out.
struct JournalScan {
  std::vector<JournalRecord> records;
  std::size_t good_bytes = 0;
  std::vector<OversizedRecord> oversized;
};
JournalScan scan_journal(const std::string& bytes, std::uint64_t unit_limit = kPageStorageUnits);

// The last record of each key, in the order of their sequence numbers, patches resolved into whole
// values: what replaying all of them would leave. Removals stay: local storage may still hold the
// removed value.
std::vector<JournalRecord> compact_journal(const std::vector<JournalRecord>& records);

// The text `base` (UTF-8, `base_units` UTF-16 code units long) with its UTF-16 units from `head` to
// `base_units - tail` replaced by `middle`: how a page sends a large value of which it changed a
// little. An error when `base` is not that long or a cut falls inside a character.
inline constexpr const char* kStaleBase = "the journal holds another value for this key";
Result<std::string> splice_utf16(const std::string& base, std::uint64_t base_units, std::uint64_t head,
                                 std::uint64_t tail, const std::string& middle);

// The journal's steps on disk, named for tests that make one of them fail or stop the process there.
enum class JournalStep {
  kWrite,       // bytes written to the journal or to a compacted copy
  kSync,        // a file's data synced
  kRename,      // a compacted copy put in the journal's place
  kFolderSync,  // the folder synced, so that a rename is on disk
};

struct JournalOptions {
  // Test-only fault point: the first append to this key writes half of its record, syncs it and
  // kills the process, as a crash in the middle of an append would.
  std::optional<std::string> tear_key;
  // Test-only fault point, asked before each step: true makes the step fail as the system would
  // (EIO). It may also end the process there, as a crash would.
  std::function<bool(JournalStep)> fault;
  // Test-only fault point: an append that would make the file longer than this fails as on a full
  // disk.
  std::optional<std::uint64_t> capacity;
  // A journal past this size that is mostly superseded records is compacted while it runs.
  std::uint64_t compact_floor = std::uint64_t{8} << 20;
  // Records longer than this (UTF-16 code units of key and value) are left out when it is read.
  std::uint64_t unit_limit = kPageStorageUnits;
  // The file in the folder; its lock file is this name with ".lock" added.
  std::string file_name = "storage.journal";
  // Whether an append's sync runs on a thread of its own, after the append is answered. A write
  // that returned is in the system's cache, so it survives the process being killed, and reaches
  // the disk a moment later; a failed sync refuses every later append. Without, every append waits
  // for its sync (and survives a power loss as soon as it is answered).
  bool sync_behind = false;
  // Whether opening rewrites the file compacted. Without, only a damaged tail is cut off and a file
  // that is mostly superseded records is rewritten: a store that outlives its runs is not copied at
  // every start.
  bool compact_at_open = true;
};

// One write of a batch: a value set, a key removed, or a change of the key's last value (see
// splice_utf16; kStaleBase when there is no such value).
struct JournalWrite {
  enum class Op { kSet, kRemove, kPatch };
  Op op = Op::kSet;
  std::string key;
  std::string value;  // a patch: the new middle
  std::uint64_t base_units = 0;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
};

class StorageJournal {
 public:
  static constexpr const char* kFileName = "storage.journal";
  static constexpr const char* kLockName = "storage.journal.lock";
  static constexpr const char* kLockSuffix = ".lock";

  // Opens the journal in `dir` (created if missing): takes the folder's lock, reads what an earlier
  // run left, and writes it back compacted (without a damaged tail) before anything is appended.
  static Result<std::unique_ptr<StorageJournal>> open(const std::filesystem::path& dir, JournalOptions options = {});

  // What an earlier run left, compacted: the writes local storage may not have on disk.
  const std::vector<JournalRecord>& replay() const { return replay_; }
  // The records of an earlier run left out for being larger than page storage holds.
  const std::vector<OversizedRecord>& oversized() const { return oversized_; }

  // Appends one write and syncs it to disk; an error when it is not surely there (then nothing of
  // it stays in the file). After a failure that could not be undone, every later append fails.
  // Once most of the file is superseded records, it is rewritten with the last record of each key.
  Status set(const std::string& key, const std::string& value);
  Status remove(const std::string& key);
  // A write given as a change of the key's last journaled value (see splice_utf16); kStaleBase when
  // the journal holds no such value.
  Status patch(const std::string& key, std::uint64_t base_units, std::uint64_t head, std::uint64_t tail,
               const std::string& middle);

  // Appends every write of `writes` at once: one write to the file and one sync. Either all of them
  // are on disk, or (with an error) none stays in the file.
  Status write(const std::vector<JournalWrite>& writes);

  // The value the records leave for `key`, if any; and every key that has one.
  std::optional<std::string> value(const std::string& key) const;
  std::vector<std::string> keys() const;
  // Drops the copy of what an earlier run left (a store that serves values from value()).
  void forget_replay();

  // Local storage has reached the disk (the web view closed normally): nothing needs replaying.
  Status clear();

  // Why the last compaction while running failed, if it did (the journal went on in the file that
  // holds every record). Read once: the text is cleared.
  std::optional<std::string> take_compaction_failure();

  ~StorageJournal();
  StorageJournal(const StorageJournal&) = delete;
  StorageJournal& operator=(const StorageJournal&) = delete;

 private:
  StorageJournal(std::filesystem::path dir, UniqueFd lock, UniqueFd file, std::uint64_t size, std::uint64_t seq,
                 std::vector<JournalRecord> replay, std::vector<OversizedRecord> oversized, JournalOptions options);
  void keep_live(JournalRecord record);
  Status compact_if_stale();
  Status sync_folder();
  class Syncer;

  std::filesystem::path dir_;
  UniqueFd lock_;
  UniqueFd file_;
  std::uint64_t size_ = 0;
  std::uint64_t seq_ = 0;
  bool broken_ = false;
  // A compaction's rename whose folder sync failed: a crash might still find the old file under the
  // name, so no append counts until the folder is synced.
  bool folder_unsynced_ = false;
  std::optional<std::string> compaction_failure_;
  std::unique_ptr<Syncer> syncer_;  // with sync_behind only
  std::vector<JournalRecord> replay_;
  std::vector<OversizedRecord> oversized_;
  // The last record of each key, and their size in the file: what a compaction keeps.
  std::map<std::string, JournalRecord> live_;
  std::uint64_t live_bytes_ = 0;
  JournalOptions options_;
};

}  // namespace shell
