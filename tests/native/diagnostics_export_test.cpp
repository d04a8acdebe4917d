/*
 * Runs the diagnostics export from the first question to the finished file, with scripted dialogs
 * in the user's place. The fixture supplies a log folder, a target path and a clock that a test
 * can move, and its defaults describe a user who agrees and picks a file. Tests change one of
 * these before the export and then look at the answer, the dialogs shown and the file. A user who
 * backs out is a success without a path, while a failed write is an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics_test_support.h"
#include "framework/dialogs.h"
#include "main/diagnostics/diag_export.h"
#include "main/diagnostics/diagnostics_commands.h"
#include "main/text.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using testing::at_seconds;
using testing::call_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Answers each dialog from a script and remembers what was shown.
class ScriptedDialogs : public shell::Dialogs {
 public:
  bool accept = true;
  // An empty value stands for a user who cancels the save dialog.
  std::optional<fs::path> target;
  std::function<void()> on_save;  // runs while the save dialog is "open"

  // What was shown, in call order, so that a test can check both the wording and that a dialog did
  // not appear at all.
  std::vector<std::pair<std::string, std::string>> questions;
  std::vector<shell::SaveDialogRequest> saves;

  bool ask(const std::string& title, const std::string& message, const std::string&, const std::string&) override {
    questions.emplace_back(title, message);
    return accept;
  }
  std::optional<fs::path> save_file(const shell::SaveDialogRequest& request) override {
    saves.push_back(request);
    // Runs after the request is recorded and before the answer is returned, so a change made here
    // falls within the time the dialog is open.
    if (on_save) on_save();
    return target;
  }
};

// The members depend on their order of declaration: `logs` and `out` are built from `dir`, and
// `config` uses `logs`, so `dir` has to come first.
class ExportTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path logs = dir.path() / "logs";
  fs::path out = dir.path() / "export.txt";
  std::int64_t clock_seconds = 1700000000;
  // The clock function reads `clock_seconds` anew on each call, so a test can move the time after
  // the config has been built.
  DiagConfig config{logs, [this] { return at_seconds(clock_seconds); }};
  ScriptedDialogs dialogs;

  // Uses the clock's value at the moment of this call. A test that moves the clock must call it
  // afterwards to get the matching header.
  std::string header() const {
    return "# Scrollvane 1.5.15 diagnostics export, " + std::to_string(clock_seconds) + " (unix seconds), " +
           std::string(build_os_name()) + " " + std::string(build_arch_name()) + "\n";
  }
  void SetUp() override {
    fs::create_directories(logs);
    dialogs.target = out;
  }
};

// The fixture builds its expected header from the same system and processor functions as the build
// under test, so it could not notice a wrong word from them. This test spells the words out for
// one platform and is skipped elsewhere.
TEST(ExportHeader, NamesThisBuildsSystemAndProcessor) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(export_header(at_seconds(42)), "# Scrollvane 1.5.15 diagnostics export, 42 (unix seconds), linux x86_64\n");
#else
  GTEST_SKIP() << "header words are checked on linux x86_64 builds";
#endif
}

// The file ending in .1 is the older generation and must come first in the export. The probe log
// lies in the same folder to show that its text stays out.
TEST_F(ExportTest, AsksFirstThenSavesTheHeaderAndBothGenerationsOldestFirst) {
  write_file(logs / "diagnostics.jsonl.1", "{\"e\":\"launch\",\"t\":1}\n");
  write_file(logs / "diagnostics.jsonl", "{\"e\":\"page\",\"t\":2}\n");
  write_file(logs / "probe.log", "1 probe text\n");
  auto saved = export_diagnostics(config, &dialogs);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), out.string());
  EXPECT_EQ(read_file(out), header() + "{\"e\":\"launch\",\"t\":1}\n{\"e\":\"page\",\"t\":2}\n");

  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].first, "Export diagnostics for support?");
  EXPECT_EQ(dialogs.questions[0].second,
            "The export is a text file of technical events from the last 14 days: app version, permission states, "
            "connection and error codes, audio and frame counts. It contains no scripts, transcripts or recognised "
            "speech, no recordings, no passwords or keys, and no camera credentials.\n\nNothing is sent. You "
            "choose where to save the file and whether to share it.");
  ASSERT_EQ(dialogs.saves.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].suggested_name, "scrollvane-diagnostics.txt");
  ASSERT_EQ(dialogs.saves[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].filters[0].name, "Text");
  EXPECT_EQ(dialogs.saves[0].filters[0].extensions, std::vector<std::string>{"txt"});
}

// A generation with invalid UTF-8 is left out as a whole, and the other one is still exported.
// Valid text beyond ASCII passes through byte for byte.
TEST_F(ExportTest, BodyFollowsTheGenerationsPresent) {
  struct Case {
    const char* name;
    std::optional<std::string> older;
    std::optional<std::string> current;
    std::string body;
  };
  // The byte 0xff cannot occur in UTF-8. The readable JSON before it is dropped too, because the
  // whole file is judged at once.
  const std::string invalid = "{\"e\":\"page\"}\xff\n";
  // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow although the byte
  // pattern looks regular.
  const std::string surrogate = "\xed\xa0\x80\n";
  const Case cases[] = {
      {"no files", std::nullopt, std::nullopt, ""},
      {"only current", std::nullopt, "c1\nc2\n", "c1\nc2\n"},
      {"only older", "o1\n", std::nullopt, "o1\n"},
      {"both", "o1\n", "c1\n", "o1\nc1\n"},
      {"older not utf-8", invalid, "c1\n", "c1\n"},
      {"current not utf-8", "o1\n", surrogate, "o1\n"},
      {"utf-8 kept", "caf\xc3\xa9 \xf0\x9f\x8e\xa4\n", std::nullopt, "caf\xc3\xa9 \xf0\x9f\x8e\xa4\n"},
  };
  for (const auto& c : cases) {
    // Both files go before each row, or a generation left by the row before would appear in this
    // one. Removing a file that does not exist is no error.
    fs::remove(logs / "diagnostics.jsonl.1");
    fs::remove(logs / "diagnostics.jsonl");
    if (c.older) write_file(logs / "diagnostics.jsonl.1", *c.older);
    if (c.current) write_file(logs / "diagnostics.jsonl", *c.current);
    EXPECT_EQ(collect_diagnostics_text(logs, "H\n"), "H\n" + c.body) << c.name;
  }
}

// SetUp creates the log folder, so it is removed here first. The export reads the logs without
// creating their folder and still succeeds.
TEST_F(ExportTest, MissingLogFolderExportsTheHeaderOnly) {
  fs::remove_all(logs);
  ASSERT_TRUE(export_diagnostics(config, &dialogs).ok());
  EXPECT_EQ(read_file(out), header());
  EXPECT_FALSE(fs::exists(logs));
}

// Saying no is an answer and not a failure: the result is ok but holds no path.
TEST_F(ExportTest, DecliningTheQuestionShowsNoSaveDialogAndWritesNothing) {
  dialogs.accept = false;
  auto saved = export_diagnostics(config, &dialogs);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved.value().has_value());
  EXPECT_TRUE(dialogs.saves.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExportTest, CancellingTheSaveDialogWritesNothing) {
  dialogs.target.reset();
  auto saved = export_diagnostics(config, &dialogs);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved.value().has_value());
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_FALSE(fs::exists(out));
}

// Without dialogs nobody can be asked, so a null pointer has the same result as a refusal by the
// user.
TEST_F(ExportTest, NoDialogsMeansNoExport) {
  auto saved = export_diagnostics(config, nullptr);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved.value().has_value());
  EXPECT_FALSE(fs::exists(out));
}

// The clock moves on by 999 seconds while the save dialog is open, and the header must show the
// later time. The first 52 characters end just before the system's name, so the check holds on any
// platform.
TEST_F(ExportTest, TimeIsReadAfterTheDialogs) {
  dialogs.on_save = [this] { clock_seconds = 1700000999; };
  ASSERT_TRUE(export_diagnostics(config, &dialogs).ok());
  EXPECT_EQ(read_file(out).substr(0, 52), "# Scrollvane 1.5.15 diagnostics export, 1700000999 (");
}

// The old file is far longer than the header, so any part of it that survived the write would show
// up in the comparison.
TEST_F(ExportTest, ReplacesAnExistingFile) {
  write_file(out, std::string(10000, 'z'));
  ASSERT_TRUE(export_diagnostics(config, &dialogs).ok());
  EXPECT_EQ(read_file(out), header());
}

TEST_F(ExportTest, UnwritableTargetRejectsWithTheSystemText) {
  dialogs.target = dir.path() / "missing" / "export.txt";
  auto saved = export_diagnostics(config, &dialogs);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Runs the three outcomes through one environment, which points at the same dialogs object, so
// changes between the calls take effect. A path becomes a JSON string, a refusal becomes null, and
// a failed write becomes an error.
TEST_F(ExportTest, CommandAnswersThePathOrNull) {
  CommandEnv env;
  env.dialogs = &dialogs;
  auto reply = run_export_diagnostics(config, env, call_of("export_diagnostics"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().json, Json(out.string()));

  dialogs.accept = false;
  reply = run_export_diagnostics(config, env, call_of("export_diagnostics"));
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply.value().json.is_null());

  // Consent has to be given again, or the export would end at the question and never try the
  // missing folder.
  dialogs.accept = true;
  dialogs.target = dir.path() / "missing" / "export.txt";
  reply = run_export_diagnostics(config, env, call_of("export_diagnostics"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "No such file or directory");
}

// The rows sit on both sides of the limits: sequences of one to four bytes pass, while truncated,
// overlong, surrogate and out-of-range ones fail. For example, c0 af would spell the slash, 0x2f,
// in two bytes where one is enough. Empty text is valid.
TEST(Utf8, ValidatesStrictly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x8e\xa4", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc3", false},              // cut short
      {"\x80", false},              // stray continuation
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace sv
