// The framework's own commands: events between windows (emit, emit to one window, listen, unlisten;
// a page never sends one of the shell's own events) and closing the calling window.
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "framework/app.h"
#include "framework/args.h"
#include "framework/speech/speech_service.h"

namespace shell {
namespace {

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

}  // namespace

CallResult Application::framework_command(const Call& call) {
  const Args args(call);
  auto payload = [&]() {
    const Json* p = args.find("payload");
    return p ? *p : Json();
  };
  auto event = [&]() -> Result<std::string> {
    auto name = args.text("event");
    if (!name) return name;
    if (!valid_event_name(name.value()))
      return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
    return name;
  };

  if (call.name == fwcmd::kEmit || call.name == fwcmd::kEmitTo) {
    auto name = event();
    if (!name) return Error{name.error()};
    // The shell's own events (its menu, updates, downloads, windows) never come from a page.
    if (is_shell_event(name.value())) return Error{"Event " + name.value() + " is sent only by the program itself."};
    std::optional<std::string> target;
    if (call.name == fwcmd::kEmitTo) {
      auto to = args.text("target");
      if (!to) return Error{to.error()};
      target = to.value();
    }
    deliver(target, name.value(), payload(), false);
    return Reply::null();
  }
  if (call.name == fwcmd::kListen || call.name == fwcmd::kUnlisten) {
    auto name = event();
    if (!name) return Error{name.error()};
    if (auto* w = window(call.window)) w->set_listening(name.value(), call.name == fwcmd::kListen);
    return Reply::null();
  }
  if (call.name == fwcmd::kSpeechStart || call.name == fwcmd::kSpeechStop || call.name == fwcmd::kSpeechAbort) {
    if (!speech_) return Error{"speech recognition is not available"};
    return speech_->handle(call);
  }
  if (call.name == fwcmd::kStoreWrite) return journal_command(call);
  if (call.name == fwcmd::kWindowClose) {
    QPointer<ShellWindow> w = window(call.window);
    QTimer::singleShot(0, this, [w] {
      if (w) w->close();
    });
    return Reply::null();
  }
  return Error{"Command " + call.name + " not allowed by ACL"};
}

}  // namespace shell
