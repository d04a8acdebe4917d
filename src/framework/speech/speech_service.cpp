/*
 * Carries speech commands from the application to a worker on its own thread and the recognition
 * events back. SpeechService::handle() checks the arguments, creates the worker on first use and
 * queues the call, so loading a decoder or decoding does not block the caller. SpeechWorker holds
 * one recognition session, one audio input and the one page run they serve (target_). Audio goes
 * from the input through heard() into the session, whose events return through report() and send()
 * as JSON. The post function then queues them to the application's thread for delivery.
 */
#include "framework/speech/speech_service.h"

#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <optional>

#include "framework/args.h"
#include "framework/speech/audio_input.h"

namespace shell::speech {
namespace {

constexpr std::size_t kMaxWords = 100000;
constexpr std::size_t kMaxWordBytes = 256;
constexpr std::size_t kMaxSessionBytes = 128;

Error bad_arg(const Call& call, const char* key, const std::string& what) { return Args(call).invalid(key, what); }

// An argument that is absent or null counts as not given.
const Json* find_arg(const Call& call, const char* key) {
  const Json* v = Args(call).find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Absent or null reads as false; a value of another type is an error rather than being converted.
Result<bool> flag(const Call& call, const char* key) {
  const Json* v = find_arg(call, key);
  if (!v) return false;
  if (!v->is_boolean()) return bad_arg(call, key, "expected a boolean");
  return v->get<bool>();
}

Json plain_event(const RunRequest& target, const char* type) {
  return Json{{"session", target.session}, {"run", target.run}, {"type", type}};
}

// Each event carries the run's whole list, with index marking the first changed entry: after two
// finals, a new interim result gives index 2 and three results.
Json result_event(const RunRequest& target, const ResultUpdate& update) {
  Json results = Json::array();
  for (const auto& r : update.results)
    results.push_back({{"transcript", r.transcript}, {"confidence", r.confidence}, {"final", r.final}});
  Json e = plain_event(target, "result");
  e["index"] = update.index;
  e["results"] = std::move(results);
  return e;
}

Json error_event(const RunRequest& target, const std::string& code, const std::string& message) {
  Json e = plain_event(target, "error");
  e["error"] = code;
  e["message"] = message;
  return e;
}

}  // namespace

// Reads only as much as the command needs: abort takes the session, stop also the run, and start
// everything. Fields not read keep their defaults, so code handling an abort must not rely on run
// or words.
Result<RunRequest> read_request(const Call& call) {
  RunRequest r;
  r.window = call.window;
  const Json* session = find_arg(call, "session");
  if (!session) return Args(call).missing("session");
  if (!session->is_string() || session->get<std::string>().empty() ||
      session->get<std::string>().size() > kMaxSessionBytes)
    return bad_arg(call, "session", "expected a non-empty string");
  r.session = session->get<std::string>();
  if (call.name == fwcmd::kSpeechAbort) return r;

  const Json* run = find_arg(call, "run");
  if (!run) return Args(call).missing("run");
  if (!run->is_number_integer() || run->get<std::int64_t>() < 0) return bad_arg(call, "run", "expected a whole number");
  r.run = run->get<std::int64_t>();
  if (call.name == fwcmd::kSpeechStop) return r;

  if (const Json* words = find_arg(call, "words")) {
    if (!words->is_array() || words->size() > kMaxWords)
      return bad_arg(call, "words", "expected a list of at most " + std::to_string(kMaxWords) + " words");
    for (const auto& w : *words) {
      if (!w.is_string() || w.get<std::string>().size() > kMaxWordBytes)
        return bad_arg(call, "words",
                       "expected words of text, each at most " + std::to_string(kMaxWordBytes) + " bytes");
      r.words.push_back(w.get<std::string>());
    }
  }
  if (const Json* lang = find_arg(call, "lang")) {
    if (!lang->is_string()) return bad_arg(call, "lang", "expected a string");
    r.lang = lang->get<std::string>();
  }
  auto continuous = flag(call, "continuous");
  if (!continuous) return Error{continuous.error()};
  auto interim = flag(call, "interimResults");
  if (!interim) return Error{interim.error()};
  r.continuous = continuous.value();
  r.interim = interim.value();
  return r;
}

// Compares without regard to case and wants "en" alone or followed by a separator: "en-US" and
// "EN_gb" pass, "eng" does not. No language given counts as English.
bool english(const std::string& lang) {
  if (lang.empty()) return true;
  std::string l;
  for (char c : lang) l += char(std::tolower(static_cast<unsigned char>(c)));
  return l == "en" || l.rfind("en-", 0) == 0 || l.rfind("en_", 0) == 0;
}

// Lives on the speech thread: the decoder session, the audio input and the page run they serve.
class SpeechWorker : public QObject {
 public:
  SpeechWorker(SpeechModel model, std::function<void(std::string, Json)> post)
      : model_(std::move(model)), post_(std::move(post)) {}

  // Takes over from whatever run is active, then builds or reuses the decoder, opens the
  // microphone and begins the run. When a step fails, the page gets an error and an end without a
  // start.
  void start(const RunRequest& r) {
    if (target_ && (target_->window != r.window || target_->session != r.session)) {
      // Another recogniser takes the microphone: the one running is aborted.
      if (session_ && session_->running()) {
        // Sent while target_ still names the old run, so both events reach the page that is losing
        // the microphone.
        send(error_event(*target_, "aborted", "another recognition started"));
        send(plain_event(*target_, "end"));
      }
      // Needed between runs as well: it drops the audio kept for the old page's restart, which
      // would otherwise be decoded as the new page's first words. A restart by the same page skips
      // this and gets that audio.
      if (session_) session_->abort();
    } else if (session_ && session_->running()) {
      session_->abort();  // the page started anew before our end reached it
    }
    // Set before the first possible failure, because fail() addresses its events through target_.
    target_ = r;
    if (!english(r.lang)) return fail("language-not-supported", "only English is recognised here");
    // Building a decoder is slow, so a session is kept across runs, even for another page, as long
    // as the word list is identical, order included.
    if (!session_ || words_ != r.words) {
      // The old decoder is released before the new one is built, so the two are not in memory
      // together. If building fails, the missing session forces a new attempt at the next start,
      // whatever words_ holds.
      session_.reset();
      auto decoder = make_decoder(model_, r.words, [this](const std::string& w) { return pronouncer().phones(w); });
      if (!decoder) return fail("language-not-supported", decoder.error());
      words_ = r.words;
      session_ = std::make_unique<RecognitionSession>(std::move(decoder.value()),
                                                      [this](const SessionEvent& e) { report(e); });
    }
    // The input opens before the run begins, so a microphone that cannot be opened is reported as
    // an error with no start event before it.
    if (auto opened = input().open(); !opened) return fail("audio-capture", opened.error());
    session_->begin_run(r.continuous, r.interim);
  }

  void stop(const RunRequest& r) {
    if (!serves(r.window, r.session)) return;
    if (session_ && session_->running() && target_->run == r.run)
      session_->stop();
    else if (session_)
      session_->abort();
    close_input_when_done();
  }

  void abort(const std::string& window, const std::string& session) {
    if (!serves(window, session)) return;
    if (session_) session_->abort();
    close_input_when_done();
  }

  // For a window that is going away. The session and its decoder stay for a later start with the
  // same words, while the cleared target keeps further events from being sent.
  void drop(const std::string& window) {
    if (!target_ || target_->window != window) return;
    if (session_) session_->abort();
    target_.reset();
    close_input_when_done();
  }

  // Must run on the speech thread, where the input was created. The session goes first; heard()
  // and input_failed() both allow for its absence.
  void shut_down() {
    session_.reset();
    input_.reset();
  }

 private:
  bool serves(const std::string& window, const std::string& session) const {
    return target_ && target_->window == window && target_->session == session;
  }

  void send(Json payload) {
    if (target_) post_(target_->window, std::move(payload));
  }

  // Every failure ends like a run, with an error and then an end. The abort reports nothing
  // itself, so the page does not get a second end. Callers need target_ to be set.
  void fail(const char* code, const std::string& message) {
    send(error_event(*target_, code, message));
    send(plain_event(*target_, "end"));
    if (session_) session_->abort();
    close_input_when_done();
  }

  void report(const SessionEvent& e) {
    if (!target_) return;
    switch (e.type) {
      case EventType::kStart:
        return send(plain_event(*target_, "start"));
      case EventType::kAudioStart:
        return send(plain_event(*target_, "audiostart"));
      case EventType::kResult:
        return send(result_event(*target_, e.update));
      case EventType::kError:
        return send(error_event(*target_, e.error, ""));
      case EventType::kEnd:
        return send(plain_event(*target_, "end"));
    }
  }

  void heard(const std::int16_t* samples, std::size_t count) {
    if (!session_) return;
    session_->audio(samples, count);
    // This chunk may have used up the wait between runs, and no other call need follow to release
    // the microphone.
    close_input_when_done();
  }

  // Between runs a failure is silent, since the page has already had its end; the abort just stops
  // the waiting.
  void input_failed(const std::string& message) {
    if (session_ && session_->running()) {
      session_->abort();
      send(error_event(*target_, "audio-capture", message));
      send(plain_event(*target_, "end"));
    } else if (session_) {
      session_->abort();
    }
  }

  // Depends on listening(), not running(): the microphone stays open between runs so that speech
  // during a restart is caught.
  void close_input_when_done() {
    if (input_ && (!session_ || !session_->listening())) input_->close();
  }

  // Created on first use, from start(), so that the audio object comes to life on the speech
  // thread and not on the one that constructed the worker.
  AudioInput& input() {
    if (!input_)
      input_ = std::make_unique<AudioInput>([this](const std::int16_t* s, std::size_t n) { heard(s, n); },
                                            [this](const std::string& m) { input_failed(m); });
    return *input_;
  }

  // Delays espeak-ng's setup until a script has a word that the model's dictionary lacks.
  EspeakPronouncer& pronouncer() {
    if (!pronouncer_) pronouncer_.emplace();
    return *pronouncer_;
  }

  SpeechModel model_;
  std::function<void(std::string, Json)> post_;
  std::optional<EspeakPronouncer> pronouncer_;
  std::unique_ptr<AudioInput> input_;
  std::unique_ptr<RecognitionSession> session_;
  std::vector<std::string> words_;  // the script the session's decoder was built for
  std::optional<RunRequest> target_;
};

SpeechService::SpeechService(SpeechModel model, Deliver deliver, QObject* parent)
    : QObject(parent), model_(std::move(model)), deliver_(std::move(deliver)), available_(model_.present()) {}

// The blocking call waits its turn behind calls already queued, so a pending start is carried out
// first. The worker is deleted only after wait(), when its thread can no longer be running any of
// its code.
SpeechService::~SpeechService() {
  if (!thread_) return;
  // The worker's audio objects belong to its thread: they go there, then the thread ends.
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->shut_down(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete worker_;
}

SpeechWorker* SpeechService::worker() {
  if (worker_) return worker_;
  // Events can still be queued when the service is destroyed. The guarded pointer turns null then,
  // and the queued call, which runs on the application's thread, drops the event.
  QPointer<SpeechService> self(this);
  auto post = [self](std::string window, Json payload) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, window = std::move(window), payload = std::move(payload)] {
          if (self && self->deliver_) self->deliver_(window, payload);
        },
        Qt::QueuedConnection);
  };
  thread_ = new QThread(this);
  thread_->setObjectName(QStringLiteral("speech"));
  // Has no parent, because Qt does not move an object with a parent to another thread; the
  // destructor deletes it instead. Calls queued to it run on the speech thread once it has been
  // moved.
  worker_ = new SpeechWorker(model_, post);
  worker_->moveToThread(thread_);
  thread_->start();
  return worker_;
}

// Success means only that the command was queued. Wrong arguments and a missing model are answered
// here, while later failures, such as an unsupported language or a microphone that does not open,
// arrive as events.
CallResult SpeechService::handle(const Call& call) {
  if (!available_) return Error{"speech recognition is not available: its model is not installed"};
  auto request = read_request(call);
  if (!request) return Error{request.error()};
  SpeechWorker* w = worker();
  if (call.name == fwcmd::kSpeechStart)
    QMetaObject::invokeMethod(
        w, [w, r = request.value()] { w->start(r); }, Qt::QueuedConnection);
  else if (call.name == fwcmd::kSpeechStop)
    QMetaObject::invokeMethod(
        w, [w, r = request.value()] { w->stop(r); }, Qt::QueuedConnection);
  else if (call.name == fwcmd::kSpeechAbort)
    QMetaObject::invokeMethod(
        w, [w, r = request.value()] { w->abort(r.window, r.session); }, Qt::QueuedConnection);
  else
    return Error{"Command " + call.name + " not found"};
  return Reply::null();
}

// Without a worker no recognition was ever started, so no thread is created just to drop a window.
void SpeechService::drop_window(const std::string& window) {
  if (!worker_) return;
  QMetaObject::invokeMethod(
      worker_, [w = worker_, window] { w->drop(window); }, Qt::QueuedConnection);
}

}  // namespace shell::speech
