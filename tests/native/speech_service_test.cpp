// The page's side of the local recogniser: the plugin:speech arguments and their rejections, the
// languages it takes, and the page script that only a window with the recogniser gets.
#include "framework/speech/speech_service.h"

#include <gtest/gtest.h>

#include "framework/bridge.h"

namespace shell::speech {
namespace {

// Builds plugin calls as the page would send them and checks the answers, first from read_request
// alone and later through SpeechService::handle. The helper fixes the window name to main, which
// the parsed request must carry back beside the session and run. Error texts are compared in full,
// so rewording one breaks a test here. The service test depends on the model directory: one
// service points at a path that does not exist, the other needs the model installed on the machine
// running the tests.
Call call(const char* name, Json args) { return Call{name, "main", std::move(args), std::nullopt}; }

TEST(SpeechCommands, ArgumentsAreReadOrRefusedWithTheirText) {
  struct Case {
    const char* name;
    Json args;
    const char* error;  // empty: accepted
  };
  // An args value that is an array is reported as a missing key, not as an error of its own. A
  // session of 200 characters gets the same text as an empty one. Runs of -1 and 1.5 are both
  // refused, and a word of 300 bytes is over the limit of 256. Flags must be real booleans:
  // neither "yes" nor 1 is converted.
  const Case cases[] = {
      {"plugin:speech|start", {{"session", "s1"}, {"run", 1}}, ""},
      {"plugin:speech|start", {{"session", "s1"}, {"run", 1}, {"words", {"Good", "evening"}}, {"lang", "en-US"}}, ""},
      {"plugin:speech|stop", {{"session", "s1"}, {"run", 3}}, ""},
      {"plugin:speech|abort", {{"session", "s1"}}, ""},
      {"plugin:speech|start",
       {{"run", 1}},
       "invalid args `session` for command `plugin:speech|start`: command plugin:speech|start missing required key "
       "session"},
      {"plugin:speech|abort", Json::array(),
       "invalid args `session` for command `plugin:speech|abort`: command plugin:speech|abort missing required key "
       "session"},
      {"plugin:speech|start",
       {{"session", ""}, {"run", 1}},
       "invalid args `session` for command `plugin:speech|start`: expected a non-empty string"},
      {"plugin:speech|stop",
       {{"session", std::string(200, 's')}, {"run", 1}},
       "invalid args `session` for command `plugin:speech|stop`: expected a non-empty string"},
      {"plugin:speech|stop",
       {{"session", "s1"}},
       "invalid args `run` for command `plugin:speech|stop`: command plugin:speech|stop missing required key run"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", -1}},
       "invalid args `run` for command `plugin:speech|start`: expected a whole number"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1.5}},
       "invalid args `run` for command `plugin:speech|start`: expected a whole number"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"words", "Good evening"}},
       "invalid args `words` for command `plugin:speech|start`: expected a list of at most 100000 words"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"words", {"Good", 5}}},
       "invalid args `words` for command `plugin:speech|start`: expected words of text, each at most 256 bytes"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"words", {std::string(300, 'a')}}},
       "invalid args `words` for command `plugin:speech|start`: expected words of text, each at most 256 bytes"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"lang", 1}},
       "invalid args `lang` for command `plugin:speech|start`: expected a string"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"continuous", "yes"}},
       "invalid args `continuous` for command `plugin:speech|start`: expected a boolean"},
      {"plugin:speech|start",
       {{"session", "s1"}, {"run", 1}, {"interimResults", 1}},
       "invalid args `interimResults` for command `plugin:speech|start`: expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = read_request(call(c.name, c.args));
    // error() is read only after a refusal; an accepted request becomes an empty string, which is
    // what the accepted rows expect.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name << " " << c.args.dump();
  }
  auto r = read_request(call("plugin:speech|start", {{"session", "s9"},
                                                     {"run", 4},
                                                     {"words", {"Zorvath", "1999"}},
                                                     {"lang", "en-GB"},
                                                     {"continuous", true},
                                                     {"interimResults", true}}));
  // A refusal stops the test here, because the lines below read value().
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().window, "main");
  EXPECT_EQ(r.value().session, "s9");
  EXPECT_EQ(r.value().run, 4);
  EXPECT_EQ(r.value().words, (std::vector<std::string>{"Zorvath", "1999"}));
  EXPECT_EQ(r.value().lang, "en-GB");
  EXPECT_TRUE(r.value().continuous);
  EXPECT_TRUE(r.value().interim);
  // Zero is the lowest run taken, as -1 is refused above. A null lang is accepted, where the
  // number 1 was refused as a wrong type.
  auto defaults = read_request(call("plugin:speech|start", {{"session", "s9"}, {"run", 0}, {"lang", nullptr}}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_TRUE(defaults.value().words.empty());
  EXPECT_FALSE(defaults.value().continuous);
  EXPECT_FALSE(defaults.value().interim);
}

TEST(SpeechCommands, TheModelSpeaksEnglishOnly) {
  // An empty tag counts as English. Case does not matter, and either - or _ may stand before the
  // region.
  for (const char* lang : {"", "en", "en-US", "EN-gb", "en_AU"}) EXPECT_TRUE(english(lang)) << lang;
  // "eng" starts with "en" but is refused, so comparing the first two letters alone would not do.
  for (const char* lang : {"fr-FR", "de", "eng", "e", "es-US"}) EXPECT_FALSE(english(lang)) << lang;
}

TEST(SpeechCommands, WithoutTheModelThereIsNoRecogniser) {
  SpeechService missing(SpeechModel{"/nonexistent/pocketsphinx/model"}, nullptr);
  EXPECT_FALSE(missing.available());
  // The arguments are complete, so the refusal comes from the absent model and not from reading
  // them.
  auto answer = missing.handle(call("plugin:speech|start", {{"session", "s1"}, {"run", 1}}));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "speech recognition is not available: its model is not installed");

  SpeechService installed(SpeechModel{kDebianSpeechModel}, nullptr);
  EXPECT_TRUE(installed.available());
  // With the model present, leaving out run brings back the same text that read_request gives, and
  // the check needs no recognition to start.
  auto refused = installed.handle(call("plugin:speech|start", {{"session", "s1"}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error(),
      "invalid args `run` for command `plugin:speech|start`: command plugin:speech|start missing required key run");
}

TEST(SpeechCommands, OnlyAWindowWithTheRecogniserGetsItsPageScript) {
  const QString with = bridge_script("main", "key", {}, true);
  const QString without = bridge_script("overlay", "key", {}, false);
  EXPECT_TRUE(with.contains("webkitSpeechRecognition"));
  EXPECT_TRUE(with.contains("__SHELL_SPEECH__"));
  // The text searched for is also the tail of webkitSpeechRecognition, so one check rules out both
  // the prefixed and the plain name.
  EXPECT_FALSE(without.contains("SpeechRecognition"));
  EXPECT_TRUE(without.contains("__shellPrivate"));  // the bridge itself is the same
}

}  // namespace
}  // namespace shell::speech
