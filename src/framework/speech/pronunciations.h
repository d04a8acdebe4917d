// Pronunciations for a script's words: the model's own dictionary where it knows a word, else
// espeak-ng's reading of it (names, made-up words) in the model's phones.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "framework/speech/spoken_words.h"

namespace shell::speech {

// A word's phones in the model's set ("Z AO R V AE TH"), or nothing when it cannot be said.
using Guess = std::function<std::optional<std::string>(const std::string& word)>;

// espeak-ng's phoneme names (American English, "_" between phonemes) in the model's phones.
std::optional<std::string> model_phones(const std::string& espeak_phonemes);

// espeak-ng keeps its state inside the library, for the whole process: the first of these objects
// sets it up, and every call takes the library's one lock.
class EspeakPronouncer {
 public:
  EspeakPronouncer();

  bool ready() const { return ready_; }
  // The word's espeak-ng phonemes ("z_'o@_v_a_T"), or nothing.
  std::optional<std::string> phonemes(const std::string& word) const;
  std::optional<std::string> phones(const std::string& word) const;

 private:
  bool ready_ = false;
};

struct Dictionary {
  std::string text;  // in the decoder's dictionary format
  Words from_model;  // words the model's dictionary has
  Words guessed;     // words pronounced through the guess
  Words missing;     // words with no pronunciation: left out of the model
};

// The model's dictionary cut to `words`, with guesses for the words it lacks.
Dictionary cut_dictionary(std::istream& full, const Words& words, const Guess& guess);

}  // namespace shell::speech
