// Saving recordings: the offered name and filter, the streamed save's life, and what reaches the
// disk when a write, a sync or the disk itself fails.
#include "main/commands/save_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics_test_support.h"
#include "framework/dialogs.h"
#include "framework/folders.h"
#include "main/app_state.h"
#include "main/files/output_file.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using testing::call_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Answers every save dialog with `target` (nothing: cancelled) and remembers what was asked.
class ScriptedSaveDialogs : public shell::Dialogs {
 public:
  std::optional<fs::path> target;
  std::vector<shell::SaveDialogRequest> saves;
  bool ask(const std::string&, const std::string&, const std::string&, const std::string&) override { return true; }
  std::optional<fs::path> save_file(const shell::SaveDialogRequest& request) override {
    saves.push_back(request);
    return target;
  }
};

// The system's files, with a disk that fills after `room` bytes and a sync that can fail.
class ScriptedFiles : public OutputFiles {
 public:
  // Unset means no limit. The budget belongs to the disk and not to one file: each File draws on
  // it through owner_, so setting it while a save is open affects that save's next write.
  std::optional<std::size_t> room;  // bytes written in all before writes fail
  bool sync_fails = false;

  // The real file is created first, so a path that cannot be opened fails with the system's own
  // error, and only a file that did open is wrapped.
  shell::Result<std::unique_ptr<OutputFile>> create(const fs::path& path) override {
    auto real = system_output_files().create(path);
    if (!real) return real;
    return std::unique_ptr<OutputFile>(std::make_unique<File>(*this, std::move(real.value())));
  }
  shell::Status rename(const fs::path& from, const fs::path& to) override {
    return system_output_files().rename(from, to);
  }
  void remove(const fs::path& path) override { system_output_files().remove(path); }

 private:
  class File : public OutputFile {
   public:
    // The owner is held by reference so that changes to room and sync_fails reach files that are
    // already open.
    File(ScriptedFiles& owner, std::unique_ptr<OutputFile> real) : owner_(owner), real_(std::move(real)) {}
    shell::Status write(std::span<const std::uint8_t> bytes) override {
      if (!owner_.room) return real_->write(bytes);
      // Like a disk filling up, the part that fits is really written before the error is returned.
      // With room 3 and five bytes, three reach the file, room drops to 0, and the next non-empty
      // write fails with nothing added.
      std::size_t fits = std::min(bytes.size(), *owner_.room);
      *owner_.room -= fits;
      if (auto w = real_->write(bytes.first(fits)); !w) return w;
      if (fits < bytes.size()) return shell::Error{"No space left on device"};
      return shell::ok_status();
    }
    shell::Status finish() override {
      // The real file is finished even when a failure is scripted, so the test leaves no file half
      // handled; only the reported status changes.
      auto done = real_->finish();
      if (owner_.sync_fails) return shell::Error{"Input/output error"};
      return done;
    }

   private:
    ScriptedFiles& owner_;
    std::unique_ptr<OutputFile> real_;
  };
};

// Builds a call whose payload is raw bytes with headers, the form that the chunk and whole-save
// commands demand; call_of alone gives one without a raw body.
Call raw_call(std::string name, const std::string& bytes, std::map<std::string, std::string> headers = {}) {
  Call call = call_of(std::move(name));
  call.raw = shell::RawBody{shell::Bytes(bytes.begin(), bytes.end()), std::move(headers)};
  return call;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and state
// and with no save open. The folder is declared first and is therefore destroyed last, after the
// state that may still hold an open file.
class SaveCommandsTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppState state{nullptr};
  ScriptedSaveDialogs dialogs;
  ScriptedFiles files;
  CommandEnv env;

  // The environment holds plain pointers to the fixture's members, which lets a test take one away
  // by setting it to null.
  void SetUp() override {
    env.state = &state;
    env.dialogs = &dialogs;
    env.files = &files;
  }
  // Gives a full path inside the test's folder; the commands refuse a relative one.
  fs::path file(const std::string& name) const { return dir.path() / name; }

  // Runs a command and returns its JSON answer, failing the test on an error.
  Json run(CommandFn fn, const Call& call) {
    auto result = fn(env, call);
    EXPECT_TRUE(result.ok()) << call.name << ": " << (result.ok() ? "" : result.error());
    // The placeholder keeps a failed command from having its missing value read, and makes the
    // caller's comparison fail as well.
    return result.ok() ? result.value().json : Json("<failed>");
  }
  // The reverse of run(): expects an error and returns its text for the test to compare.
  std::string fails(CommandFn fn, const Call& call) {
    auto result = fn(env, call);
    EXPECT_FALSE(result.ok()) << call.name << " succeeded";
    return result.ok() ? std::string("<succeeded>") : result.error();
  }
  // The target stays set after the call, so a later save dialog in the same test gets the same
  // answer unless the test changes it.
  Json begin(const fs::path& target, const std::string& name = "take.webm") {
    dialogs.target = target;
    return run(cmd_save_stream_begin, call_of("save_stream_begin", {{"filename", name}}));
  }
  Json chunk(const std::string& bytes) { return run(cmd_save_stream_chunk, raw_call("save_stream_chunk", bytes)); }
  Json end() { return run(cmd_save_stream_end, call_of("save_stream_end")); }
  // Directory iteration has no fixed order, so the names are sorted to be comparable with a list.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each row goes through a cancelled dialog, so the name and filter can be read from the recorded
// request without a file being made.
TEST_F(SaveCommandsTest, OffersTheBaseNameAndOneVideoFilterOfLettersAndDigits) {
  struct Case {
    std::string given, name, extension;
  };
  // The name loses its folders, with either kind of slash, its control characters and its outer
  // spaces, but keeps other odd characters and non-ASCII letters. The extension keeps only letters
  // and digits: "we;;bm" becomes "webm". When nothing is left of it, as for "clip.", it falls back
  // to "webm"; a name with nothing left becomes the default name.
  const std::vector<Case> cases = {
      {"QA-Intro-v2-2026-12-17-18-00-00.webm", "QA-Intro-v2-2026-12-17-18-00-00.webm", "webm"},
      {"take", "take", "take"},  // no full stop: the whole name is the extension
      {"clip.mp4", "clip.mp4", "mp4"},
      {"../../etc/passwd", "passwd", "passwd"},
      {"a/b/../c.webm", "c.webm", "webm"},
      {"..\\x.webm", "x.webm", "webm"},
      {"clip.we;;bm", "clip.we;;bm", "webm"},  // would add a filter
      {"clip.webm)", "clip.webm)", "webm"},    // would close the filter early
      {"clip.web m", "clip.web m", "webm"},
      {"clip.", "clip.", "webm"},
      {"line\nbreak\x7f.webm", "linebreak.webm", "webm"},
      {"  spaced.webm  ", "spaced.webm", "webm"},
      {"\xc3\xa9mission.webm", "\xc3\xa9mission.webm", "webm"},
      {"", kDefaultRecordingName, "webm"},
      {"..", kDefaultRecordingName, "webm"},
      {"dir/", kDefaultRecordingName, "webm"},
      {"\t\r\n", kDefaultRecordingName, "webm"},
  };
  dialogs.target = std::nullopt;  // cancelled: nothing is written
  for (const auto& c : cases) {
    // Cleared for each row so that saves[0] is the request of this row.
    dialogs.saves.clear();
    EXPECT_EQ(run(cmd_save_stream_begin, call_of("save_stream_begin", {{"filename", c.given}})), Json(nullptr));
    ASSERT_EQ(dialogs.saves.size(), 1u);
    const auto& asked = dialogs.saves[0];
    EXPECT_EQ(asked.suggested_name, c.name) << c.given;
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "Video");
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{c.extension}) << c.given;
    EXPECT_EQ(asked.start_folder, shell::videos_dir());
  }
  EXPECT_TRUE(folder().empty());
}

// The whole save carries its bytes as the body, so the name comes in a header. A header that is
// absent or holds anything but printable ASCII and tabs gives the default name as a whole, while
// the streamed save above accepts an accented letter in its JSON argument.
TEST_F(SaveCommandsTest, WholeSaveTakesItsNameFromAPrintableHeader) {
  struct Case {
    std::optional<std::string> header;
    std::string name;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kDefaultRecordingName},
      {"take.webm", "take.webm"},
      {"dir/../take.webm", "take.webm"},
      {"a\tb.webm", "ab.webm"},                            // tab is printable for the header; dropped from the name
      {"na\xc3\xafve.webm", kDefaultRecordingName},        // outside printable ASCII
      {std::string("x\x01.webm"), kDefaultRecordingName},  // control character
  };
  dialogs.target = std::nullopt;
  for (const auto& c : cases) {
    dialogs.saves.clear();
    std::map<std::string, std::string> headers;
    // A row without a value leaves the header out altogether, which is a different case from an
    // empty one.
    if (c.header) headers["x-filename"] = *c.header;
    EXPECT_EQ(run(cmd_save_recording, raw_call("save_recording", "bytes", headers)), Json(nullptr));
    ASSERT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.saves[0].suggested_name, c.name);
  }
  EXPECT_TRUE(folder().empty());
}

TEST(VideosFolder, IsTheUsersVideosFolderOrHomeWhenMissing) {
  TempDir home;
  const char* old_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // setenv.
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  // The configuration folder is redirected too; otherwise a user-dirs.dirs of the person running
  // the test could decide the answer.
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  EXPECT_EQ(shell::videos_dir(), home.path());
  fs::create_directory(home.path() / "Videos");
  EXPECT_EQ(shell::videos_dir(), home.path() / "Videos");
  fs::create_directories(home.path() / ".config");
  fs::create_directory(home.path() / "Clips");
  // "Videos" still exists here, so this shows that the configured folder wins over the default
  // one.
  write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  EXPECT_EQ(shell::videos_dir(), home.path() / "Clips");
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

// Ending twice is harmless and answers null, but a chunk after the end is an error, because its
// bytes would have nowhere to go.
TEST_F(SaveCommandsTest, StreamsChunksInOrderAndEndsOnce) {
  const fs::path target = file("take.webm");
  EXPECT_EQ(begin(target), Json(target.string()));
  for (const char* part : {"one ", "two ", "three"}) EXPECT_EQ(chunk(part), Json(nullptr));
  EXPECT_EQ(read_file(target), "one two three");  // on disk as each chunk arrives
  EXPECT_EQ(end(), Json(target.string()));
  EXPECT_EQ(end(), Json(nullptr));
  EXPECT_EQ(fails(cmd_save_stream_chunk, raw_call("save_stream_chunk", "late")), "no streaming save in progress");
  EXPECT_EQ(read_file(target), "one two three");
}

TEST_F(SaveCommandsTest, CancelKeepsAnOpenSaveAndASecondBeginKeepsTheFirstFile) {
  const fs::path first = file("first.webm"), second = file("second.webm");
  begin(first);
  chunk("A");
  // A cancelled dialog must leave the open save alone: "B" still lands in the first file.
  dialogs.target = std::nullopt;
  EXPECT_EQ(run(cmd_save_stream_begin, call_of("save_stream_begin", {{"filename", "x.webm"}})), Json(nullptr));
  chunk("B");
  EXPECT_EQ(read_file(first), "AB");
  // A second begin that gets a path takes over: "C" goes only to the new file, and the first stays
  // on disk with what it had.
  begin(second);
  chunk("C");
  EXPECT_EQ(end(), Json(second.string()));
  EXPECT_EQ(read_file(first), "AB");
  EXPECT_EQ(read_file(second), "C");
}

// After the abort no save is open, so both a later end and a second abort answer null instead of
// failing.
TEST_F(SaveCommandsTest, AbortDeletesThePartialFile) {
  const fs::path target = file("take.webm");
  begin(target);
  chunk("partial");
  EXPECT_EQ(run(cmd_save_stream_abort, call_of("save_stream_abort")), Json(nullptr));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(end(), Json(nullptr));
  EXPECT_EQ(run(cmd_save_stream_abort, call_of("save_stream_abort")), Json(nullptr));
}

TEST_F(SaveCommandsTest, RefusesBodiesThatAreNotRawAndDialogAnswersThatAreNoPath) {
  // No save is open here either, yet the complaint is about the body, so the body is checked
  // before the save.
  EXPECT_EQ(fails(cmd_save_stream_chunk, call_of("save_stream_chunk")), "expected a raw body");
  EXPECT_EQ(fails(cmd_save_recording, call_of("save_recording")), "expected a raw body");
  EXPECT_EQ(fails(cmd_save_stream_chunk, raw_call("save_stream_chunk", "x")), "no streaming save in progress");
  dialogs.target = fs::path("relative/take.webm");
  EXPECT_EQ(fails(cmd_save_stream_begin, call_of("save_stream_begin", {{"filename", "t.webm"}})),
            "URL is not a valid path");
  EXPECT_EQ(fails(cmd_save_recording, raw_call("save_recording", "x")), "URL is not a valid path");
  // Without dialogs there is nobody to answer the question, and the command reports that as an
  // error and not as a cancelled save.
  env.dialogs = nullptr;
  EXPECT_EQ(fails(cmd_save_stream_begin, call_of("save_stream_begin", {{"filename", "t.webm"}})),
            "receiving on a closed channel");
  // The dialogs are still null, so an error that names the argument shows that arguments are
  // checked before the dialog is asked for.
  EXPECT_EQ(fails(cmd_save_stream_begin, call_of("save_stream_begin")).find("filename") != std::string::npos, true);
  EXPECT_TRUE(folder().empty());
}

TEST_F(SaveCommandsTest, AWriteFailingPartWayKeepsTheSaveOpenAndWhatFit) {
  const fs::path target = file("take.webm");
  begin(target);
  chunk("12345");
  // Set after the first five bytes, so it counts from here: "678" of the next chunk fits, which
  // gives "12345678" at the end.
  files.room = 3;
  EXPECT_EQ(fails(cmd_save_stream_chunk, raw_call("save_stream_chunk", "67890")), "No space left on device");
  // A failed chunk does not close the save. Were it closed, this would say that no save is in
  // progress.
  EXPECT_EQ(fails(cmd_save_stream_chunk, raw_call("save_stream_chunk", "more")), "No space left on device");
  EXPECT_EQ(end(), Json(target.string()));  // the page still ends the save: the file is closed
  EXPECT_EQ(read_file(target), "12345678");
}

TEST_F(SaveCommandsTest, AFailingSyncOrCloseFailsTheEndAndClosesTheSave) {
  const fs::path target = file("take.webm");
  begin(target);
  chunk("data");
  // The file is already open; it sees the change because it asks its owner when it finishes.
  files.sync_fails = true;
  EXPECT_EQ(fails(cmd_save_stream_end, call_of("save_stream_end")), "Input/output error");
  // The null answer shows that the failed end still let go of the save, so the page is not stuck
  // with it.
  EXPECT_EQ(end(), Json(nullptr));
}

// On Linux this device can be opened, but each write to it fails for lack of space, which tests
// the real error text without filling a disk.
TEST_F(SaveCommandsTest, AFullDeviceFailsTheChunkWithTheSystemsText) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  env.files = nullptr;  // the system's own files
  begin("/dev/full");
  EXPECT_EQ(fails(cmd_save_stream_chunk, raw_call("save_stream_chunk", "x")), "No space left on device");
  // The failed chunk left the save open, so it is ended here, and run() requires that this
  // succeeds.
  run(cmd_save_stream_end, call_of("save_stream_end"));
}

TEST_F(SaveCommandsTest, WholeSaveReplacesTheFileOnlyWhenEverythingWasWritten) {
  const fs::path target = file("take.webm");
  dialogs.target = target;
  // Returns the bare result, since the calls below expect success once and failure twice.
  auto save = [&](const std::string& bytes) {
    return cmd_save_recording(env, raw_call("save_recording", bytes, {{"x-filename", "take.webm"}}));
  };
  auto saved = save("first take");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value().json, Json(target.string()));
  EXPECT_EQ(read_file(target), "first take");

  // Only 4 of the 11 bytes of "second take" fit, so the failure comes after part of the data has
  // been written.
  files.room = 4;
  auto full = save("second take");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "No space left on device");
  // The limit is lifted so that the third save gets through its writes and fails only when the
  // file is finished.
  files.room.reset();
  files.sync_fails = true;
  auto unsynced = save("third take");
  ASSERT_FALSE(unsynced.ok());
  EXPECT_EQ(unsynced.error(), "Input/output error");
  EXPECT_EQ(read_file(target), "first take");                  // never a truncated file under the chosen name
  EXPECT_EQ(folder(), std::vector<std::string>{"take.webm"});  // no temporary file left behind
}

TEST_F(SaveCommandsTest, WholeSaveIntoAFolderThatCannotBeWrittenFailsWithTheSystemsText) {
  // The path is absolute and so passes the path check; the failure comes from creating a file in a
  // folder that does not exist.
  dialogs.target = file("missing") / "take.webm";
  auto result = cmd_save_recording(env, raw_call("save_recording", "x"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory");
}

}  // namespace
}  // namespace sv
