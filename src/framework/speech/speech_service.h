// The local speech recogniser behind the framework's plugin:speech commands. Pages start, stop and
// abort recognition runs; a worker thread owns the decoder, the audio input and the session, and
// the run's events (start, audio start, results, errors, end) go back to the page that started it.
// Nothing is loaded before the first start.
//
//   plugin:speech|start {session, run, words?, lang?, continuous?, interimResults?}
//   plugin:speech|stop  {session, run}
//   plugin:speech|abort {session}
//   event "plugin:speech" {session, run, type: "start" | "audiostart" | "end"}
//                         {session, run, type: "result", index, results: [{transcript, confidence, final}]}
//                         {session, run, type: "error", error, message}
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/ipc.h"
#include "framework/speech/pocketsphinx_decoder.h"

class QThread;

namespace shell::speech {

inline constexpr const char* kSpeechEvent = "plugin:speech";

// A run as the page asked for it.
struct RunRequest {
  std::string window;
  std::string session;
  std::int64_t run = 0;
  std::vector<std::string> words;
  std::string lang;
  bool continuous = false;
  bool interim = false;
};

// The page's arguments of a plugin:speech command, or the text of what is wrong with them.
Result<RunRequest> read_request(const Call& call);

// Whether a recognition language is one the model speaks (any English, or the page's default).
bool english(const std::string& lang);

// Hands an event to a window's page; called on the main thread.
using Deliver = std::function<void(const std::string& window, const Json& payload)>;

class SpeechWorker;

class SpeechService : public QObject {
  Q_OBJECT
 public:
  SpeechService(SpeechModel model, Deliver deliver, QObject* parent = nullptr);
  ~SpeechService() override;

  // Whether the model is installed (checked once, nothing loaded).
  bool available() const { return available_; }
  // A page's plugin:speech call: the answer is at once; the run's events follow.
  CallResult handle(const Call& call);
  // The window's page is going away: its run ends without a word, its input closes.
  void drop_window(const std::string& window);

 private:
  SpeechWorker* worker();

  SpeechModel model_;
  Deliver deliver_;
  bool available_ = false;
  QThread* thread_ = nullptr;
  SpeechWorker* worker_ = nullptr;
};

}  // namespace shell::speech
