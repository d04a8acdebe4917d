#include "framework/speech/result_list.h"

namespace shell::speech {

std::string joined_words(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<SpeechResult> ResultList::list() const {
  std::vector<SpeechResult> out = finals_;
  if (interim_) out.push_back(*interim_);
  return out;
}

std::optional<ResultUpdate> ResultList::partial(double now, const Words& words) {
  // A word keeps its age while it and every word before it stay the same.
  std::size_t same = 0;
  while (same < words.size() && same < hypothesis_.size() && words[same] == hypothesis_[same]) ++same;
  since_.resize(same);
  since_.resize(words.size(), now);
  hypothesis_ = words;

  std::size_t stable = 0;
  while (stable < since_.size()) {
    const double hold = stable + 1 < since_.size() ? followed_ : hold_;
    if (now - since_[stable] < hold - 1e-9) break;
    ++stable;
  }
  if (!interim_on_) return std::nullopt;
  Words shown(words.begin(), words.begin() + stable);
  // Nothing stands yet (or the decoder took back its first word): what is shown stays until new
  // words stand or the utterance ends.
  if (shown.empty()) return std::nullopt;
  SpeechResult next{joined_words(shown), 0, false};
  if (interim_ && *interim_ == next) return std::nullopt;
  interim_ = next;
  return update_from(finals_.size());
}

std::optional<ResultUpdate> ResultList::utterance_end(const Words& words, double confidence) {
  hypothesis_.clear();
  since_.clear();
  const bool had_interim = interim_.has_value();
  interim_.reset();
  if (words.empty()) {
    if (!had_interim) return std::nullopt;
    return update_from(finals_.size());
  }
  finals_.push_back(SpeechResult{joined_words(words), confidence, true});
  return update_from(finals_.size() - 1);
}

void ResultList::clear() {
  finals_.clear();
  interim_.reset();
  hypothesis_.clear();
  since_.clear();
}

}  // namespace shell::speech
