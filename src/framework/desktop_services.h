// The desktop's own dialogs and browser hand-off.
#pragma once

#include <QThreadPool>
#include <QUrl>
#include <functional>

#include "framework/dialogs.h"
#include "framework/opener.h"

namespace shell {

// Each dialog runs on the main thread; a caller on another thread waits for the answer.
class DesktopDialogs : public Dialogs {
 public:
  bool ask(const std::string& title, const std::string& message, const std::string& accept,
           const std::string& cancel) override;
  std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) override;
};

// Starting the system's opener forks the program and waits for the child to start it: on a busy
// machine a second or more. That runs on a thread of its own, one launch after another, so that the
// windows go on meanwhile and the links and calls that come meanwhile meet the one-a-second rule
// at the time they came. On the main thread the answer is given once the launch is queued; another
// thread waits for the launch's own answer.
class DesktopOpener : public Opener {
 public:
  using Launch = std::function<bool(const QUrl&)>;
  explicit DesktopOpener(Launch launch = {});
  ~DesktopOpener() override;
  Status open_url(const std::string& url) override;

 private:
  Launch launch_;
  QThreadPool launches_;
};

}  // namespace shell
