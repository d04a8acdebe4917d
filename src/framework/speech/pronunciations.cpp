/*
 * Turns words into the phones of the acoustic model and builds the dictionary text a decoder
 * loads. cut_dictionary() reads the model's full dictionary once, keeps the lines of the wanted
 * words and asks the guess function for the rest. EspeakPronouncer can serve as that guess: its
 * phones() takes espeak-ng's phoneme names from phonemes() and has model_phones() map them through
 * a fixed table. espeak-ng's state belongs to the whole process, so setup and phoneme calls share
 * one mutex.
 */
#include "framework/speech/pronunciations.h"

#include <espeak-ng/speak_lib.h>

#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

namespace shell::speech {
namespace {

// espeak-ng's American English phonemes -> the model's phones.
const std::map<std::string, std::string>& phone_map() {
  static const std::map<std::string, std::string> table = {
      // consonants
      {"p", "P"},
      {"b", "B"},
      {"t", "T"},
      {"d", "D"},
      {"k", "K"},
      {"g", "G"},
      {"f", "F"},
      {"v", "V"},
      {"T", "TH"},
      {"D", "DH"},
      {"s", "S"},
      {"z", "Z"},
      {"S", "SH"},
      {"Z", "ZH"},
      {"tS", "CH"},
      {"dZ", "JH"},
      {"h", "HH"},
      {"m", "M"},
      {"n", "N"},
      {"N", "NG"},
      {"l", "L"},
      {"r", "R"},
      {"w", "W"},
      {"j", "Y"},
      {"t#", "T"},
      {"d#", "D"},
      {"?", "T"},
      {"x", "K"},
      {"C", "HH"},
      {"n-", "AH N"},
      {"l-", "AH L"},
      {"m-", "AH M"},
      {"r-", "ER"},
      {"@L", "AH L"},
      {"z#", "Z"},
      {"s#", "S"},
      // vowels
      {"a", "AE"},
      {"a#", "AH"},
      {"aa", "AE"},
      {"A:", "AA"},
      {"A@", "AA R"},
      {"A", "AA"},
      {"0", "AA"},
      {"O", "AO"},
      {"O:", "AO"},
      {"O2", "AO"},
      {"O@", "AO R"},
      {"o@", "AO R"},
      {"oU", "OW"},
      {"o", "OW"},
      {"OI", "OY"},
      {"aI", "AY"},
      {"aI3", "AY ER"},
      {"aI@", "AY ER"},
      {"aU", "AW"},
      {"aU@", "AW ER"},
      {"@", "AH"},
      {"@2", "AH"},
      {"@5", "AH"},
      {"3", "ER"},
      {"3:", "ER"},
      {"V", "AH"},
      {"E", "EH"},
      {"E2", "EH"},
      {"E#", "EH"},
      {"e@", "EH R"},
      {"eI", "EY"},
      {"e", "EY"},
      {"I", "IH"},
      {"I2", "IH"},
      {"I#", "IH"},
      {"i", "IY"},
      {"i:", "IY"},
      {"i@", "IY R"},
      {"i@3", "IY R"},
      {"u:", "UW"},
      {"u", "UW"},
      {"U", "UH"},
      {"U@", "UH R"},
      {"@r", "ER"},
  };
  return table;
}

// The library's own lock: its state is process-wide.
std::mutex& espeak_lock() {
  static std::mutex m;
  return m;
}

// The library is set up once for the process and stays so: it cannot be set up again after
// espeak_Terminate (its worker thread never comes back), so it is never terminated.
bool espeak_setup() {
  // A function-local static runs its initialiser once even when threads race here, and a failed
  // setup is remembered too: later pronouncers are then not ready and give no phonemes.
  static const bool ready = [] {
    std::lock_guard<std::mutex> lock(espeak_lock());
    return espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0 &&
           espeak_SetVoiceByName("en-us") == EE_OK;
  }();
  return ready;
}

}  // namespace

// Splits at the separators and looks up each name: "z_'o@_v_a_T" becomes "Z AO R V AE TH", where
// 'o@ loses its stress mark and yields the two phones "AO R".
std::optional<std::string> model_phones(const std::string& espeak_phonemes) {
  std::string phones;
  std::string token;
  auto flush = [&] {
    // Stress and syllable marks carry no phone.
    std::string name;
    for (char c : token)
      if (c != '\'' && c != ',' && c != '%' && c != '=' && c != ';') name += c;
    token.clear();
    if (name.empty()) return;
    auto it = phone_map().find(name);
    // A name the table lacks is tried once more without its last character, so a variant such as
    // "k#" still finds "k" and gives "K".
    if (it == phone_map().end() && name.size() > 1) it = phone_map().find(name.substr(0, name.size() - 1));
    // A phoneme unknown even then is skipped and the rest of the word is kept; the word fails only
    // when no phone at all is left.
    if (it == phone_map().end()) return;
    phones += (phones.empty() ? "" : " ") + it->second;
  };
  for (char c : espeak_phonemes) {
    if (c == '_' || c == ' ' || c == '\n')
      flush();
    else
      token += c;
  }
  // The last phoneme has no separator after it, so it is still waiting in token.
  flush();
  if (phones.empty()) return std::nullopt;
  return phones;
}

EspeakPronouncer::EspeakPronouncer() : ready_(espeak_setup()) {}

std::optional<std::string> EspeakPronouncer::phonemes(const std::string& word) const {
  if (!ready_ || word.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(espeak_lock());
  std::string out;
  const void* text = word.c_str();
  // One clause per call, until the text is used up.
  while (text) {
    // The '_' in the second byte asks for that character between phonemes, which model_phones()
    // needs to tell "t_S" from "tS". The call moves text past the clause it read and sets it to
    // null at the end, which ends the loop.
    const char* part = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, 0x01 | ('_' << 8));
    if (!part) break;
    if (*part) out += (out.empty() ? "" : " ") + std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> EspeakPronouncer::phones(const std::string& word) const {
  auto p = phonemes(word);
  if (!p) return std::nullopt;
  return model_phones(*p);
}

Dictionary cut_dictionary(std::istream& full, const Words& words, const Guess& guess) {
  const std::unordered_set<std::string> wanted(words.begin(), words.end());
  std::set<std::string> found;
  Dictionary out;
  std::string line;
  while (std::getline(full, line)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    // Further pronunciations of a word are written with a number, as in "read(2)"; cutting at the
    // parenthesis gives "read", so all variants of a wanted word are kept. Without a parenthesis
    // the whole key is the word.
    std::string base = key.substr(0, key.find('('));
    if (!wanted.count(base)) continue;
    out.text += line + "\n";
    found.insert(base);
  }
  for (const auto& w : words) {
    if (found.count(w)) {
      out.from_model.push_back(w);
      continue;
    }
    // An empty guess function is allowed: words the model lacks then all count as missing.
    auto phones = guess ? guess(w) : std::nullopt;
    if (!phones) {
      out.missing.push_back(w);
      continue;
    }
    out.text += w + " " + *phones + "\n";
    out.guessed.push_back(w);
  }
  return out;
}

}  // namespace shell::speech
