// What a reader says for a script: its written words as lower-case spoken words, numbers, symbols
// and common abbreviations written out, split into sentences. The recogniser's language model is
// built from this text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell::speech {

using Words = std::vector<std::string>;

// The ways a written word is read aloud, the usual one first; empty when nothing is said for it
// (punctuation alone). "1999" -> {"nineteen ninety nine"}, {"one thousand nine hundred ninety nine"}.
std::vector<Words> spoken_readings(const std::string& written);

// Whether a written word closes a sentence ("night." does, "Dr." and "3.5" do not).
bool ends_sentence(const std::string& written);

struct SpokenScript {
  std::vector<Words> sentences;  // the script as read, with the usual reading of every word
  std::vector<Words> variants;   // each other reading of a word, with up to two words of context on each side
};

SpokenScript spoken_script(const std::vector<std::string>& written_words);

// Every distinct word of a spoken script, sorted.
Words vocabulary(const SpokenScript& script);

// "42" -> "forty two"; numbers past the billions are read digit by digit.
Words cardinal_words(std::uint64_t n);
Words ordinal_words(std::uint64_t n);

}  // namespace shell::speech
