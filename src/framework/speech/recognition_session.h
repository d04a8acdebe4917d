// One recognition session: a decoder kept for the session's whole life, fed with 16 kHz audio, and
// the runs a Web Speech client starts on it (start, audio start, results, errors, end). A run ends
// by itself after a stretch with no speech, or at the first pause once it has lasted about a
// minute; the audio heard until the client starts the next run is kept and decoded then, so no
// word is lost across the restart. All times are stream times: seconds of audio decoded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/speech/result_list.h"

namespace shell::speech {

inline constexpr int kSampleRate = 16000;

class Decoder {
 public:
  struct Final {
    Words words;
    double confidence = 0;
  };
  virtual ~Decoder() = default;
  virtual void start_utterance() = 0;
  // Feeds 16 kHz mono samples; answers whether the decoder hears speech now.
  virtual bool process(const std::int16_t* samples, std::size_t count) = 0;
  // The current utterance's best hypothesis so far.
  virtual Words partial() = 0;
  virtual Final end_utterance() = 0;
};

struct SessionTiming {
  double hold = 0.3;           // a partial's last word must stand this long to show
  double hold_followed = 0;    // and a word with another after it (the decoder has gone past it)
  double no_speech = 8;        // a run with no speech for this long ends
  double run_length = 60;      // a run ends at the first pause after this long
  double utterance_soft = 4;   // past this an utterance is cut at the next gap between words
  double utterance_hard = 20;  // and past this at once
  double linger = 60;          // between runs, audio is wanted this long for the next start
  double kept = 30;            // and the most recent this much of it is kept for that start
  double gap = 0.05;           // quiet this long between words counts as a gap
};

enum class EventType { kStart, kAudioStart, kResult, kError, kEnd };

struct SessionEvent {
  EventType type;
  ResultUpdate update;  // kResult
  std::string error;    // kError: a Web Speech error code
};

using EventSink = std::function<void(const SessionEvent&)>;

class RecognitionSession {
 public:
  RecognitionSession(std::unique_ptr<Decoder> decoder, EventSink sink, SessionTiming timing = {});

  void begin_run(bool continuous, bool interim);
  void audio(const std::int16_t* samples, std::size_t count);
  // Ends the run: the final result of what was heard, then the end.
  void stop();
  // Drops the run and what was heard; reports nothing.
  void abort();

  bool running() const { return running_; }
  // Whether audio is still wanted: during a run, and between runs for a while.
  bool listening() const { return running_ || lingering_; }
  double now() const { return double(decoded_) / kSampleRate; }

 private:
  void decode(const std::int16_t* samples, std::size_t count);
  void decode_frame(const std::int16_t* samples, std::size_t count);
  void finish_utterance();
  // A run ends after its first final result when it is not continuous, and at a pause once it
  // has lasted long enough.
  void after_utterance(bool at_pause);
  void end_run();
  void report(EventType type, ResultUpdate update = {}, std::string error = {});
  void report_update(const std::optional<ResultUpdate>& update);
  void keep_for_next_run(const std::int16_t* samples, std::size_t count);

  std::unique_ptr<Decoder> decoder_;
  EventSink sink_;
  SessionTiming timing_;
  ResultList results_;

  bool running_ = false;
  bool lingering_ = false;
  bool continuous_ = true;
  bool audio_started_ = false;
  bool in_utterance_ = false;
  bool reported_ = false;   // the run has reported a result
  bool replaying_ = false;  // decoding the audio kept for the run before its start
  std::uint64_t decoded_ = 0;
  double run_start_ = 0;
  double utterance_start_ = 0;
  double next_partial_ = 0;
  double quiet_since_ = 0;  // the end of the last utterance, or the run's start
  int quiet_frames_ = 0;    // consecutive quiet frames in the current utterance
  double floor_db_ = 1e9;   // the quietest frame heard
  double peak_db_ = -1e9;   // the loudest frame of the current utterance
  std::deque<std::vector<std::int16_t>> pending_;
  std::size_t pending_samples_ = 0;
  std::size_t lingered_ = 0;  // samples heard since the last run ended
};

}  // namespace shell::speech
