/*
 * Checks the exact text of a diagnostic event line, the refusals that stop an event, and the path
 * from an event to the log file. The line table calls diag_event_line directly and touches no
 * disk, while the other tests write into a temporary folder under a fixed clock. Expected lines
 * are compared as whole strings, so member order, spacing and number format all count. The last
 * tests send the same events through the page's command, where a refusal comes back as the reply's
 * error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics_test_support.h"
#include "main/diagnostics/diag_event.h"
#include "main/diagnostics/diagnostics_commands.h"

namespace sv {
namespace {

using Json = nlohmann::json;
using testing::call_of;
using testing::fixed_config;
using testing::kNow;
using testing::read_file;
using testing::TempDir;

// One accepted event: `event` and `fields` go in, and `line` is the exact JSON text expected,
// without the line feed that the file writer adds.
struct LineCase {
  const char* name;
  const char* event;
  Json fields;
  const char* line;
};

// A failing row prints as its name, not as the row's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class DiagLineTest : public ::testing::TestWithParam<LineCase> {};

// The time is passed in as a plain number of seconds and comes back as the member `t`. The
// assertion on ok() comes first because a refused event has no line to compare, and its error text
// explains the failure.
TEST_P(DiagLineTest, WritesMembersInByteOrderWithConvertedValues) {
  auto line = diag_event_line(1700000000, GetParam().event, GetParam().fields);
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line.value(), GetParam().line);
}

// Feeds the `infinite` refusal row: JSON has no way to write infinity, so such a number must be
// refused before it reaches a line.
const double kInfinity = std::numeric_limits<double>::infinity();

// The members `e` and `t` are sorted in among the caller's fields, as in code, e, phase, t, total.
// Numbers are rounded to thousandths, with halves going away from zero: 1.23456 gives 1.235,
// -1.0005 gives -1.001, and -0.0004 gives 0 without a minus sign. A float that is whole is written
// as an integer, so 2.0 becomes 2 and 1e15 is spelled out, but 9e15 already stays in float form.
// Null fields count as no fields, while a null value inside the fields is kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, DiagLineTest,
    ::testing::Values(LineCase{"page",
                               "page",
                               {{"secure", true}, {"origin", "app://localhost"}},
                               R"({"e":"page","origin":"app://localhost","secure":true,"t":1700000000})"},
                      LineCase{"code_before_e_total_after_t",
                               "voice.socket",
                               {{"total", 3}, {"phase", "closed"}, {"code", 1006}},
                               R"({"code":1006,"e":"voice.socket","phase":"closed","t":1700000000,"total":3})"},
                      LineCase{"upper_case_key_sorts_first",
                               "speech.api",
                               {{"webkitSpeech", false}, {"speech", false}},
                               R"({"e":"speech.api","speech":false,"t":1700000000,"webkitSpeech":false})"},
                      LineCase{"no_fields", "launch", Json::object(), R"({"e":"launch","t":1700000000})"},
                      LineCase{"null_fields", "launch", nullptr, R"({"e":"launch","t":1700000000})"},
                      LineCase{"null_and_empty_token",
                               "overlay.cam",
                               {{"state", nullptr}, {"phase", ""}},
                               R"({"e":"overlay.cam","phase":"","state":null,"t":1700000000})"},
                      LineCase{"whole_float_is_integer",
                               "audio.context",
                               {{"rate", 2.0}},
                               R"({"e":"audio.context","rate":2,"t":1700000000})"},
                      LineCase{"three_decimals",
                               "audio.context",
                               {{"rate", 1.23456}},
                               R"({"e":"audio.context","rate":1.235,"t":1700000000})"},
                      LineCase{"tiny_negative_is_zero",
                               "audio.context",
                               {{"rate", -0.0004}},
                               R"({"e":"audio.context","rate":0,"t":1700000000})"},
                      LineCase{"half_stays",
                               "audio.context",
                               {{"rate", 12.5}},
                               R"({"e":"audio.context","rate":12.5,"t":1700000000})"},
                      LineCase{"half_away_from_zero",
                               "audio.context",
                               {{"rate", -1.0005}, {"kb", 0.0005}},
                               R"({"e":"audio.context","kb":0.001,"rate":-1.001,"t":1700000000})"},
                      LineCase{"integer_kept",
                               "voice.frames",
                               {{"sent", 44100}, {"kb", -7}},
                               R"({"e":"voice.frames","kb":-7,"sent":44100,"t":1700000000})"},
                      LineCase{"large_whole_below_limit",
                               "voice.frames",
                               {{"sent", 1e15}},
                               R"({"e":"voice.frames","sent":1000000000000000,"t":1700000000})"},
                      LineCase{"whole_at_limit_is_float",
                               "voice.frames",
                               {{"sent", 9e15}},
                               R"({"e":"voice.frames","sent":9e+15,"t":1700000000})"},
                      LineCase{"token_with_every_allowed_character",
                               "page",
                               {{"origin", "Az09 _.:/-()"}},
                               R"j({"e":"page","origin":"Az09 _.:/-()","t":1700000000})j"}),
    [](const auto& info) { return std::string(info.param.name); });

// One event that must be refused, with the complete error text. The page receives these texts, so
// a changed wording has to be changed here as well.
struct RefusalCase {
  const char* name;
  std::string event;
  Json fields;
  std::string error;
};

// A failing row prints as its name, not as the row's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DiagRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The log folder does not exist when the call starts, and a successful write would create it. Its
// absence afterwards shows that the event was checked before anything on disk was touched.
TEST_P(DiagRefusalTest, RefusesWithTheExactTextAndWritesNothing) {
  TempDir dir;
  auto folder = dir.path() / "logs";
  auto status = write_diag_event(fixed_config(folder), GetParam().event, GetParam().fields);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), GetParam().error);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Builds an object with `count` allowed keys, plus `extra_key` when given. `count` must not exceed
// 13, the length of the key list. With 12 and "title" the result has 13 fields, one of them not
// allowed, which lets a row show which check comes first.
Json many_fields(int count, const char* extra_key = nullptr) {
  // The names must differ from one another, because a repeated key would overwrite its earlier
  // value and leave the object with fewer fields than asked for.
  const char* keys[] = {"phase", "state", "rate",   "host",         "code",   "reason", "sent",
                        "kb",    "recv",  "speech", "webkitSpeech", "origin", "secure"};
  Json fields = Json::object();
  for (int i = 0; i < count; ++i) fields[keys[i]] = i;
  if (extra_key) fields[extra_key] = 1;
  return fields;
}

// The rows also fix the order of the checks. The field count comes before the key names, so twelve
// good keys plus "title" report too many fields. Bad keys are met in byte order: "Title" sorts
// before "width", so its name is reported and not the array held by width. A finite number can
// still fail in rounding, since 1e306 times 1000 is beyond the range of a double. Tokens are
// measured in bytes and limited to a small ASCII set, so the two bytes of an accented letter are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DiagRefusalTest,
    ::testing::Values(
        RefusalCase{"unknown_event", "crash", Json::object(), "diagnostic event not allowed: crash"},
        RefusalCase{"capitalised_event", "Launch", Json::object(), "diagnostic event not allowed: Launch"},
        RefusalCase{"thirteen_fields", "page", many_fields(13), "too many diagnostic fields"},
        RefusalCase{"too_many_before_bad_key", "page", many_fields(12, "title"), "too many diagnostic fields"},
        RefusalCase{"unknown_key", "page", {{"title", "x"}}, "diagnostic field not allowed: title"},
        RefusalCase{"first_bad_key_in_key_order",
                    "page",
                    {{"width", Json::array()}, {"Title", 1}},
                    "diagnostic field not allowed: Title"},
        RefusalCase{"infinite", "page", {{"width", kInfinity}}, "non-finite diagnostic number"},
        RefusalCase{"nan", "page", {{"width", std::nan("")}}, "non-finite diagnostic number"},
        RefusalCase{"rounding_overflows", "page", {{"width", 1e306}}, "bad number"},
        RefusalCase{"token_65_bytes",
                    "page",
                    {{"origin", std::string(65, 'a')}},
                    "diagnostic value for origin is not a short token"},
        RefusalCase{
            "accented_letter", "page", {{"origin", "caf\xc3\xa9"}}, "diagnostic value for origin is not a short token"},
        RefusalCase{"comma", "page", {{"kind", "a,b"}}, "diagnostic value for kind is not a short token"},
        RefusalCase{"quotation_mark", "page", {{"kind", "a\"b"}}, "diagnostic value for kind is not a short token"},
        RefusalCase{"line_feed", "page", {{"kind", "a\nb"}}, "diagnostic value for kind is not a short token"},
        RefusalCase{"tab", "page", {{"kind", "a\tb"}}, "diagnostic value for kind is not a short token"},
        RefusalCase{"brace", "page", {{"kind", "{a}"}}, "diagnostic value for kind is not a short token"},
        RefusalCase{"array",
                    "page",
                    {{"kind", Json::array({1})}},
                    "diagnostic value for kind must be a number, bool or short token"},
        RefusalCase{"object",
                    "page",
                    {{"kind", Json::object()}},
                    "diagnostic value for kind must be a number, bool or short token"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepting side of both limits: 12 fields and 64 bytes pass here, while 13 fields and 65
// bytes are refused in the table above.
TEST(DiagEvent, TwelveFieldsAndSixtyFourByteTokensPass) {
  Json fields = many_fields(12);
  // "origin" is the twelfth key in the list of many_fields, so this replaces its number with a
  // token and the count stays at 12.
  fields["origin"] = std::string(64, 'a');
  auto line = diag_event_line(1, "page", fields);
  ASSERT_TRUE(line.ok()) << line.error();
  // Finding all 64 letters shows that the token was written whole and not shortened to fit.
  EXPECT_NE(line.value().find(std::string(64, 'a')), std::string::npos);
}

// Neither folder level exists before the first event, so that write has to create both. The second
// event must be added after the first, and it takes its time from its own config, five seconds
// later.
TEST(DiagEvent, AppendsOneLinePerEventToTheStructuredLog) {
  TempDir dir;
  auto folder = dir.path() / "nested" / "logs";
  ASSERT_TRUE(write_diag_event(fixed_config(folder), "page", {{"secure", true}}).ok());
  ASSERT_TRUE(write_diag_event(fixed_config(folder, kNow + 5), "voice.frames", {{"sent", 3}}).ok());
  EXPECT_EQ(read_file(folder / "diagnostics.jsonl"),
            "{\"e\":\"page\",\"secure\":true,\"t\":1700000000}\n"
            "{\"e\":\"voice.frames\",\"sent\":3,\"t\":1700000005}\n");
}

// A regular file stands where a parent folder is needed, so creating the log folder fails and the
// system's text is returned. The same config is then used again once the file is gone. The log
// must hold the second event alone: a failure neither blocks later writes nor saves the lost event
// for another attempt.
TEST(DiagEvent, FailedWriteFailsThatEventOnlyAndTheNextOneTriesAgain) {
  TempDir dir;
  auto blocker = dir.path() / "logs";
  testing::write_file(blocker, "a file where the folder belongs");
  auto config = fixed_config(blocker / "inner");
  auto status = write_diag_event(config, "page", {{"secure", true}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), std::make_error_code(std::errc::not_a_directory).message());

  std::filesystem::remove(blocker);
  ASSERT_TRUE(write_diag_event(config, "page", {{"secure", false}}).ok());
  EXPECT_EQ(read_file(blocker / "inner" / "diagnostics.jsonl"), "{\"e\":\"page\",\"secure\":false,\"t\":1700000000}\n");
}

// A clock 30 seconds before the epoch still gives a line with a `t` member, held at 0 instead of
// going negative.
TEST(DiagEvent, ClockBefore1970WritesZero) {
  TempDir dir;
  ASSERT_TRUE(write_diag_event(fixed_config(dir.path(), -30), "page", Json::object()).ok());
  EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"), "{\"e\":\"page\",\"t\":0}\n");
}

// Start arguments decide the `probe` member: an empty list gives false, and the list with
// --cam-probe gives true. The version is spelled out in the expected text, so a new app version
// needs a change here.
TEST(DiagEvent, LaunchEventCarriesVersionAndProbeMode) {
  TempDir dir;
  ASSERT_TRUE(write_launch_event(fixed_config(dir.path()), {}).ok());
  ASSERT_TRUE(write_launch_event(fixed_config(dir.path()), {"--no-auth", "--cam-probe"}).ok());
  EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"),
            "{\"e\":\"launch\",\"probe\":false,\"t\":1700000000,\"version\":\"1.5.15\"}\n"
            "{\"e\":\"launch\",\"probe\":true,\"t\":1700000000,\"version\":\"1.5.15\"}\n");
}

// The command takes the event name and its fields from the call's arguments and writes the same
// line as a direct call. Success carries no data, so the reply is JSON null.
TEST(DiagEventCommand, WritesTheEventAndAnswersNull) {
  TempDir dir;
  CommandEnv env;
  Call call = call_of("diag_event", {{"event", "csp.violation"}, {"fields", {{"kind", "script-src-elem"}}}});
  auto reply = run_diag_event(fixed_config(dir.path()), env, call);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply.value().json.is_null());
  EXPECT_EQ(read_file(dir.path() / "diagnostics.jsonl"),
            "{\"e\":\"csp.violation\",\"kind\":\"script-src-elem\",\"t\":1700000000}\n");
}

// Two kinds of failure share one route to the page: an event refused by the field rules, and
// arguments of the wrong shape. Leaving out `fields` is an error here, although diag_event_line
// itself accepts null fields.
TEST(DiagEventCommand, RefusalAndBadArgumentsReachThePageAsText) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"event", "page"}, {"fields", {{"title", "My script"}}}}, "diagnostic field not allowed: title"},
      {{{"event", "page"}},
       "invalid args `fields` for command `diag_event`: command diag_event missing required key fields"},
      {{{"event", "page"}, {"fields", Json::array()}},
       "invalid args `fields` for command `diag_event`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row keeps the check for a missing log file independent of the rows
    // before it.
    TempDir dir;
    CommandEnv env;
    auto reply = run_diag_event(fixed_config(dir.path()), env, call_of("diag_event", c.args));
    ASSERT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "diagnostics.jsonl"));
  }
}

}  // namespace
}  // namespace sv
