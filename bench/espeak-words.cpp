// espeak-ng's reading of a text with the time of each word, for the voice benchmarks: the command
// line program writes the sound but not the word events that the library reports.
//
//   espeak-words VOICE OUT.wav [WORDS_PER_MINUTE] < text
//
// Writes the reading as a mono 16-bit WAV file and prints one line per word on standard output:
// {"at": seconds into the reading, "pos": the word's first character (0-based), "len": characters}.
#include <espeak-ng/speak_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Reading {
  std::vector<std::int16_t> samples;
  std::vector<espeak_EVENT> words;
};

int collect(short* wav, int count, espeak_EVENT* events) {
  auto* reading = static_cast<Reading*>(events->user_data);
  if (wav && count > 0) reading->samples.insert(reading->samples.end(), wav, wav + count);
  for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e)
    if (e->type == espeakEVENT_WORD) reading->words.push_back(*e);
  return 0;
}

void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(char((value >> (8 * i)) & 0xff));
}

bool write_wav(const std::string& path, const std::vector<std::int16_t>& samples, int rate) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  out << "RIFF";
  put_le(out, 36 + data, 4);
  out << "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, std::uint32_t(rate), 4);
  put_le(out, std::uint32_t(rate * 2), 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out << "data";
  put_le(out, data, 4);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: espeak-words VOICE OUT.wav [WORDS_PER_MINUTE] < text\n";
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate <= 0) {
    std::cerr << "espeak-ng could not start\n";
    return 1;
  }
  if (espeak_SetVoiceByName(argv[1]) != EE_OK) {
    std::cerr << "espeak-ng has no voice " << argv[1] << "\n";
    return 1;
  }
  if (argc == 4 && espeak_SetParameter(espeakRATE, std::atoi(argv[3]), 0) != EE_OK) {
    std::cerr << "espeak-ng refused the rate " << argv[3] << "\n";
    return 1;
  }
  espeak_SetSynthCallback(collect);
  Reading reading;
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &reading) != EE_OK ||
      espeak_Synchronize() != EE_OK) {
    std::cerr << "espeak-ng could not read the text\n";
    return 1;
  }
  espeak_Terminate();
  if (!write_wav(argv[2], reading.samples, rate)) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  for (const auto& w : reading.words)
    std::printf("{\"at\":%.3f,\"pos\":%d,\"len\":%d}\n", w.audio_position / 1000.0, w.text_position - 1, w.length);
  return 0;
}
