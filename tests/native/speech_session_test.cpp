// Hypotheses over time -> the result lists a Web Speech client sees: the stabilisation of
// interim results (0.3 s for the last word, less for a word the decoder has gone past), finals at
// utterance ends, and runs that end and restart without losing a word. The clock is the audio
// itself: a fake decoder reads words from the samples.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "framework/speech/recognition_session.h"

namespace shell::speech {
namespace {

Words split(const std::string& text) {
  Words out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> shown(const ResultUpdate& u) {
  std::vector<std::string> out;
  for (const auto& r : u.results) out.push_back((r.final ? "F:" : "I:") + r.transcript);
  return out;
}

using Texts = std::vector<std::string>;

TEST(ResultList, PartialWordsShowOnceTheyStoodForThreeTenths) {
  ResultList list(0.3);
  struct Step {
    double at;
    const char* partial;
    Texts expect;  // empty: no update
  };
  const Step steps[] = {
      {0.0, "hello", {}},       {0.2, "hello wor", {}}, {0.3, "hello wor", {"I:hello"}},
      {0.4, "hello world", {}},  // "wor" became "world": its age starts again
      {0.6, "hello world", {}},  // "world" stood only 0.2 s
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    auto u = list.partial(steps[i].at, split(steps[i].partial));
    if (steps[i].expect.empty())
      EXPECT_FALSE(u.has_value()) << steps[i].at;
    else
      EXPECT_EQ(shown(u.value_or(ResultUpdate{})), steps[i].expect) << steps[i].at;
  }
  auto u = list.partial(0.7, split("hello world"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->index, 0u);
  EXPECT_EQ(shown(*u), (Texts{"I:hello world"}));
  // A revised earlier word shortens what stands; words taken back entirely leave the shown words.
  EXPECT_FALSE(list.partial(0.8, split("yellow world")).has_value());
  EXPECT_EQ(shown(list.partial(1.1, split("yellow world")).value_or(ResultUpdate{})), (Texts{"I:yellow world"}));
}

TEST(ResultList, AWordWithAnotherAfterItStandsLessThanTheLastWord) {
  ResultList list(0.3, 0.1);
  struct Step {
    double at;
    const char* partial;
    const char* expect;  // nullptr: no update
  };
  const Step steps[] = {
      {0.0, "the", nullptr},  // the last word waits its 0.3 s
      {0.1, "the", nullptr},
      {0.2, "the river", "the"},    // "the" is followed: 0.1 s is enough
      {0.3, "the river", nullptr},  // "river" is the last word
      {0.4, "the river rose", "the river"},
      {0.5, "the river roads", nullptr},  // a revised last word starts again
      {0.8, "the river roads", "the river roads"},
  };
  for (const auto& step : steps) {
    auto u = list.partial(step.at, split(step.partial));
    if (!step.expect)
      EXPECT_FALSE(u.has_value()) << step.at;
    else
      EXPECT_EQ(shown(u.value_or(ResultUpdate{})), (Texts{std::string("I:") + step.expect})) << step.at;
  }
}

TEST(ResultList, FinalsCloseTheirSlotAndTheListGrows) {
  ResultList list(0.3);
  list.partial(0, split("good evening"));
  list.partial(0.3, split("good evening"));
  auto f = list.utterance_end(split("good evening all"), 0.8);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 0u);
  EXPECT_EQ(shown(*f), (Texts{"F:good evening all"}));
  EXPECT_DOUBLE_EQ(f->results[0].confidence, 0.8);
  list.partial(1.0, split("welcome"));
  auto u = list.partial(1.3, split("welcome"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->index, 1u);
  EXPECT_EQ(shown(*u), (Texts{"F:good evening all", "I:welcome"}));
  // An utterance that ends with no words after showing some takes its slot back.
  auto gone = list.utterance_end({}, 0);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->index, 1u);
  EXPECT_EQ(shown(*gone), (Texts{"F:good evening all"}));
  EXPECT_FALSE(list.utterance_end({}, 0).has_value());
  // Without interim results only finals are reported.
  list.clear();
  list.set_interim(false);
  EXPECT_FALSE(list.partial(2.0, split("quiet")).has_value());
  EXPECT_FALSE(list.partial(2.5, split("quiet")).has_value());
  EXPECT_EQ(shown(list.utterance_end(split("quiet please"), 1).value_or(ResultUpdate{})), (Texts{"F:quiet please"}));
}

// A decoder that reads words from the samples: a sample's value is a word's number (0: silence).
// A word is a run of equal samples; it shows in the partial hypothesis once it has lasted 0.1 s.
// Speech goes on until 0.5 s of silence, as the real decoder's voice detection does.
class TapeDecoder : public Decoder {
 public:
  explicit TapeDecoder(std::map<int, std::string> names) : names_(std::move(names)) {}
  void start_utterance() override {
    words_.clear();
    current_ = 0;
    run_ = 0;
    silence_ = 0;
    speech_ = false;
  }
  bool process(const std::int16_t* s, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      const int v = s[i];
      if (v == 0) {
        if (++silence_ > kSampleRate / 2) speech_ = false;
        current_ = 0;
        continue;
      }
      silence_ = 0;
      speech_ = true;
      if (v != current_) {
        current_ = v;
        run_ = 0;
      }
      if (++run_ == kSampleRate / 10) words_.push_back(names_.at(v));
    }
    return speech_;
  }
  Words partial() override { return words_; }
  Final end_utterance() override { return Final{words_, words_.empty() ? 0.0 : 0.9}; }

 private:
  std::map<int, std::string> names_;
  Words words_;
  int current_ = 0;
  int run_ = 0;
  int silence_ = 0;
  bool speech_ = false;
};

// Audio made of words and pauses: "w:0.3" is a word spoken for 0.3 s, "_:0.6" a pause.
class Tape {
 public:
  Tape& word(const std::string& w, double seconds = 0.3) {
    if (!ids_.count(w)) {
      int id = 2000 + int(ids_.size()) * 10;
      ids_[w] = id;
      names_[id] = w;
    }
    samples_.insert(samples_.end(), std::size_t(seconds * kSampleRate), std::int16_t(ids_[w]));
    // Words are separated by a short gap, as in speech.
    return pause(0.04);
  }
  Tape& words(const std::string& text, double each = 0.3) {
    for (const auto& w : split(text)) word(w, each);
    return *this;
  }
  Tape& pause(double seconds) {
    samples_.insert(samples_.end(), std::size_t(seconds * kSampleRate), std::int16_t(0));
    return *this;
  }
  const std::vector<std::int16_t>& samples() const { return samples_; }
  std::map<int, std::string> names() const { return names_; }

 private:
  std::map<std::string, int> ids_;
  std::map<int, std::string> names_;
  std::vector<std::int16_t> samples_;
};

// Runs a session over a tape the way the page and the worker do: 100 ms pieces of audio, and
// after each end a new start once `restart_after` seconds of audio have gone by (never, if < 0).
struct Client {
  std::vector<std::string> log;  // "start", "audiostart", "result", "error:code", "end"
  Words finals;                  // every final result's words, each once
  std::vector<ResultUpdate> updates;
  std::vector<double> update_at;  // each update's stream time
  int runs = 0;
};

Client play(const Tape& tape, SessionTiming timing, double restart_after = 0.25, bool continuous = true) {
  Client c;
  auto decoder = std::make_unique<TapeDecoder>(tape.names());
  const RecognitionSession* self = nullptr;
  RecognitionSession session(
      std::move(decoder),
      [&](const SessionEvent& e) {
        switch (e.type) {
          case EventType::kStart:
            c.log.push_back("start");
            break;
          case EventType::kAudioStart:
            c.log.push_back("audiostart");
            break;
          case EventType::kEnd:
            c.log.push_back("end");
            break;
          case EventType::kError:
            c.log.push_back("error:" + e.error);
            break;
          case EventType::kResult:
            c.log.push_back("result");
            c.updates.push_back(e.update);
            c.update_at.push_back(self->now());
            for (std::size_t i = e.update.index; i < e.update.results.size(); ++i)
              if (e.update.results[i].final)
                for (const auto& w : split(e.update.results[i].transcript)) c.finals.push_back(w);
            break;
        }
      },
      timing);
  self = &session;
  session.begin_run(continuous, true);
  ++c.runs;
  double ended_at = -1;
  const auto& s = tape.samples();
  const std::size_t piece = kSampleRate / 10;
  for (std::size_t i = 0; i < s.size(); i += piece) {
    session.audio(s.data() + i, std::min(piece, s.size() - i));
    if (!session.running() && ended_at < 0) ended_at = session.now();
    if (!session.running() && restart_after >= 0 && double(i + piece) / kSampleRate >= ended_at + restart_after &&
        session.listening()) {
      session.begin_run(continuous, true);
      ++c.runs;
      ended_at = -1;
    }
  }
  if (session.running()) session.stop();
  return c;
}

TEST(RecognitionSession, RunsEndAtAPauseAfterTheirTimeAndTheRestartLosesNoWord) {
  SessionTiming t;
  t.run_length = 2;
  Tape tape;
  // Sentences of six words with pauses between them; the reader goes on while the client restarts.
  const char* sentences[] = {"one two three four five six", "seven eight nine ten eleven twelve",
                             "alpha bravo charlie delta echo foxtrot", "golf hotel india juliet kilo lima"};
  std::string all;
  for (const char* s : sentences) {
    tape.words(s).pause(0.6);
    all += std::string(all.empty() ? "" : " ") + s;
  }
  tape.pause(1);
  for (double restart : {0.25, 1.5}) {
    Client c = play(tape, t, restart);
    EXPECT_EQ(joined_words(c.finals), all) << "restart after " << restart;
    EXPECT_GE(c.runs, 2) << restart;
    // Every run: start, then its audio start, results, and one end.
    int starts = 0, ends = 0;
    for (std::size_t i = 0; i < c.log.size(); ++i) {
      if (c.log[i] == "start") {
        ++starts;
        ASSERT_LT(i + 1, c.log.size());
        EXPECT_EQ(c.log[i + 1], "audiostart");
      }
      if (c.log[i] == "end") ++ends;
    }
    EXPECT_EQ(starts, c.runs);
    EXPECT_EQ(ends, c.runs);
  }
}

TEST(RecognitionSession, ResultEventsCarryTheRunsWholeList) {
  Tape tape;
  tape.words("good evening").pause(0.8).words("welcome back").pause(0.8);
  Client c = play(tape, SessionTiming{}, -1);
  ASSERT_FALSE(c.updates.empty());
  const ResultUpdate& last = c.updates.back();
  EXPECT_EQ(shown(last), (Texts{"F:good evening", "F:welcome back"}));
  EXPECT_EQ(last.index, 1u);
  // The first word showed as an interim result before its utterance ended.
  EXPECT_EQ(shown(c.updates.front()), (Texts{"I:good"}));
}

TEST(RecognitionSession, AWordShowsSoonAfterTheDecoderHasGonePastIt) {
  // Words of 0.2 s: "two" is in the hypothesis from 0.34 s, "three" from 0.58 s.
  Tape tape;
  tape.words("one two three four", 0.2).pause(1);
  Client c = play(tape, SessionTiming{}, -1);
  double shown_at = -1;
  for (std::size_t i = 0; i < c.updates.size() && shown_at < 0; ++i)
    if (shown(c.updates[i]) == Texts{"I:one two"}) shown_at = c.update_at[i];
  ASSERT_GE(shown_at, 0);
  // Shown at the first look after "three" came, before "two" stood the last word's 0.3 s.
  EXPECT_GE(shown_at, 0.58);
  EXPECT_LT(shown_at, 0.34 + 0.3);
}

TEST(RecognitionSession, SilenceEndsARunWithNoSpeechOnlyWhenNothingWasHeard) {
  SessionTiming t;
  t.no_speech = 3;
  Tape quiet;
  quiet.pause(3.5);
  Client silent = play(quiet, t, -1);
  EXPECT_EQ(silent.log, (Texts{"start", "audiostart", "error:no-speech", "end"}));

  Tape spoke;
  spoke.words("hello there").pause(4);
  Client heard = play(spoke, t, -1);
  ASSERT_GE(heard.log.size(), 2u);
  EXPECT_EQ(heard.log.back(), "end");
  EXPECT_EQ(std::count(heard.log.begin(), heard.log.end(), "error:no-speech"), 0);
  EXPECT_EQ(joined_words(heard.finals), "hello there");
}

TEST(RecognitionSession, LongUtterancesAreCutAtAGapOrAtTheBound) {
  SessionTiming t;
  t.utterance_soft = 1;
  t.utterance_hard = 3;
  t.gap = 0.03;
  // Words with gaps: cut at the first gap after a second.
  Tape gaps;
  gaps.words("a b c d e f g h i j").pause(1);
  Client c = play(gaps, t, -1);
  EXPECT_EQ(joined_words(c.finals), "a b c d e f g h i j");
  int finals = 0;
  for (const auto& u : c.updates)
    if (u.results.size() > u.index && u.results[u.index].final) ++finals;
  EXPECT_GE(finals, 3);

  // No gap at all: cut at the bound.
  Tape drone;
  drone.word("mmm", 7).pause(1);
  Client long_one = play(drone, t, -1);
  int drone_finals = 0;
  for (const auto& u : long_one.updates)
    if (u.results.size() > u.index && u.results[u.index].final) ++drone_finals;
  EXPECT_GE(drone_finals, 2);
}

TEST(RecognitionSession, StopGivesTheFinalOfWhatWasHeardAbortGivesNothing) {
  Tape tape;
  tape.words("hold on");
  {
    std::vector<std::string> log;
    Words finals;
    auto decoder = std::make_unique<TapeDecoder>(tape.names());
    RecognitionSession s(std::move(decoder), [&](const SessionEvent& e) {
      if (e.type == EventType::kEnd) log.push_back("end");
      if (e.type == EventType::kResult && e.update.results.back().final)
        finals = split(e.update.results.back().transcript);
    });
    s.begin_run(true, true);
    s.audio(tape.samples().data(), tape.samples().size());
    s.stop();
    EXPECT_EQ(joined_words(finals), "hold on");
    EXPECT_EQ(log, (Texts{"end"}));
    EXPECT_FALSE(s.listening());
  }
  {
    int events = 0;
    RecognitionSession s(std::make_unique<TapeDecoder>(tape.names()), [&](const SessionEvent&) { ++events; });
    s.begin_run(true, true);
    events = 0;
    s.audio(tape.samples().data(), tape.samples().size() / 2);
    int before = events;
    s.abort();
    EXPECT_EQ(events, before);
    EXPECT_FALSE(s.running());
    EXPECT_FALSE(s.listening());
  }
}

TEST(RecognitionSession, NonContinuousRunsEndAfterTheFirstFinal) {
  Tape tape;
  tape.words("first part").pause(0.8).words("second part").pause(0.8);
  Client c = play(tape, SessionTiming{}, -1, false);
  EXPECT_EQ(joined_words(c.finals), "first part");
  EXPECT_EQ(c.log.back(), "end");
}

TEST(RecognitionSession, AudioIsKeptBetweenRunsOnlyForAWhile) {
  SessionTiming t;
  t.no_speech = 1;
  t.linger = 2;
  Tape tape;
  tape.pause(1.2).words("late words").pause(1);
  // Restarted in time: the words said between the runs arrive in the next run.
  Client soon = play(tape, t, 0.9);
  EXPECT_EQ(joined_words(soon.finals), "late words");
  // Never restarted: after the linger time the session stops listening and drops what it kept.
  std::vector<std::int16_t> quiet(kSampleRate * 3, 0);
  Tape words_tape;
  words_tape.words("gone");
  RecognitionSession s(std::make_unique<TapeDecoder>(words_tape.names()), nullptr, t);
  s.begin_run(true, true);
  s.audio(quiet.data(), kSampleRate + 1600);  // ends the run (no speech for a second)
  EXPECT_FALSE(s.running());
  EXPECT_TRUE(s.listening());
  s.audio(quiet.data(), quiet.size());
  EXPECT_FALSE(s.listening());
}

TEST(RecognitionSession, ALateRestartLosesNoWordAndDoesNotEndAtOnce) {
  SessionTiming t;
  t.no_speech = 1;
  t.linger = 8;
  t.kept = 3;
  Tape tape;
  // The run ends for want of speech; words come while the client is slow to start the next run.
  tape.pause(1.2).pause(2.5).words("late words").pause(0.7).words("more words").pause(1.5);
  Client c = play(tape, t, 4.5);
  EXPECT_EQ(joined_words(c.finals), "late words more words");
  // The silence kept from before the start does not end the new run at once.
  EXPECT_EQ(std::count(c.log.begin(), c.log.end(), "error:no-speech"), 1);
  EXPECT_EQ(c.runs, 2);

  // Only the most recent audio is kept: what was said long before the start is gone.
  Tape long_wait;
  long_wait.pause(1.2).words("early").pause(4).words("recent").pause(1.5);
  Client late = play(long_wait, t, 5.5);
  EXPECT_EQ(joined_words(late.finals), "recent");
}

}  // namespace
}  // namespace shell::speech
