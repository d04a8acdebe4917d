// The system's default audio input at 16 kHz, mono, 16-bit, through Qt Multimedia (PulseAudio on
// Linux). Lives on the thread that opens it; delivers samples there as they come.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/result.h"

class QAudioSource;
class QIODevice;

namespace shell::speech {

class AudioInput : public QObject {
  Q_OBJECT
 public:
  using Samples = std::function<void(const std::int16_t* samples, std::size_t count)>;
  using Failure = std::function<void(const std::string& message)>;

  AudioInput(Samples on_samples, Failure on_failure, QObject* parent = nullptr);
  ~AudioInput() override;

  // Opens the default input; the reason when there is none or it cannot be opened.
  Status open();
  void close();
  bool is_open() const { return source_ != nullptr; }

 private:
  void read();

  Samples on_samples_;
  Failure on_failure_;
  QAudioSource* source_ = nullptr;
  QIODevice* io_ = nullptr;
  QByteArray carry_;  // an odd byte left from the last read
};

}  // namespace shell::speech
