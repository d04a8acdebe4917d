// The local recogniser on the real model: the script's dictionary (names pronounced through
// espeak-ng), and espeak-ng's reading of a script, made into a 16 kHz recording with sox and
// decoded from the file in live-sized pieces, coming back as the script's words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/speech/pocketsphinx_decoder.h"

namespace shell::speech {
namespace {

namespace fs = std::filesystem;

const char* kScript =
    "Good evening, and welcome to the harbour report. My name is Veyra Quillane, and tonight we look back "
    "at 1999, when the old lighthouse on Marrow Point was sold for 42 thousand dollars. Doctor Zorvath "
    "Elmsworth bought it with 3 friends from the village. They painted the tower white and red, fixed the "
    "lamp, and opened a small museum on the 2nd floor. Since then, more than 15,000 visitors have climbed "
    "its 117 steps. In the spring of 2021, a storm broke 6 windows, but the lamp kept turning. Tonight, "
    "Veyra will show you the museum, the lamp room and the view across the bay.";

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

SpeechModel installed_model() { return SpeechModel{kDebianSpeechModel}; }

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sv-speech-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// espeak-ng reads the text into a WAV file; sox makes it 16 kHz mono 16-bit samples (no dither,
// so that every run decodes the same samples).
std::vector<std::int16_t> spoken_recording(const std::string& text, const std::string& voice, const fs::path& folder) {
  const fs::path txt = folder / "script.txt", wav = folder / "reading.wav", raw = folder / "reading.raw";
  std::ofstream(txt) << text;
  const std::string cmd = "espeak-ng -v " + voice + " -w '" + wav.string() + "' -f '" + txt.string() + "' && sox '" +
                          wav.string() + "' -D -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Word error rate: edit distance over the reference's length.
double word_error_rate(const Words& ref, const Words& hyp) {
  std::vector<std::size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return double(prev[hyp.size()]) / double(ref.size());
}

TEST(SpeechModel, IsInstalledAndItsDictionaryCoversTheScript) {
  ASSERT_TRUE(installed_model().present());
  EXPECT_FALSE(SpeechModel{"/nonexistent/model"}.present());
  EspeakPronouncer espeak;
  ASSERT_TRUE(espeak.ready());
  auto model = script_model(installed_model(), split(kScript), [&](const std::string& w) { return espeak.phones(w); });
  ASSERT_TRUE(model.ok()) << model.error();
  const Dictionary& dict = model.value().dictionary;
  EXPECT_TRUE(dict.missing.empty()) << ::testing::PrintToString(dict.missing);
  // Made-up names are pronounced through espeak-ng, in the model's phones.
  for (const char* name : {"zorvath", "quillane", "veyra"})
    EXPECT_NE(std::find(dict.guessed.begin(), dict.guessed.end(), name), dict.guessed.end()) << name;
  EXPECT_NE(dict.text.find("\nzorvath Z AO R V AE TH\n"), std::string::npos) << dict.text;
  // Numbers are there as the words a reader says.
  for (const char* w : {"nineteen", "ninety", "forty", "second", "fifteen", "seventeen", "twenty"})
    EXPECT_NE(std::find(dict.from_model.begin(), dict.from_model.end(), w), dict.from_model.end()) << w;
  // Every word of the language model has a pronunciation, and nothing else is in the dictionary.
  EXPECT_EQ(dict.from_model.size() + dict.guessed.size(), vocabulary(model.value().script).size());
}

struct Decoded {
  Words heard;
  double build_seconds = 0;
  double real_time_factor = 0;
  double audio_seconds = 0;
};

// Decodes a recording as the program does: 100 ms pieces into one session, a new run started as
// soon as one ends, the final results of every run kept.
Decoded decode(const std::vector<std::int16_t>& samples) {
  Decoded out;
  EspeakPronouncer espeak;
  const auto built_at = std::chrono::steady_clock::now();
  auto decoder =
      make_decoder(installed_model(), split(kScript), [&](const std::string& w) { return espeak.phones(w); });
  out.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - built_at).count();
  if (!decoder.ok()) return out;
  RecognitionSession session(std::move(decoder.value()), [&](const SessionEvent& e) {
    if (e.type != EventType::kResult) return;
    for (std::size_t i = e.update.index; i < e.update.results.size(); ++i) {
      if (!e.update.results[i].final) continue;
      auto w = split(e.update.results[i].transcript);
      out.heard.insert(out.heard.end(), w.begin(), w.end());
    }
  });
  std::vector<std::int16_t> all = samples;
  all.resize(all.size() + kSampleRate, 0);  // a second of silence after the reading
  const auto started = std::chrono::steady_clock::now();
  session.begin_run(true, true);
  const std::size_t piece = kSampleRate / 10;
  for (std::size_t i = 0; i < all.size(); i += piece) {
    session.audio(all.data() + i, std::min(piece, all.size() - i));
    if (!session.running()) session.begin_run(true, true);
  }
  session.stop();
  out.audio_seconds = double(samples.size()) / kSampleRate;
  out.real_time_factor =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / out.audio_seconds;
  return out;
}

TEST(SpeechModel, DecodesEspeakReadingsOfTheScript) {
  struct Case {
    const char* voice;
    double max_error_rate;
  };
  // espeak-ng's voices differ a lot in how well the acoustic model takes them.
  const Case cases[] = {{"en-us", 0.2}, {"en-us+klatt", 0.08}};
  Words reference;
  for (const auto& s : spoken_script(split(kScript)).sentences) reference.insert(reference.end(), s.begin(), s.end());
  TempFolder folder;
  for (const auto& c : cases) {
    const auto samples = spoken_recording(kScript, c.voice, folder.path());
    ASSERT_GT(samples.size(), std::size_t(kSampleRate * 10)) << "espeak-ng or sox failed";
    Decoded d = decode(samples);
    const double wer = word_error_rate(reference, d.heard);
    std::printf(
        "[speech] %s: %zu words, %.1f s of audio; model built in %.3f s, real-time factor %.3f, word error "
        "rate %.3f\n",
        c.voice, reference.size(), d.audio_seconds, d.build_seconds, d.real_time_factor, wer);
    // The build time and the real-time factor are printed only: how fast the decoder runs is a
    // figure of bench/basic-voice.bench.mjs, not something a test on a busy machine can hold.
    EXPECT_LE(wer, c.max_error_rate) << c.voice << " heard: " << joined_words(d.heard);
  }
}

}  // namespace
}  // namespace shell::speech
