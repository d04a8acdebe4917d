// The desktop's own dialogs and browser hand-off.
#pragma once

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

class DesktopOpener : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace shell
