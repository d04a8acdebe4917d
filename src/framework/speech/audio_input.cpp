#include "framework/speech/audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <cstring>
#include <vector>

#include "framework/speech/recognition_session.h"

namespace shell::speech {
namespace {

constexpr qsizetype kInputPieceBytes = kSampleRate / 20 * 2;  // 50 ms of 16-bit mono

}  // namespace

AudioInput::AudioInput(Samples on_samples, Failure on_failure, QObject* parent)
    : QObject(parent), on_samples_(std::move(on_samples)), on_failure_(std::move(on_failure)) {}

AudioInput::~AudioInput() { close(); }

Status AudioInput::open() {
  if (source_) return ok_status();
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return Error{"no audio input device"};
  QAudioFormat format;
  format.setSampleRate(kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return Error{"the audio input cannot record 16 kHz mono"};
  source_ = new QAudioSource(device, format, this);
  // PulseAudio hands the input over in pieces of this size: 50 ms keeps the recogniser close behind
  // the speaker (a second here delayed every word by half a second on average). A busy moment loses
  // nothing: the sound server keeps what has not been read yet.
  source_->setBufferSize(kInputPieceBytes);
  io_ = source_->start();
  if (!io_ || source_->error() != QAudio::NoError) {
    close();
    return Error{"the audio input could not be opened"};
  }
  connect(io_, &QIODevice::readyRead, this, &AudioInput::read);
  connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
    if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError) {
      close();
      if (on_failure_) on_failure_("the audio input stopped");
    }
  });
  return ok_status();
}

void AudioInput::close() {
  if (!source_) return;
  QAudioSource* source = source_;
  source_ = nullptr;
  io_ = nullptr;
  carry_.clear();
  source->disconnect(this);
  source->stop();
  source->deleteLater();
}

void AudioInput::read() {
  if (!io_) return;
  QByteArray bytes = carry_ + io_->readAll();
  const qsizetype whole = bytes.size() - bytes.size() % 2;
  carry_ = bytes.mid(whole);
  if (whole == 0) return;
  std::vector<std::int16_t> samples(std::size_t(whole / 2));
  std::memcpy(samples.data(), bytes.constData(), std::size_t(whole));
  if (on_samples_) on_samples_(samples.data(), samples.size());
}

}  // namespace shell::speech
