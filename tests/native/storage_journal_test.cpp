#include "framework/storage_journal.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace shell {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "journal-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

JournalRecord set_record(std::uint64_t seq, std::string key, std::string value) {
  return JournalRecord{seq, false, std::move(key), std::move(value)};
}
JournalRecord removal(std::uint64_t seq, std::string key) { return JournalRecord{seq, true, std::move(key), {}}; }

std::unique_ptr<StorageJournal> open_ok(const fs::path& dir) {
  auto journal = StorageJournal::open(dir);
  EXPECT_TRUE(journal) << (journal ? "" : journal.error());
  return journal ? std::move(journal.value()) : nullptr;
}

// Writes a, b, a again, removes b, writes c: the three records of the first run.
void write_first_run(const fs::path& dir) {
  auto j = open_ok(dir);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->set("a", "1"));
  ASSERT_TRUE(j->set("b", std::string(3000, 'x')));
  ASSERT_TRUE(j->set("a", "{\"scripts\":[\"ü\"]}"));
  ASSERT_TRUE(j->remove("b"));
  ASSERT_TRUE(j->set("c", ""));
}

TEST(StorageJournal, ReplaysTheLastWriteOfEachKeyInOrderWithRemovals) {
  TempDir dir;
  write_first_run(dir.path());
  const auto scanned = scan_journal(file_bytes(dir.path() / StorageJournal::kFileName)).records;
  ASSERT_EQ(scanned.size(), 5u);
  for (std::size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(scanned[i].seq, i + 1);

  auto j = open_ok(dir.path());
  const std::vector<JournalRecord> expected = {set_record(3, "a", "{\"scripts\":[\"ü\"]}"), removal(4, "b"),
                                               set_record(5, "c", "")};
  EXPECT_EQ(j->replay(), expected);
  // The next write follows the replayed ones.
  ASSERT_TRUE(j->set("d", "4"));
  j.reset();
  auto again = open_ok(dir.path());
  ASSERT_EQ(again->replay().size(), 4u);
  EXPECT_EQ(again->replay().back(), set_record(6, "d", "4"));
}

TEST(StorageJournal, CompactionKeepsOnlyWhatReplayNeeds) {
  TempDir dir;
  const auto path = dir.path() / StorageJournal::kFileName;
  {
    auto j = open_ok(dir.path());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(j->set("library", std::string(1000, static_cast<char>('a' + i % 26))));
    ASSERT_TRUE(j->set("settings", "{}"));
  }
  const auto before = fs::file_size(path);
  const auto first = open_ok(dir.path())->replay();
  const auto after = fs::file_size(path);
  EXPECT_LT(after * 20, before);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].key, "library");
  EXPECT_EQ(first[0].value, std::string(1000, static_cast<char>('a' + 49 % 26)));
  // A compacted journal compacts to itself.
  EXPECT_EQ(open_ok(dir.path())->replay(), first);
  EXPECT_EQ(fs::file_size(path), after);
}

TEST(StorageJournal, ALongRunCompactsItsSupersededRecords) {
  TempDir dir;
  JournalOptions options;
  options.compact_floor = 64 << 10;
  std::uint64_t largest = 0;
  {
    auto j = StorageJournal::open(dir.path(), options);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j.value()->set("settings", "{}"));
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(j.value()->set("library", std::to_string(i) + std::string(1000, 'l')));
      largest = std::max<std::uint64_t>(largest, fs::file_size(dir.path() / StorageJournal::kFileName));
    }
    ASSERT_TRUE(j.value()->remove("settings"));
  }
  EXPECT_LT(largest, (64u << 10) + 2000u);
  const std::vector<JournalRecord> expected = {set_record(301, "library", "299" + std::string(1000, 'l')),
                                               removal(302, "settings")};
  EXPECT_EQ(open_ok(dir.path())->replay(), expected);
}

TEST(StorageJournal, AChangeIsSplicedIntoTheLastValueByUtf16Lengths) {
  // "aé😀z": UTF-16 units a, é, two for the emoji, z (5 units; 1 + 2 + 4 + 1 bytes).
  const std::string base = "a\xc3\xa9\xf0\x9f\x98\x80z";
  struct Case {
    std::uint64_t units, head, tail;
    std::string middle;
    std::optional<std::string> out;  // none: refused as a stale base
  };
  const Case cases[] = {
      {5, 1, 1, "-", "a-z"},        {5, 0, 0, "new", "new"},
      {5, 5, 0, "!", base + "!"},   {5, 0, 5, "<", "<" + base},
      {5, 2, 1, "", "a\xc3\xa9z"},  {5, 4, 1, "\xe2\x82\xac", "a\xc3\xa9\xf0\x9f\x98\x80\xe2\x82\xacz"},
      {5, 3, 1, "x", std::nullopt},  // inside the emoji's pair
      {5, 1, 2, "x", std::nullopt},  // the end cut inside it
      {6, 1, 1, "x", std::nullopt},  // another length
      {5, 3, 3, "x", std::nullopt},  // the cuts overlap
  };
  for (const auto& c : cases) {
    auto got = splice_utf16(base, c.units, c.head, c.tail, c.middle);
    ASSERT_EQ(got.ok(), c.out.has_value()) << c.head << " " << c.tail;
    if (got)
      EXPECT_EQ(got.value(), *c.out);
    else
      EXPECT_EQ(got.error(), kStaleBase);
  }
}

// Cuts found in long runs of plain text and around the characters between them, each held to a
// count made one character at a time.
TEST(StorageJournal, CutsInLongPlainRunsMatchACharacterByCharacterCount) {
  const std::string base = std::string(21, 'a') + "\xc3\xa9" + std::string(17, 'b') + "\xf0\x9f\x98\x80" +
                           std::string(9, 'c') + "\xe2\x82\xac" + std::string(16, 'd');
  // Each UTF-16 unit's byte offset, none inside a character (nor between an emoji's two units).
  std::vector<std::optional<std::size_t>> at;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto c = static_cast<unsigned char>(base[i]);
    if ((c & 0xC0) == 0x80) continue;
    at.push_back(i);
    if (c >= 0xF0) at.push_back(std::nullopt);
  }
  at.push_back(base.size());
  const std::uint64_t units = at.size() - 1;
  for (std::uint64_t head = 0; head <= units; ++head) {
    for (std::uint64_t tail = 0; head + tail <= units; ++tail) {
      auto got = splice_utf16(base, units, head, tail, "|");
      const auto h = at[head], t = at[units - tail];
      ASSERT_EQ(got.ok(), h && t) << head << " " << tail;
      if (got) EXPECT_EQ(got.value(), base.substr(0, *h) + "|" + base.substr(*t)) << head << " " << tail;
    }
  }
  EXPECT_FALSE(splice_utf16(base, units + 1, 0, 0, ""));
  EXPECT_FALSE(splice_utf16(base, units - 1, 0, 0, ""));
}

// Changes of a value the journal holds, one after another in one batch and across batches.
TEST(StorageJournal, ChangesOfAHeldValueFollowEachOther) {
  TempDir dir;
  using Op = JournalWrite::Op;
  {
    auto j = open_ok(dir.path());
    ASSERT_TRUE(j->set("p", std::string(3000, 'x')));
    ASSERT_TRUE(j->write({{Op::kPatch, "p", "AB", 3000, 10, 2980},    // 10 x, AB, 2980 x
                          {Op::kPatch, "p", "C", 2992, 11, 2980}}));  // 10 x, A, C, 2980 x
    EXPECT_EQ(j->value("p"), std::string(10, 'x') + "AC" + std::string(2980, 'x'));
    // A stale change after a good one in the same batch keeps neither.
    EXPECT_FALSE(j->write({{Op::kPatch, "p", "D", 2992, 0, 2992}, {Op::kPatch, "p", "E", 2992, 0, 0}}));
    EXPECT_EQ(j->value("p"), std::string(10, 'x') + "AC" + std::string(2980, 'x'));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(j->patch("p", 2992 + i, 0, 2992 + i, "y"));
    EXPECT_EQ(j->value("p"), std::string(40, 'y') + std::string(10, 'x') + "AC" + std::string(2980, 'x'));
  }
  auto j = open_ok(dir.path());
  ASSERT_EQ(j->replay().size(), 1u);
  EXPECT_EQ(j->replay()[0].value, std::string(40, 'y') + std::string(10, 'x') + "AC" + std::string(2980, 'x'));
}

TEST(StorageJournal, APatchIsJournaledAsTheWholeNewValue) {
  TempDir dir;
  {
    auto j = open_ok(dir.path());
    EXPECT_EQ(j->patch("library", 3, 0, 0, "x").error(), kStaleBase);
    ASSERT_TRUE(j->set("library", "[1,2,3]"));
    ASSERT_TRUE(j->patch("library", 7, 3, 3, "9"));
    ASSERT_TRUE(j->patch("library", 7, 7, 0, ""));
    EXPECT_EQ(j->patch("library", 99, 0, 0, "x").error(), kStaleBase);
    ASSERT_TRUE(j->remove("library"));
    EXPECT_EQ(j->patch("library", 0, 0, 0, "x").error(), kStaleBase);
    ASSERT_TRUE(j->set("other", "abc"));
  }
  // On disk the changes are patches of a few bytes; replay resolves them.
  const auto records = scan_journal(file_bytes(dir.path() / StorageJournal::kFileName)).records;
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1], (JournalRecord{2, false, "library", "9", true, 3, 3}));
  EXPECT_EQ(records[2], (JournalRecord{3, false, "library", "", true, 7, 0}));
  const std::vector<JournalRecord> expected = {removal(4, "library"), set_record(5, "other", "abc")};
  EXPECT_EQ(compact_journal(records), expected);
  // A patch of a key with no value ends the journal there, as a damaged record does.
  std::string bytes = encode_journal_record(set_record(1, "a", "abc")) +
                      encode_journal_record(JournalRecord{2, false, "a", "X", true, 1, 1}) +
                      encode_journal_record(JournalRecord{3, false, "b", "X", true, 0, 0}) +
                      encode_journal_record(set_record(4, "c", "kept?"));
  const auto scan = scan_journal(bytes);
  EXPECT_EQ(compact_journal(scan.records), std::vector<JournalRecord>{set_record(2, "a", "aXc")});
  // A patch that cuts past the value's end likewise.
  bytes = encode_journal_record(set_record(1, "a", "abc")) +
          encode_journal_record(JournalRecord{2, false, "a", "X", true, 2, 2});
  EXPECT_EQ(scan_journal(bytes).records.size(), 1u);
}

TEST(StorageJournal, PatchesReplayAsWholeValuesAfterARestart) {
  TempDir dir;
  const std::string library(100000, 'l');
  {
    auto j = open_ok(dir.path());
    ASSERT_TRUE(j->set("library", library));
    // Each change inserts one character after the ones before it.
    for (std::uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(j->patch("library", 100000 + i, 500 + i, 100000 - 500, "é"));
  }
  EXPECT_LT(fs::file_size(dir.path() / StorageJournal::kFileName), 110000u);
  std::string expected = library.substr(0, 500);
  for (int i = 0; i < 50; ++i) expected += "é";
  expected += library.substr(500);
  auto j = open_ok(dir.path());
  ASSERT_EQ(j->replay().size(), 1u);
  EXPECT_EQ(j->replay()[0].value, expected);
}

TEST(StorageJournal, ATornTailIsDroppedAndTheRestReplays) {
  const std::vector<JournalRecord> records = {set_record(1, "a", "one"), set_record(2, "b", "two"),
                                              set_record(3, "c", std::string(500, 'z'))};
  std::string good;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) good += encode_journal_record(records[i]);
  const std::string last = encode_journal_record(records.back());
  // Cut the last record anywhere: after its first byte, inside its header, in its value, before
  // the last byte of its checksum.
  for (std::size_t keep : {std::size_t{1}, std::size_t{10}, last.size() / 2, last.size() - 1}) {
    TempDir dir;
    put_bytes(dir.path() / StorageJournal::kFileName, good + last.substr(0, keep));
    {
      auto j = open_ok(dir.path());
      EXPECT_EQ(j->replay(), std::vector<JournalRecord>(records.begin(), records.end() - 1)) << keep;
      ASSERT_TRUE(j->set("d", "after"));
    }
    // What was appended after the torn tail is found again.
    auto j = open_ok(dir.path());
    ASSERT_EQ(j->replay().size(), 3u) << keep;
    EXPECT_EQ(j->replay().back(), set_record(3, "d", "after")) << keep;
  }
}

TEST(StorageJournal, ABadRecordEndsTheJournalThere) {
  const std::vector<JournalRecord> records = {set_record(1, "a", "one"), set_record(2, "b", "two"),
                                              set_record(3, "c", "three")};
  std::vector<std::string> parts;
  for (const auto& r : records) parts.push_back(encode_journal_record(r));
  struct Case {
    const char* what;
    std::size_t offset;  // in the second record
  };
  const Case cases[] = {{"magic", 0},         {"sequence", 4}, {"operation", 12}, {"key length", 13},
                        {"value length", 17}, {"key", 21},     {"value", 22},     {"checksum", parts[1].size() - 1}};
  for (const auto& c : cases) {
    std::string damaged = parts[1];
    damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x41);
    const auto scan = scan_journal(parts[0] + damaged + parts[2]);
    EXPECT_EQ(scan.records, std::vector<JournalRecord>{records[0]}) << c.what;
    EXPECT_EQ(scan.good_bytes, parts[0].size()) << c.what;
  }
  // A record whose sequence number does not follow (a copy of an earlier one) ends it as well.
  EXPECT_EQ(scan_journal(parts[0] + parts[1] + parts[0] + parts[2]).records.size(), 2u);
}

// Records larger than page storage holds (here 1000 UTF-16 units) are left out and reading goes on;
// one too large to be anything else is not even read: its damaged value does not end the journal.
TEST(StorageJournal, RecordsLargerThanPageStorageAreLeftOut) {
  TempDir dir;
  std::string chinese;
  for (int i = 0; i < 900; ++i) chinese += "\u4e2d";  // 2700 bytes, 900 units: within the limit
  JournalRecord widened{5, false, "cjk", std::string(200, 'z'), true, 0, chinese.size()};  // 1100 units
  const std::vector<JournalRecord> records = {
      set_record(1, "a", "one"),
      set_record(2, "big", std::string(4000, 'x')),   // over three bytes a unit: unread
      set_record(3, "wide", std::string(1200, 'y')),  // within three bytes a unit, over in units
      set_record(4, "cjk", chinese),
      widened,  // a patch that would leave more than the limit
      set_record(6, "c", "three"),
  };
  std::string bytes;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string one = encode_journal_record(records[i]);
    if (i == 1) one[500] = 'X';  // fails its checksum, if it were read
    sizes.push_back(one.size());
    bytes += one;
  }
  put_bytes(dir.path() / StorageJournal::kFileName, bytes);
  JournalOptions options;
  options.unit_limit = 1000;
  {
    auto j = StorageJournal::open(dir.path(), options);
    ASSERT_TRUE(j) << j.error();
    const std::vector<JournalRecord> kept = {records[0], records[3], records[5]};
    EXPECT_EQ(j.value()->replay(), kept);
    const std::vector<OversizedRecord> left = {{2, "big", sizes[1]}, {3, "wide", sizes[2]}, {5, "cjk", sizes[4]}};
    EXPECT_EQ(j.value()->oversized(), left);
    EXPECT_EQ(scan_journal(bytes, 1000).oversized, left);
    ASSERT_TRUE(j.value()->set("d", "after"));
  }
  // Compacted without them; what follows them follows in sequence.
  auto j = StorageJournal::open(dir.path(), options);
  ASSERT_TRUE(j);
  EXPECT_TRUE(j.value()->oversized().empty());
  ASSERT_EQ(j.value()->replay().size(), 4u);
  EXPECT_EQ(j.value()->replay().back(), set_record(7, "d", "after"));
}

TEST(StorageJournal, ClearingLeavesNothingToReplay) {
  TempDir dir;
  write_first_run(dir.path());
  {
    auto j = open_ok(dir.path());
    EXPECT_FALSE(j->replay().empty());
    ASSERT_TRUE(j->set("e", "5"));
    ASSERT_TRUE(j->clear());
    EXPECT_TRUE(j->replay().empty());
  }
  EXPECT_TRUE(open_ok(dir.path())->replay().empty());
  EXPECT_EQ(fs::file_size(dir.path() / StorageJournal::kFileName), 0u);
}

TEST(StorageJournal, ASecondInstanceGetsNoJournal) {
  TempDir dir;
  auto first = open_ok(dir.path());
  auto second = StorageJournal::open(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another instance of the program is using this data folder");
  ASSERT_TRUE(first->set("a", "1"));
  first.reset();
  auto third = open_ok(dir.path());
  EXPECT_EQ(third->replay().size(), 1u);
}

TEST(StorageJournal, AKillInTheMiddleOfAnAppendLosesOnlyThatWrite) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    JournalOptions options;
    options.tear_key = "library";
    auto j = StorageJournal::open(dir.path(), options);
    if (!j || !j.value()->set("settings", "{}") || !j.value()->set("library", std::string(5000, 'l'))) ::_exit(1);
    ::_exit(0);  // not reached: the torn append kills the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_GT(fs::file_size(dir.path() / StorageJournal::kFileName), 2500u);
  auto j = open_ok(dir.path());
  EXPECT_EQ(j->replay(), std::vector<JournalRecord>{set_record(1, "settings", "{}")});
}

// The full-disk case runs in a child with its own mount namespace, where a 64 KiB tmpfs is the
// journal's folder. Its exit code says what happened: 0 as expected, 77 not permitted here.
int full_disk_child(const fs::path& mount_point) {
  if (::unshare(CLONE_NEWNS) != 0) return 77;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
  int saved = 0;
  std::string refusal;
  {
    auto j = StorageJournal::open(mount_point);
    if (!j) return 2;
    const std::string value(10000, 'v');
    for (int i = 0; i < 20; ++i) {
      auto s = j.value()->set("k" + std::to_string(i), value);
      if (!s) {
        refusal = s.error();
        break;
      }
      ++saved;
    }
    if (refusal.find("could not be written") == std::string::npos) return 3;
    // Room freed by the cut-back is used again by a smaller write.
    if (!j.value()->set("small", "1")) return 4;
  }
  auto j = StorageJournal::open(mount_point);
  if (!j) return 5;
  const auto& replay = j.value()->replay();
  if (saved < 1 || replay.size() != static_cast<std::size_t>(saved) + 1) return 6;
  if (replay.back().key != "small") return 7;
  return 0;
}

TEST(StorageJournal, AFullDiskIsReportedAndLeavesTheJournalReadable) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(full_disk_child(dir.path()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "a private mount namespace with a tmpfs is not permitted here (it needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the full-disk child failed at step " << WEXITSTATUS(status);
}

TEST(StorageJournal, ABatchIsOneAppendThatLeavesEveryWriteInOrder) {
  TempDir dir;
  const std::string big(5000, 'y');
  {
    auto j = open_ok(dir.path());
    ASSERT_TRUE(j->set("p", big));
    const auto before = fs::file_size(dir.path() / StorageJournal::kFileName);
    using Op = JournalWrite::Op;
    ASSERT_TRUE(j->write({{Op::kSet, "a", "1"},
                          {Op::kPatch, "p", "ZZ", 5000, 10, 4990},  // a change of the last value
                          {Op::kSet, "a", "2"},
                          {Op::kSet, "gone", "x"},
                          {Op::kRemove, "gone"},
                          {Op::kSet, "n", "new"},
                          {Op::kPatch, "n", "o", 3, 1, 1}}));  // a change of a value set in the batch
    EXPECT_GT(fs::file_size(dir.path() / StorageJournal::kFileName), before);
    EXPECT_EQ(j->value("a"), "2");
    EXPECT_EQ(j->value("n"), "now");
    EXPECT_EQ(j->value("gone"), std::nullopt);
    EXPECT_EQ(j->keys(), (std::vector<std::string>{"a", "n", "p"}));
  }
  auto j = open_ok(dir.path());
  std::map<std::string, std::string> replayed;
  for (const auto& r : j->replay())
    if (!r.removed) replayed[r.key] = r.value;
  EXPECT_EQ(replayed["p"], std::string(10, 'y') + "ZZ" + std::string(4990, 'y'));
  EXPECT_EQ(replayed["a"], "2");
  EXPECT_EQ(replayed["n"], "now");
  EXPECT_EQ(replayed.count("gone"), 0u);
}

TEST(StorageJournal, ABatchWithAStalePatchKeepsNothingOfIt) {
  TempDir dir;
  auto j = open_ok(dir.path());
  ASSERT_TRUE(j->set("a", "old"));
  const auto size = fs::file_size(dir.path() / StorageJournal::kFileName);
  using Op = JournalWrite::Op;
  auto refused = j->write({{Op::kSet, "a", "new"}, {Op::kPatch, "missing", "x", 3, 1, 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStaleBase);
  EXPECT_EQ(fs::file_size(dir.path() / StorageJournal::kFileName), size);
  EXPECT_EQ(j->value("a"), "old");
}

// The page store: a file of its own beside the journal, values larger than page storage holds,
// kept from run to run and not copied at every start.
TEST(StorageJournal, AStoreKeepsLargeValuesAcrossRunsWithoutRewritingItself) {
  TempDir dir;
  JournalOptions options;
  options.file_name = "page.store";
  options.compact_at_open = false;
  options.unit_limit = std::numeric_limits<std::uint64_t>::max();
  const std::string large(kPageStorageUnits + 10, 'L');
  {
    auto journal = open_ok(dir.path());
    auto store = StorageJournal::open(dir.path(), options);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store.value()->set("kv_library", large));
    ASSERT_TRUE(store.value()->set("small", "1"));
    ASSERT_TRUE(journal->clear());
  }
  const auto path = dir.path() / "page.store";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto store = StorageJournal::open(dir.path(), options);
  ASSERT_TRUE(store) << store.error();
  store.value()->forget_replay();
  EXPECT_EQ(store.value()->value("kv_library"), large);
  EXPECT_EQ(store.value()->value("small"), "1");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_TRUE(store.value()->replay().empty());
}

// The value of "library" in write number `i` of the runs below: long enough that a few hundred of
// them pass the compaction floor.
std::string library_value(int i) { return std::to_string(i) + ":" + std::string(1000, 'l'); }

// The number in a library value (-1 for none).
int library_number(const std::vector<JournalRecord>& replay) {
  for (const auto& r : replay)
    if (r.key == "library" && !r.removed) return std::stoi(r.value.substr(0, r.value.find(':')));
  return -1;
}

// A compaction while running renames its copy over the journal and then syncs the folder. When that
// sync fails, the copy has the name already: appends must go there, and none may count as saved
// until the folder is synced (a crash could still find the old file under the name).
TEST(StorageJournal, AFolderSyncFailingAfterACompactionsRenameLosesNoSavedWrite) {
  struct Case {
    const char* what;
    int failures;            // folder syncs that fail after the first rename
    bool later_copies_fail;  // no later compaction's copy takes the name
  };
  for (const Case c : {Case{"once", 1, false}, Case{"every time", 1000000, false},
                       Case{"once, and no later copy takes the name", 1, true}}) {
    TempDir dir;
    int saved = -1;
    int refused = 0;
    std::optional<std::string> reported;
    {
      int renames = 0;
      int failures = c.failures;
      JournalOptions options;
      options.compact_floor = 16 << 10;
      options.fault = [&](JournalStep step) {
        if (step == JournalStep::kRename) return ++renames > 1 && c.later_copies_fail;
        return step == JournalStep::kFolderSync && renames > 0 && failures-- > 0;
      };
      auto j = StorageJournal::open(dir.path(), options);
      ASSERT_TRUE(j) << j.error();
      ASSERT_TRUE(j.value()->set("settings", "{}"));
      for (int i = 0; i < 60; ++i) {
        if (j.value()->set("library", library_value(i)))
          saved = i;
        else
          ++refused;
        if (auto failure = j.value()->take_compaction_failure(); failure && !reported) reported = failure;
      }
      ASSERT_GT(renames, 0) << c.what;
    }
    ASSERT_TRUE(reported) << c.what;
    EXPECT_NE(reported->find("folder could not be synced"), std::string::npos) << *reported;
    // Once: the next append syncs the folder and goes on. Every time: nothing more counts as saved.
    EXPECT_EQ(refused, c.failures == 1 ? 0 : 60 - saved - 1) << c.what;
    EXPECT_GE(saved, 0) << c.what;
    auto j = open_ok(dir.path());
    EXPECT_EQ(library_number(j->replay()), saved) << c.what;
    EXPECT_EQ(j->replay().front(), set_record(1, "settings", "{}")) << c.what;
  }
}

// The same at a start: a compacted copy that took the name is the journal, even when the folder's
// first sync failed; nothing is cut from it, and what is appended after it is found again.
TEST(StorageJournal, AStartWhoseCompactionCouldNotSyncTheFolderKeepsTheCopy) {
  TempDir dir;
  {
    auto j = open_ok(dir.path());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(j->set("library", library_value(i)));
  }
  bool renamed = false;
  int failures = 1;
  JournalOptions options;
  options.fault = [&](JournalStep step) {
    if (step == JournalStep::kRename) renamed = true;
    return step == JournalStep::kFolderSync && renamed && failures-- > 0;
  };
  {
    auto j = StorageJournal::open(dir.path(), options);
    ASSERT_TRUE(renamed);
    // The start retried the folder's sync; had that failed too, it would have refused to start.
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(library_number(j.value()->replay()), 39);
    ASSERT_TRUE(j.value()->set("after", "kept"));
  }
  auto j = open_ok(dir.path());
  EXPECT_EQ(library_number(j->replay()), 39);
  EXPECT_EQ(j->value("after"), "kept");
}

// What a forked child reported through its pipe, and how it ended (its wait status).
struct ChildReport {
  std::string bytes;
  int status = 0;
};

// Runs `body` in a forked child, which writes its reports to the descriptor it is given and ends by
// itself (`_exit`) or is killed; returns once it has ended. A child that could not be started counts
// as one that exited with 255.
ChildReport run_in_child(const std::function<void(int report_fd)>& body) {
  constexpr int kNotStarted = 255 << 8;
  ChildReport out;
  int fds[2];
  if (::pipe(fds) != 0) return {"", kNotStarted};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {"", kNotStarted};
  }
  if (child == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(99);  // the body ends the child itself
  }
  ::close(fds[1]);
  char byte = 0;
  while (::read(fds[0], &byte, 1) == 1) out.bytes += byte;
  ::close(fds[0]);
  if (::waitpid(child, &out.status, 0) != child) out.status = kNotStarted;
  return out;
}

// A process killed at any step of a compaction, while running or at a start, leaves a journal that
// replays every write it reported saved, and replays the same again at every later start.
TEST(StorageJournal, AKillAtAnyStepOfACompactionLosesNoSavedWrite) {
  struct Case {
    const char* what;
    bool at_start;
    JournalStep step;
    int occurrence;  // of the step within one write (or within the start)
  };
  // A write that compacts first appends (a write and a sync), then writes its copy, syncs it,
  // renames it and syncs the folder; a start does the same without the append.
  const Case cases[] = {
      {"running: copy written", false, JournalStep::kSync, 2},
      {"running: copy synced", false, JournalStep::kRename, 1},
      {"running: renamed", false, JournalStep::kFolderSync, 1},
      {"start: copy written", true, JournalStep::kSync, 1},
      {"start: copy synced", true, JournalStep::kRename, 1},
      {"start: renamed", true, JournalStep::kFolderSync, 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.at_start) {
      auto j = open_ok(dir.path());
      ASSERT_TRUE(j->set("settings", "{}"));
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(j->set("library", library_value(i)));
    }
    const ChildReport run = run_in_child([&](int report) {
      bool armed = c.at_start;
      int seen = 0;
      JournalOptions options;
      options.compact_floor = 16 << 10;
      options.fault = [&](JournalStep step) {
        if (armed && step == c.step && ++seen == c.occurrence) ::raise(SIGKILL);
        return false;
      };
      auto j = StorageJournal::open(dir.path(), options);
      if (!j) ::_exit(1);
      if (c.at_start) ::_exit(2);  // not reached: the start's compaction was killed
      if (!j.value()->set("settings", "{}")) ::_exit(3);
      armed = true;
      for (int i = 0; i < 60; ++i) {
        seen = 0;
        if (!j.value()->set("library", library_value(i))) ::_exit(4);
        const char saved = static_cast<char>(i);
        if (::write(report, &saved, 1) != 1) ::_exit(5);
      }
      ::_exit(6);  // not reached: a compaction comes first
    });
    const int reported = run.bytes.empty() ? -1 : run.bytes.back();
    ASSERT_TRUE(WIFSIGNALED(run.status)) << c.what << ": exited with " << WEXITSTATUS(run.status);
    const auto first = open_ok(dir.path())->replay();
    const int found = library_number(first);
    if (c.at_start) {
      EXPECT_EQ(found, 39) << c.what;
    } else {
      // The write in flight was appended and synced before its compaction began.
      EXPECT_EQ(found, reported + 1) << c.what;
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().key, "settings") << c.what;
    EXPECT_EQ(open_ok(dir.path())->replay(), first) << c.what;
  }
}

// With the sync behind the write, an append is answered once it is in the system's cache: the sync
// may fail (here every sync fails) and the write still survives the process being killed; the
// failure refuses the next append.
TEST(StorageJournal, AWriteAnsweredBeforeItsSyncSurvivesAKillAndAFailedSyncRefusesTheNext) {
  TempDir dir;
  const ChildReport run = run_in_child([&](int report) {
    std::atomic<bool> sync_failed = false;
    JournalOptions options;
    options.sync_behind = true;
    options.fault = [&](JournalStep step) {
      if (step != JournalStep::kSync) return false;
      sync_failed = true;
      return true;
    };
    auto j = StorageJournal::open(dir.path(), options);
    if (!j) ::_exit(1);
    if (!j.value()->set("settings", "{\"size\":3}")) ::_exit(2);
    while (!sync_failed) std::this_thread::yield();
    // The failure is kept a moment after the sync returns: appends are answered until then.
    Status refused = ok_status();
    for (int tries = 0; refused && tries < 1000000; ++tries) refused = j.value()->set("later", "x");
    if (refused || refused.error().find("could not be synced") == std::string::npos) ::_exit(3);
    if (::write(report, "k", 1) != 1) ::_exit(4);
    ::raise(SIGKILL);
  });
  ASSERT_EQ(run.bytes, "k") << "the child exited with " << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1);
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto j = open_ok(dir.path());
  ASSERT_FALSE(j->replay().empty());
  EXPECT_EQ(j->replay().front(), set_record(1, "settings", "{\"size\":3}"));
}

}  // namespace
}  // namespace shell
