// The decoder on Debian's PocketSphinx with its US English acoustic model. For a script it runs on
// a trigram model of the script's spoken words and a dictionary cut to them; without a script, on
// the model's general English language model and full dictionary (slow to load).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/result.h"
#include "framework/speech/language_model.h"
#include "framework/speech/pronunciations.h"
#include "framework/speech/recognition_session.h"

namespace shell::speech {

inline constexpr const char* kDebianSpeechModel = "/usr/share/pocketsphinx/model/en-us";

struct SpeechModel {
  std::filesystem::path dir;

  std::filesystem::path acoustic() const { return dir / "en-us"; }
  std::filesystem::path dictionary() const { return dir / "cmudict-en-us.dict"; }
  std::filesystem::path general_lm() const { return dir / "en-us.lm.bin"; }
  // Whether the model's files are there (nothing is loaded).
  bool present() const;
};

// The language model and dictionary for a script; no sentences (and no model) when nothing of it
// can be said.
struct ScriptModel {
  SpokenScript script;  // the spoken text, words without a pronunciation removed
  Dictionary dictionary;
  std::string arpa;
};

Result<ScriptModel> script_model(const SpeechModel& model, const std::vector<std::string>& written_words,
                                 const Guess& guess);

// A decoder for the script's words; an empty script gets the general model.
Result<std::unique_ptr<Decoder>> make_decoder(const SpeechModel& model, const std::vector<std::string>& written_words,
                                              const Guess& guess);

}  // namespace shell::speech
