#include "framework/speech/pocketsphinx_decoder.h"

#include <pocketsphinx.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>

namespace shell::speech {
namespace {

struct DecoderFree {
  void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
struct ConfigFree {
  void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};

Words split_words(const char* text) {
  Words out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class PocketSphinxDecoder : public Decoder {
 public:
  explicit PocketSphinxDecoder(ps_decoder_t* ps) : ps_(ps) {}

  void start_utterance() override { ps_start_utt(ps_.get()); }

  bool process(const std::int16_t* samples, std::size_t count) override {
    ps_process_raw(ps_.get(), samples, count, FALSE, FALSE);
    return ps_get_in_speech(ps_.get()) != 0;
  }

  Words partial() override { return split_words(ps_get_hyp(ps_.get(), nullptr)); }

  Final end_utterance() override {
    ps_end_utt(ps_.get());
    Final out;
    out.words = split_words(ps_get_hyp(ps_.get(), nullptr));
    // Without a lattice (best path search off) there is no posterior: the share of the
    // utterance's frames that its words cover stands in as a rough confidence.
    out.confidence = out.words.empty() ? 0 : coverage();
    return out;
  }

 private:
  double coverage() {
    int frames = ps_get_n_frames(ps_.get());
    if (frames <= 0) return 0;
    int covered = 0;
    for (ps_seg_t* seg = ps_seg_iter(ps_.get()); seg; seg = ps_seg_next(seg)) {
      const char* w = ps_seg_word(seg);
      if (!w || w[0] == '<' || w[0] == '[') continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      covered += ef - sf + 1;
    }
    return std::min(1.0, double(covered) / frames);
  }

  std::unique_ptr<ps_decoder_t, DecoderFree> ps_;
};

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

Result<std::unique_ptr<Decoder>> init_decoder(const SpeechModel& model, const std::string& lm,
                                              const std::string& dict) {
  std::vector<std::string> args = {
      "-hmm", model.acoustic().string(), "-lm", lm, "-dict", dict,
      // Closing a long utterance stays cheap without the second passes.
      "-fwdflat", "no", "-bestpath", "no",
      // The script's model is small and sure of itself: trust it more, and look wider among the
      // acoustic model's densities (fewer script words mistaken for short common ones).
      "-lw", "10", "-topn", "8",
      // Digital silence between words (synthetic or gated input) confuses the front end: a little
      // dither, always the same, keeps it steady.
      "-dither", "yes", "-seed", "1", "-logfn", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::unique_ptr<cmd_ln_t, ConfigFree> config(cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE));
  if (!config) return Error{"the speech model's settings were refused"};
  ps_decoder_t* ps = ps_init(config.get());
  if (!ps) return Error{"the speech model could not be loaded"};
  return std::unique_ptr<Decoder>(std::make_unique<PocketSphinxDecoder>(ps));
}

}  // namespace

bool SpeechModel::present() const {
  std::error_code ec;
  for (const char* f : {"mdef", "means", "variances", "transition_matrices", "noisedict", "feat.params"})
    if (!std::filesystem::is_regular_file(acoustic() / f, ec)) return false;
  return std::filesystem::is_regular_file(dictionary(), ec) && std::filesystem::is_regular_file(general_lm(), ec);
}

Result<ScriptModel> script_model(const SpeechModel& model, const std::vector<std::string>& written_words,
                                 const Guess& guess) {
  ScriptModel out;
  out.script = spoken_script(written_words);
  std::ifstream full(model.dictionary());
  if (!full) return Error{"the speech model's dictionary cannot be read"};
  out.dictionary = cut_dictionary(full, vocabulary(out.script), guess);
  if (!out.dictionary.missing.empty()) {
    const std::set<std::string> missing(out.dictionary.missing.begin(), out.dictionary.missing.end());
    for (auto* list : {&out.script.sentences, &out.script.variants}) {
      for (auto& s : *list) std::erase_if(s, [&](const std::string& w) { return missing.count(w) > 0; });
      std::erase_if(*list, [](const Words& s) { return s.empty(); });
    }
  }
  if (out.script.sentences.empty()) return out;
  std::vector<Words> corpus = out.script.sentences;
  corpus.insert(corpus.end(), out.script.variants.begin(), out.script.variants.end());
  out.arpa = trigram_arpa(corpus);
  return out;
}

Result<std::unique_ptr<Decoder>> make_decoder(const SpeechModel& model, const std::vector<std::string>& written_words,
                                              const Guess& guess) {
  if (!model.present()) return Error{"the speech model is not installed"};
  auto script = script_model(model, written_words, guess);
  if (!script) return Error{script.error()};
  if (script.value().script.sentences.empty()) {
    // Nothing of a script to listen for: general English.
    return init_decoder(model, model.general_lm().string(), model.dictionary().string());
  }
  // The decoder reads its files while it is made; they are not needed afterwards.
  QTemporaryDir dir;
  if (!dir.isValid()) return Error{"no temporary folder for the speech model"};
  const std::filesystem::path folder = dir.path().toStdString();
  const auto lm = folder / "script.lm";
  const auto dict = folder / "script.dict";
  if (!write_file(lm, script.value().arpa) || !write_file(dict, script.value().dictionary.text))
    return Error{"the script's speech model could not be written"};
  return init_decoder(model, lm.string(), dict.string());
}

}  // namespace shell::speech
