// What pages and other outside senders can hand the native side: JSON nested without end, lone
// surrogates, control characters bound for the logs, and the web engine's debugging switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/outside_json.h"
#include "main/commands/basic_commands.h"
#include "main/text.h"
#include "main/web_engine_flags.h"

namespace sv {
namespace {

// Compared whole in two places: as the parser's own error, and after the prefix "invalid
// arguments: " in the bridge's rejection, so a change of wording or of the limit shows up in both.
const std::string kTooDeep = "nested deeper than 128 levels";

// `depth` containers inside each other, arrays or objects by turns when `mixed`.
std::string nested(std::size_t depth, bool mixed = false) {
  std::string open, close;
  // The longest opener, {"a":, has five characters, so depth * 5 is an upper bound and the large
  // depths build without regrowing the string.
  open.reserve(depth * 5);
  for (std::size_t i = 0; i < depth; ++i) {
    // Even levels are arrays and odd ones objects, counted from 0 outside: depth 3 mixed gives
    // [{"a":[1]}].
    const bool object = mixed && i % 2 == 1;
    open += object ? "{\"a\":" : "[";
    close += object ? "}" : "]";
  }
  // Closers were gathered in the order of opening and must come out innermost first. Reversing by
  // character works because each closer is a single character. The 1 in the middle is no container
  // and adds no level.
  return open + "1" + std::string(close.rbegin(), close.rend());
}

// The limit is pinned from both sides, 128 accepted and 129 refused, for plain arrays and for the
// mixed shape. The depths from 100000 up would exhaust the stack of a parser that recursed once
// per level, so the refusal has to come before any such descent.
TEST(OutsideJson, NestingUpToTheLimitParsesBeyondItIsRefused) {
  struct Case {
    std::size_t depth;
    bool mixed;
    bool accepted;
  };
  const Case cases[] = {
      {1, false, true},   {128, false, true},     {128, true, true},     {129, false, false},
      {129, true, false}, {100000, false, false}, {150000, true, false}, {300000, false, false},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_outside_json(nested(c.depth, c.mixed));
    // Must be an ASSERT: with a mismatch the test ends here instead of asking a refused result for
    // its value.
    ASSERT_EQ(parsed.ok(), c.accepted) << c.depth;
    if (c.accepted) {
      shell::Json copy = parsed.value();  // copying and printing recurse: the limit keeps them safe
      // dump() without an indent writes no spaces, and neither does nested(), so the text can be
      // compared as it stands.
      EXPECT_EQ(copy.dump(), nested(c.depth, c.mixed));
    } else {
      EXPECT_EQ(parsed.error(), kTooDeep) << c.depth;
    }
  }
  EXPECT_EQ(shell::parse_outside_json("{\"a\":").error(), "not JSON");
  // These 300000 openers are far past the limit but never closed, and the answer is still "not
  // JSON": the depth message is for text that is otherwise complete.
  EXPECT_EQ(shell::parse_outside_json(std::string(300000, '[')).error(), "not JSON");
}

TEST(OutsideJson, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* json;
    const char* text;  // the decoded string
  };
  // Raw literals keep the backslash, so the parser receives the six-character escape and not a
  // decoded character. The expected texts are UTF-8 bytes: EF BF BD is U+FFFD, the replacement
  // character, and F0 9F 98 80 is U+1F600, which the pair d83d de00 encodes.
  const Case cases[] = {
      {R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
      {R"("\ude00 tail")", "\xEF\xBF\xBD tail"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a lone high, then a pair
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash: no escape follows
      {R"("\"\ud800")", "\"\xEF\xBF\xBD"},
      {R"("\u00e9")", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_outside_json(c.json);
    ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error();
    EXPECT_EQ(parsed.value().get<std::string>(), c.text) << c.json;
  }
  // Outside strings nothing is touched.
  EXPECT_EQ(shell::repair_lone_surrogates(R"({"k\ud800": 1, "n": [1, 2]})"), R"({"k\ufffd": 1, "n": [1, 2]})");
}

// Calls through one window's bridge: the reply each call gets, and the calls that got through.
struct BridgeRun {
  // Declared before the bridge, as are the rejections, so both lists exist before its callbacks
  // can run and outlive it on destruction.
  std::vector<shell::Call> calls;
  std::vector<std::string> rejections;
  // The handler captures this, so a BridgeRun has to stay where it was built. The "k3y" given here
  // is the one the tests pass as the first argument of invoke(). The responder is ignored: the
  // tests look at the stored call, not at an answer to it.
  shell::Bridge bridge{"main", "k3y", [this](shell::Call c, shell::Responder) { calls.push_back(std::move(c)); },
                       [](const std::string&) { return std::string(); }};
  BridgeRun() {
    // Connected without a receiver object, the lambda runs directly when the signal is emitted.
    // The tests rely on that, reading the rejections right after invoke() with no event loop
    // running.
    QObject::connect(&bridge, &shell::Bridge::replied, [this](int, bool ok, const QString& json) {
      // The error arrives as JSON text, a quoted string, so it is parsed to drop the quotes and
      // escapes before it is compared.
      if (!ok) rejections.push_back(shell::Json::parse(json.toStdString()).get<std::string>());
    });
  }
};

TEST(OutsideJson, BridgeArgumentsNestedTooDeeplyAreInvalidArguments) {
  struct Case {
    const char* command;
    std::size_t depth;  // of the payload inside the argument object
    bool accepted;
  };
  const Case cases[] = {
      {"plugin:event|emit_to", 127, true},      // with the argument object: 128 levels
      {"plugin:event|emit_to", 128, false},     // 129
      {"plugin:event|emit_to", 100000, false},  // a payload for the prompter window
      {"diag_event", 150000, false},            // a diagnostics field
  };
  for (const auto& c : cases) {
    // A new run per case, so the lists start empty and the counts below belong to this call alone.
    BridgeRun run;
    std::string args = "{\"target\":\"overlay\",\"event\":\"kv:x\",\"payload\":" + nested(c.depth, true) + "}";
    run.bridge.invoke("k3y", 1, c.command, QString::fromStdString(args), false);
    if (c.accepted) {
      // Stops the test before calls[0] is read from an empty list.
      ASSERT_EQ(run.calls.size(), 1u) << c.depth;
      EXPECT_EQ(run.calls[0].args["payload"].dump(), nested(c.depth, true));
    } else {
      EXPECT_TRUE(run.calls.empty()) << c.depth;
      // Comparing the whole list also checks that the refused call was answered exactly once.
      EXPECT_EQ(run.rejections, std::vector<std::string>{"invalid arguments: " + kTooDeep}) << c.depth;
    }
  }
}

TEST(OutsideJson, ALoneSurrogateInAnArgumentNoLongerRejectsTheCall) {
  BridgeRun run;
  // What JSON.stringify makes of a script cut inside a surrogate pair.
  run.bridge.invoke("k3y", 1, "plugin:event|emit_to",
                    QStringLiteral(R"({"target":"overlay","event":"kv:doc","payload":{"html":"<p>end \ud83d"}})"),
                    false);
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_TRUE(run.rejections.empty());
  // The handler gets arguments that are already repaired and decoded: the six characters of the
  // escape have become the three bytes of U+FFFD, and the text before them is unchanged.
  EXPECT_EQ(run.calls[0].args["payload"]["html"], "<p>end \xEF\xBF\xBD");
}

// Whether the user had just acted in the page goes with the call as the bridge script took it.
TEST(OutsideJson, TheUsersActionGoesWithTheCall) {
  BridgeRun run;
  run.bridge.invoke("k3y", 1, "open_external", QStringLiteral(R"({"path":"/"})"), true);
  run.bridge.invoke("k3y", 2, "open_external", QStringLiteral(R"({"path":"/"})"), false);
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_TRUE(run.calls[0].user_action);
  EXPECT_FALSE(run.calls[1].user_action);
}

TEST(LogLines, ControlCharactersAreEscapedSoOneCallIsOneLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  // A doubled backslash in the expected column is one real backslash in the output. Backslashes in
  // the input are doubled as well, so a printed \n from a line break differs from text that held a
  // backslash and an n. Besides ASCII controls, the list covers the line separators U+0085, U+2028
  // and U+2029 and the invisible direction marks, which can break or reorder a line in a viewer.
  const Case cases[] = {
      {"hello", "hello"},
      {"one\n[webview:info] forged", "one\\n[webview:info] forged"},
      {"cr\rnul", "cr\\rnul"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {"del\x7f", "del\\u007f"},
      {"nel\xC2\x85", "nel\\u0085"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"\xE2\x80\xAEtxt.exe", "\\u202etxt.exe"},  // right-to-left override
      {"\xE2\x80\x8F\xE2\x81\xA6x\xE2\x81\xA9", "\\u200f\\u2066x\\u2069"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // ordinary text stays
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
  // The explicit length of 5 keeps the NUL and the x after it; passed as a plain C string, like
  // the table's texts, it would end at "nul".
  EXPECT_EQ(one_line(std::string("nul\0x", 5)), "nul\\u0000x");
}

TEST(LogLines, KvLogPrintsOneEscapedLinePerCall) {
  std::vector<std::string> printed;
  CommandEnv env;
  env.print_line = [&](const std::string& l) { printed.push_back(l); };
  Call call{"kv_log", "main", {{"level", "info] [webview:error"}, {"msg", "a\nb\r\x1b[2K"}}, std::nullopt};
  ASSERT_TRUE(cmd_kv_log(env, call).ok());
  // One element for a message with a line feed, a carriage return and an escape character: all
  // three are spelled out, and the printable "[2K" after the escape stays.
  EXPECT_EQ(printed, (std::vector<std::string>{"[webview:info] [webview:error] a\\nb\\r\\u001b[2K"}));
}

TEST(EngineFlags, EverySpellingOfADebuggingSwitchIsRemoved) {
  struct Case {
    const char* flags;
    const char* kept;
  };
  // Double quotes group a word and are dropped, even in mid-word, while single quotes are ordinary
  // characters. Names match in any case and after one, two or three dashes. A value standing apart
  // goes with its switch, as 9339 does. Kept words are joined by single spaces, and one that holds
  // a space is quoted as a whole.
  const Case cases[] = {
      {"--disable-gpu", "--disable-gpu"},
      {"--disable-gpu --remote-debugging-port=9336", "--disable-gpu"},
      {"-remote-debugging-port=9336", ""},
      {"\"--remote-debugging-port=9338\"", ""},
      {"'--remote-debugging-port=9338'", "'--remote-debugging-port=9338'"},  // not a switch to the engine
      {"--remote-debugging-port 9339 --disable-gpu", "--disable-gpu"},
      {"--Remote-Debugging-Port=9340", ""},
      {"--REMOTE-DEBUGGING-ADDRESS=0.0.0.0 --remote-debugging-pipe", ""},
      {"---remote-debugging-port=1", ""},
      {"\" --remote-debugging-port=1 \"", ""},
      {"--disable-gpu\t--remote-debugging-port=1", "--disable-gpu"},
      {"\"--remote-\"debugging-port=1", ""},
      {"--remote-allow-origins=* --no-sandbox", "--no-sandbox"},
      {"--remote-debugging-port --disable-gpu", "--disable-gpu"},  // no value: the next switch stays
      {"--user-agent=\"A B\" --lang=en", "\"--user-agent=A B\" --lang=en"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_debugging_flags(c.flags), c.kept) << c.flags;
}

TEST(EngineFlags, BackgroundTimersAreNeverThrottled) {
  struct Case {
    const char* flags;
    const char* start;
  };
  // The switch is appended after the kept flags, and not a second time when it is already there.
  // Debugging switches are dropped on this path too.
  const Case cases[] = {
      {"", "--disable-background-timer-throttling"},
      {"--disable-gpu", "--disable-gpu --disable-background-timer-throttling"},
      {"--disable-gpu --remote-debugging-port=1", "--disable-gpu --disable-background-timer-throttling"},
      {"--disable-background-timer-throttling --disable-gpu", "--disable-background-timer-throttling --disable-gpu"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_flags_for_start(c.flags), c.start) << c.flags;
}

TEST(EngineFlags, AnEngineWithoutTheGpuIsShownByTheSoftwareSceneGraph) {
  struct Case {
    const char* flags;
    bool without_gpu;
  };
  // The switch name has to match as a whole: --disable-gpu-sandbox and --disable-gpu-rasterization
  // begin with --disable-gpu but leave the GPU in use.
  const Case cases[] = {
      {"", false},
      {"--disable-gpu", true},
      {"--enable-logging -disable-gpu-compositing", true},
      {"\"--disable-gpu\"", true},
      {"--disable-gpu-sandbox", false},
      {"--disable-gpu-rasterization", false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_draws_without_gpu(c.flags), c.without_gpu) << c.flags;
}

TEST(EngineFlags, KeptFlagsReadBackAsTheSameWords) {
  // The word "--a=x y" has to be quoted again on output, or the split below would give two words.
  // The c survives because the removed switch carries its value after the equals sign and so takes
  // no following word.
  const std::string kept = without_debugging_flags("--a=\"x y\" \"--b\" --remote-debugging-port=1 c");
  EXPECT_EQ(split_engine_flags(kept), (std::vector<std::string>{"--a=x y", "--b", "c"}));
}

}  // namespace
}  // namespace sv
