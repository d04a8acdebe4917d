/*
 * Cuts a stream of audio into utterances and runs and reports their events to the sink. audio()
 * hands samples to decode(), which splits them into frames; decode_frame() feeds the decoder and
 * decides where an utterance ends, and after_utterance() whether the run ends with it. After a run
 * has ended by itself, audio is queued, and the next begin_run() decodes it first. Time is counted
 * in decoded samples, so queued audio does not advance it. Nothing here locks, so calls must not
 * overlap between threads.
 */
#include "framework/speech/recognition_session.h"

#include <algorithm>
#include <cmath>

namespace shell::speech {
namespace {

constexpr std::size_t kFrame = kSampleRate / 100;  // 10 ms
constexpr double kPartialEvery = 0.1;              // seconds of audio between looks at the partial

// Mean power in decibels. The added 1 keeps the logarithm defined, so pure silence gives 0; a
// constant level of 100 has a mean square of 10000 and gives about 40.
double level_db(const std::int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return 10 * std::log10(sum / double(std::max<std::size_t>(count, 1)) + 1);
}

}  // namespace

RecognitionSession::RecognitionSession(std::unique_ptr<Decoder> decoder, EventSink sink, SessionTiming timing)
    : decoder_(std::move(decoder)),
      sink_(std::move(sink)),
      timing_(timing),
      results_(timing.hold, timing.hold_followed) {
  // The decoder has an utterance open from here on: whoever ends one starts the next at once, so
  // process() can be called at any time.
  decoder_->start_utterance();
}

void RecognitionSession::report(EventType type, ResultUpdate update, std::string error) {
  if (sink_) sink_(SessionEvent{type, std::move(update), std::move(error)});
}

void RecognitionSession::report_update(const std::optional<ResultUpdate>& update) {
  if (!update) return;
  reported_ = true;
  report(EventType::kResult, *update);
}

void RecognitionSession::begin_run(bool continuous, bool interim) {
  if (running_) return;
  running_ = true;
  lingering_ = false;
  continuous_ = continuous;
  reported_ = false;
  results_.clear();
  results_.set_interim(interim);
  run_start_ = now();
  report(EventType::kStart);
  audio_started_ = false;
  lingered_ = 0;
  if (!pending_.empty()) {
    // What was heard since the last run ended is this run's first audio. It is older than the
    // start: silence in it does not count towards the run's end for want of speech.
    report(EventType::kAudioStart);
    audio_started_ = true;
    // Taken out of the member before decoding: the replay may itself end the run, and decode()
    // then puts the remaining audio back into pending_.
    auto kept = std::move(pending_);
    pending_.clear();
    pending_samples_ = 0;
    replaying_ = true;
    for (const auto& chunk : kept) decode(chunk.data(), chunk.size());
    replaying_ = false;
  }
  // The wait for speech is counted from the end of the replay. If an utterance is still open,
  // finish_utterance() sets this time instead.
  if (running_ && !in_utterance_) quiet_since_ = now();
}

void RecognitionSession::audio(const std::int16_t* samples, std::size_t count) {
  if (!running_) {
    if (lingering_) keep_for_next_run(samples, count);
    return;
  }
  if (!audio_started_) {
    audio_started_ = true;
    report(EventType::kAudioStart);
  }
  decode(samples, count);
}

// Between runs: a client restarts after every end, late when it is busy, so the most recent audio
// waits for its start; when no start comes for long, this was not a restart and listening stops.
void RecognitionSession::keep_for_next_run(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;
  lingered_ += count;
  // Counts everything heard since the run's end, including chunks already dropped from the queue.
  if (double(lingered_) / kSampleRate > timing_.linger) {
    lingering_ = false;
    pending_.clear();
    pending_samples_ = 0;
    return;
  }
  pending_.emplace_back(samples, samples + count);
  pending_samples_ += count;
  const auto keep = std::size_t(timing_.kept * kSampleRate);
  // The oldest chunk goes only if the others still cover the wanted length. With 30 s (480000
  // samples) and chunks of 1600, the 301st chunk pushes out the first and 300 stay.
  while (pending_.size() > 1 && pending_samples_ - pending_.front().size() >= keep) {
    pending_samples_ -= pending_.front().size();
    pending_.pop_front();
  }
}

void RecognitionSession::decode(const std::int16_t* samples, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // A frame can end the run in the middle of a chunk; the rest of the chunk then belongs to the
    // next run.
    if (!running_) {
      keep_for_next_run(samples + i, count - i);
      return;
    }
    std::size_t n = std::min(kFrame, count - i);
    decode_frame(samples + i, n);
    i += n;
  }
  if (running_ && !replaying_ && !in_utterance_ && now() - quiet_since_ >= timing_.no_speech) {
    if (!reported_) report(EventType::kError, {}, "no-speech");
    end_run();
  }
}

void RecognitionSession::decode_frame(const std::int16_t* samples, std::size_t count) {
  const double db = level_db(samples, count);
  floor_db_ = std::min(floor_db_, db);
  const bool speech = decoder_->process(samples, count);
  decoded_ += count;
  const double t = now();
  if (speech && !in_utterance_) {
    in_utterance_ = true;
    utterance_start_ = t;
    next_partial_ = t;
    quiet_frames_ = 0;
    peak_db_ = db;
  }
  if (!in_utterance_) return;
  peak_db_ = std::max(peak_db_, db);
  // Quiet means in the lowest quarter between the quietest frame heard and this utterance's peak:
  // with 30 and 70 dB, below 40. A spread of 10 dB or less is too small to tell gaps from speech.
  const bool quiet = peak_db_ - floor_db_ > 10 && db < floor_db_ + 0.25 * (peak_db_ - floor_db_);
  quiet_frames_ = quiet ? quiet_frames_ + 1 : 0;
  const double length = t - utterance_start_;
  if (!speech) {
    finish_utterance();
    after_utterance(true);
  } else if (length >= timing_.utterance_hard) {
    finish_utterance();
    // A cut at the hard limit falls in running speech, so it is not a pause at which a long run
    // may end.
    after_utterance(false);
  } else if (length >= timing_.utterance_soft && quiet_frames_ * 0.01 >= timing_.gap - 1e-9) {
    // With a gap of 0.05 s this takes five quiet frames in a row; the small tolerance absorbs
    // rounding in the product.
    finish_utterance();
    after_utterance(true);
  } else if (t >= next_partial_ - 1e-9) {
    next_partial_ = t + kPartialEvery;
    report_update(results_.partial(t, decoder_->partial()));
  }
}

void RecognitionSession::finish_utterance() {
  Decoder::Final final = decoder_->end_utterance();
  decoder_->start_utterance();
  in_utterance_ = false;
  quiet_since_ = now();
  quiet_frames_ = 0;
  report_update(results_.utterance_end(final.words, final.confidence));
}

void RecognitionSession::after_utterance(bool at_pause) {
  // Counts finals, not utterances: a noise that decoded to no words leaves a single-result run
  // waiting for speech.
  if (!continuous_ && results_.final_count() > 0)
    end_run();
  else if (at_pause && now() - run_start_ >= timing_.run_length)
    end_run();
}

// The state changes before the event goes out, so a sink that asks listening() during kEnd learns
// that audio is still wanted.
void RecognitionSession::end_run() {
  running_ = false;
  lingering_ = true;
  lingered_ = 0;
  report(EventType::kEnd);
}

void RecognitionSession::stop() {
  if (!running_) {
    abort();
    return;
  }
  // Valid without speech too, since the decoder's utterance is always open; a final result, if
  // there is one, is reported before the end.
  finish_utterance();
  running_ = false;
  lingering_ = false;
  pending_.clear();
  pending_samples_ = 0;
  report(EventType::kEnd);
}

void RecognitionSession::abort() {
  if (in_utterance_) {
    decoder_->end_utterance();
    decoder_->start_utterance();
    in_utterance_ = false;
  }
  running_ = false;
  lingering_ = false;
  pending_.clear();
  pending_samples_ = 0;
  results_.clear();
}

}  // namespace shell::speech
