// The result list of one recognition run, as a Web Speech client sees it: one result per
// utterance, final once the utterance has ended; the current utterance's result is interim and
// shows only the words of the decoder's partial hypothesis that have stood unchanged for a while:
// the last word, which the decoder may still be hearing, longer than a word it has gone past.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "framework/speech/spoken_words.h"

namespace shell::speech {

struct SpeechResult {
  std::string transcript;
  double confidence = 0;
  bool final = false;

  bool operator==(const SpeechResult&) const = default;
};

// What a result event carries: the run's whole list and the index of its first changed result.
struct ResultUpdate {
  std::size_t index = 0;
  std::vector<SpeechResult> results;
};

class ResultList {
 public:
  // `hold_seconds`: how long the hypothesis's last word must stand to show; `followed_seconds`: a
  // word with another word after it (at most `hold_seconds`).
  explicit ResultList(double hold_seconds = 0.3, double followed_seconds = 0.3)
      : hold_(hold_seconds), followed_(std::min(followed_seconds, hold_seconds)) {}

  // The decoder's partial hypothesis of the current utterance at stream time `now` (seconds).
  // Answers an update when the interim result changed.
  std::optional<ResultUpdate> partial(double now, const Words& words);
  // The current utterance has ended with these words; its result becomes final.
  std::optional<ResultUpdate> utterance_end(const Words& words, double confidence);

  // A new run starts a new list.
  void clear();
  void set_interim(bool on) { interim_on_ = on; }
  std::size_t final_count() const { return finals_.size(); }
  bool empty() const { return finals_.empty() && !interim_; }

 private:
  std::vector<SpeechResult> list() const;
  ResultUpdate update_from(std::size_t index) const { return ResultUpdate{index, list()}; }

  double hold_;
  double followed_;
  bool interim_on_ = true;
  std::vector<SpeechResult> finals_;
  std::optional<SpeechResult> interim_;
  Words hypothesis_;
  std::vector<double> since_;  // when each word of the hypothesis last changed (its prefix included)
};

std::string joined_words(const Words& words);

}  // namespace shell::speech
