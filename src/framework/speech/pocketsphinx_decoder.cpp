#include "framework/speech/pocketsphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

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

// A fresh decoder normalises the audio with the model's stored cepstral mean, which can be far
// from this speaker and microphone: its first utterance comes out much worse than the rest. So
// the first second of speech it hears is decoded twice: once to measure the speech's own mean,
// which then replaces the stored one, and again, from the same audio, for the words.
class PocketSphinxDecoder : public Decoder {
 public:
  explicit PocketSphinxDecoder(ps_decoder_t* ps) : ps_(ps) {}

  void start_utterance() override {
    ps_start_utt(ps_.get());
    if (!warm_) remember_mean();
  }

  bool process(const std::int16_t* samples, std::size_t count) override {
    ps_process_raw(ps_.get(), samples, count, FALSE, FALSE);
    if (!warm_) {
      heard_.insert(heard_.end(), samples, samples + count);
      if (speech_frames() == 0 && heard_.size() > kLeadIn) heard_.erase(heard_.begin(), heard_.end() - kLeadIn);
      if (speech_frames() >= kWarmFrames) warm_up();
    }
    return ps_get_in_speech(ps_.get()) != 0;
  }

  Words partial() override { return split_words(ps_get_hyp(ps_.get(), nullptr)); }

  Final end_utterance() override {
    if (!warm_ && speech_frames() >= kWarmFrames / 4) warm_up();
    ps_end_utt(ps_.get());
    Final out;
    out.words = split_words(ps_get_hyp(ps_.get(), nullptr));
    // Without a lattice (best path search off) there is no posterior: the share of the
    // utterance's frames that its words cover stands in as a rough confidence.
    out.confidence = out.words.empty() ? 0 : coverage();
    return out;
  }

 private:
  static constexpr int kWarmFrames = 250;                  // 2.5 s of speech (under the window)
  static constexpr std::size_t kLeadIn = kSampleRate / 2;  // audio kept before the first speech

  cmn_t* cmn() { return ps_get_feat(ps_.get())->cmn_struct; }

  void remember_mean() {
    cmn_t* c = cmn();
    // Same mean, its sums brought back to the normaliser's window: no rescaling during the warm-up.
    cmn_live_set(c, c->cmn_mean);
    sum_at_start_.assign(c->sum, c->sum + c->veclen);
    frames_at_start_ = c->nframe;
    heard_.clear();
  }

  // Speech frames normalised since the utterance began (silence never reaches the normaliser).
  int speech_frames() {
    const int n = cmn()->nframe - frames_at_start_;
    return n < 0 ? -1 : n;  // the normaliser rescaled its sums: no measurement
  }

  void warm_up() {
    warm_ = true;
    cmn_t* c = cmn();
    const int n = speech_frames();
    if (n > 0) {
      std::vector<mfcc_t> mean(std::size_t(c->veclen));
      for (int i = 0; i < c->veclen; ++i) mean[std::size_t(i)] = (c->sum[i] - sum_at_start_[std::size_t(i)]) / n;
      cmn_live_set(c, mean.data());
    }
    // The same audio again, for the words.
    ps_end_utt(ps_.get());
    ps_start_utt(ps_.get());
    ps_process_raw(ps_.get(), heard_.data(), heard_.size(), FALSE, FALSE);
    std::vector<std::int16_t>().swap(heard_);
  }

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
  bool warm_ = false;
  std::vector<std::int16_t> heard_;  // this utterance's audio, while not warm
  std::vector<mfcc_t> sum_at_start_;
  int frames_at_start_ = 0;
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
