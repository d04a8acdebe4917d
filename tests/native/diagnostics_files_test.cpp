/*
 * Checks how log files grow, where they live and when they are deleted. Appending creates the
 * folder and moves a full file to a single older generation ending in .1. The log folder is worked
 * out from the environment or, failing that, from the account's home. Pruning judges the log files
 * by their age against the config's clock. The tests use real files in temporary folders, with
 * sizes and modification times set right at the limits.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "diagnostics_test_support.h"
#include "main/diagnostics/log_files.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::at_seconds;
using testing::fixed_config;
using testing::kNow;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One call adds one line feed at the end and leaves those inside the text alone, so the second
// call produces two lines in the file.
TEST(AppendLogLine, CreatesTheFolderAndAppendsLines) {
  TempDir dir;
  auto folder = dir.path() / "a" / "b";
  ASSERT_TRUE(append_log_line(folder, "probe.log", "first").ok());
  ASSERT_TRUE(append_log_line(folder, "probe.log", "second\nwith a line feed").ok());
  EXPECT_EQ(read_file(folder / "probe.log"), "first\nsecond\nwith a line feed\n");
  EXPECT_FALSE(fs::exists(folder / "probe.log.1"));
}

// Both sizes are in bytes, and `line` does not count the line feed that is added when the line is
// written.
struct RotationCase {
  const char* name;
  std::size_t existing;
  std::size_t line;
  bool rotates;
};

// A failing row prints as its name, not as the row's bytes.
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class RotationTest : public ::testing::TestWithParam<RotationCase> {};

// An older generation is already there in all rows. When the file rotates, its former content
// replaces that generation, so the oldest text is lost, and the new line starts a fresh file.
// Otherwise the older generation stays as it was and the current file grows up to the limit at
// most.
TEST_P(RotationTest, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  TempDir dir;
  const auto& c = GetParam();
  std::string old_content(c.existing, 'x');
  write_file(dir.path() / "diagnostics.jsonl", old_content);
  write_file(dir.path() / "diagnostics.jsonl.1", "older generation\n");
  std::string line(c.line, 'y');
  ASSERT_TRUE(append_log_line(dir.path(), "diagnostics.jsonl", line).ok());
  if (c.rotates) {
    EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl.1"), old_content);
    EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"), line + "\n");
  } else {
    EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl.1"), "older generation\n");
    EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"), old_content + line + "\n");
    EXPECT_LE(fs::file_size(dir.path() / "diagnostics.jsonl"), kLogFileLimitBytes);
  }
}

// The added line feed decides the first two rows: 262100 + 43 + 1 is 262144, which just fits,
// while 262100 + 44 + 1 is 262145 and rotates. A file already at 262144 bytes rotates even for a
// single character.
INSTANTIATE_TEST_SUITE_P(Boundary, RotationTest,
                         ::testing::Values(RotationCase{"fills_exactly", 262100, 43, false},
                                           RotationCase{"one_byte_over", 262100, 44, true},
                                           RotationCase{"small_file", 10, 100, false},
                                           RotationCase{"full_file", 262144, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 262140 + 5 + 1 is 262146, two bytes over the limit. The older generation takes its name from the
// file being written, so the two logs never push out each other's history.
TEST(AppendLogLine, RotatesTheProbeLogToItsOwnGeneration) {
  TempDir dir;
  write_file(dir.path() / "probe.log", std::string(262140, 'p'));
  ASSERT_TRUE(append_log_line(dir.path(), "probe.log", "12345").ok());
  EXPECT_EQ(fs::file_size(dir.path() / "probe.log.1"), 262140u);
  EXPECT_EQ(read_file(dir.path() / "probe.log"), "12345\n");
  EXPECT_FALSE(fs::exists(dir.path() / "diagnostics.jsonl.1"));
}

// The file is full, so this line needs a rotation first, and a folder with content blocks the
// older generation's name. The append must then fail and leave the file as it was, instead of
// growing it past the limit or losing its text.
TEST(AppendLogLine, FailedRenameWritesNothing) {
  TempDir dir;
  std::string old_content(262144, 'x');
  write_file(dir.path() / "diagnostics.jsonl", old_content);
  fs::create_directories(dir.path() / "diagnostics.jsonl.1" / "occupied");  // a rename cannot replace it
  auto status = append_log_line(dir.path(), "diagnostics.jsonl", "line");
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().empty());
  EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"), old_content);
}

// The parent is a regular file, so the folder cannot be made, and the caller gets the system's own
// message for that.
TEST(AppendLogLine, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  auto status = append_log_line(dir.path() / "file" / "logs", "probe.log", "line");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), std::make_error_code(std::errc::not_a_directory).message());
}

// Parts of a second are cut off, not rounded, so 1999 milliseconds give "1". Before 1970 the two
// functions differ: the text form is empty even one millisecond early, while the number form gives
// 0.
TEST(UnixSecondsText, WholeSecondsAndEmptyBefore1970) {
  using std::chrono::milliseconds;
  EXPECT_EQ(unix_seconds_text(at_seconds(0)), "0");
  EXPECT_EQ(unix_seconds_text(SystemTime{milliseconds{1999}}), "1");
  EXPECT_EQ(unix_seconds_text(at_seconds(kNow)), "1700000000");
  EXPECT_EQ(unix_seconds_text(SystemTime{milliseconds{-1}}), "");
  EXPECT_EQ(unix_seconds(SystemTime{milliseconds{-1500}}), 0);
}

// Sets one environment variable for the life of a test, then restores it.
class ScopedEnv {
 public:
  // A null `value` removes the variable for the test. The name is kept as a pointer, so it must
  // outlive this object, as a string literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. If the variable was not set, `old_` stays empty and the destructor unsets
    // it again instead of leaving it as empty text.
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An absolute XDG_DATA_HOME is used as it stands, with the app's folder and "logs" below it. The
// default config must name the same folder, so both are asked for while the variable is set.
TEST(LogDir, LivesUnderTheLocalDataFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", "/tmp/sv-data");
  ASSERT_TRUE(log_dir());
  EXPECT_EQ(log_dir().value(), fs::path("/tmp/sv-data/net.glassorchard.desktop/logs"));
  ASSERT_TRUE(default_diag_config());
  EXPECT_EQ(default_diag_config().value().folder, log_dir().value());
}

// Without a data folder in the environment (HOME unset, or relative like XDG_DATA_HOME), the logs
// go under the home folder of the user's account: never to a path relative to where it started.
TEST(LogDir, WithoutAUsableHomeVariableUsesTheAccountsHomeFolder) {
  const auto home = account_home();
  ASSERT_TRUE(home) << "this user has no home folder in the user database";
  const fs::path expected = *home / ".local/share/net.glassorchard.desktop/logs";
  // Covers a relative, an empty and an unset HOME. The cast gives the null the same type as the
  // other entries, without which the loop's list would have no common type.
  for (const char* value : {"relative-home", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv xdg("XDG_DATA_HOME", "relative-data");
    ScopedEnv env_home("HOME", value);
    auto dir = log_dir();
    // The choice of "(unset)" is needed because a null character pointer must not be streamed.
    ASSERT_TRUE(dir) << (value ? value : "(unset)") << ": " << dir.error();
    EXPECT_EQ(dir.value(), expected) << (value ? value : "(unset)");
    EXPECT_TRUE(dir.value().is_absolute());
  }
}

struct LogDirCase {
  const char* name;
  std::optional<fs::path> data_dir;  // what the environment names
  std::optional<fs::path> home;      // the account's home folder
  std::string expected;              // the folder, or the error text
};

// A failing row prints as its name, not as the row's bytes.
void PrintTo(const LogDirCase& c, std::ostream* os) { *os << c.name; }

class LogDirFrom : public ::testing::TestWithParam<LogDirCase> {};

// Passes both candidate folders in as arguments, so the rows cover cases such as an account
// without a home folder, whatever user runs the test.
TEST_P(LogDirFrom, TheDataFolderFirstThenTheHomeFolderElseAClearError) {
  const LogDirCase& c = GetParam();
  auto dir = log_dir_in(c.data_dir, c.home);
  // Folder and error share one expected text, so a row fails if it gets an error where a folder
  // was due, or the other way round.
  EXPECT_EQ(dir ? dir.value().string() : dir.error(), c.expected);
}

// The first row offers both folders and the data folder wins. The home folder needs .local/share
// added, since it is not itself a data folder.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogDirFrom,
    ::testing::Values(
        LogDirCase{"data_folder", fs::path("/data"), fs::path("/home/u"), "/data/net.glassorchard.desktop/logs"},
        LogDirCase{"home_folder", std::nullopt, fs::path("/home/u"),
                   "/home/u/.local/share/net.glassorchard.desktop/logs"},
        LogDirCase{"neither", std::nullopt, std::nullopt,
                   "No folder for the logs: neither XDG_DATA_HOME nor HOME names a folder, and this user has no home "
                   "folder"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PruneCase {
  const char* name;
  std::int64_t age_seconds;  // negative: modified in the future
  bool kept;
};

// A failing row prints as its name, not as the row's bytes.
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneTest : public ::testing::TestWithParam<PruneCase> {};

constexpr std::int64_t kDay = 24 * 60 * 60;

// The config's clock stands at kNow and the files are dated back from it, so the age is exact
// however long the test takes. Current and older generations of both logs follow the same rule.
TEST_P(PruneTest, DeletesLogFilesOlderThanFourteenDays) {
  TempDir dir;
  for (const char* name : {"diagnostics.jsonl", "diagnostics.jsonl.1", "probe.log", "probe.log.1"}) {
    write_file(dir.path() / name, "x\n");
    // Has to come after the write, which sets the modification time to the present. File times use
    // a clock of their own, hence the conversion from system time.
    fs::last_write_time(dir.path() / name,
                        std::chrono::file_clock::from_sys(at_seconds(kNow - GetParam().age_seconds)));
  }
  prune_log_folder(fixed_config(dir.path()));
  for (const char* name : {"diagnostics.jsonl", "diagnostics.jsonl.1", "probe.log", "probe.log.1"})
    EXPECT_EQ(fs::exists(dir.path() / name), GetParam().kept) << name;
}

// Fourteen days are 14 * 86400 = 1209600 seconds. A file of exactly that age is kept, and one of
// 1209601 seconds is deleted. A time in the future gives a negative age, which never passes the
// limit, so a clock that was set back does not cost any logs.
INSTANTIATE_TEST_SUITE_P(Ages, PruneTest,
                         ::testing::Values(PruneCase{"thirteen_days", 13 * kDay, true},
                                           PruneCase{"one_second_short", 14 * kDay - 1, true},
                                           PruneCase{"exactly_fourteen_days", 14 * kDay, true},
                                           PruneCase{"one_second_past", 14 * kDay + 1, false},
                                           PruneCase{"fourteen_days_and_an_hour", 14 * kDay + 3600, false},
                                           PruneCase{"future", -kDay, true},
                                           PruneCase{"far_future", -400 * kDay, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The legacy log was written just now and goes all the same, so its name decides and not its age.
// The notes are 90 days old, far past the limit, and stay because they are not one of the log
// files.
TEST(PruneLogFolder, DeletesTheLegacyLogAndLeavesEverythingElse) {
  TempDir dir;
  write_file(dir.path() / "diagnostics.log", "legacy");
  write_file(dir.path() / "notes.txt", "mine");
  fs::last_write_time(dir.path() / "notes.txt", std::chrono::file_clock::from_sys(at_seconds(kNow - 90 * kDay)));
  prune_log_folder(fixed_config(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() / "diagnostics.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

// Pruning a folder that does not exist does nothing; creating it is left to the first append.
TEST(PruneLogFolder, MissingFolderIsNotCreated) {
  TempDir dir;
  prune_log_folder(fixed_config(dir.path() / "logs"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

}  // namespace
}  // namespace sv
