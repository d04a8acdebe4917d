#include "main/setup.h"

#include "main/config/app_config.h"

namespace sv {
namespace {

// Closing the workspace window ends the program with exit code 0.
void install_main_close(shell::Application& app) {
  if (auto* main = app.window(kMainWindow)) {
    main->set_close_handler([&app](shell::ShellWindow&) {
      app.exit(0);
      return true;
    });
  }
}

// The prompter window is never closed, only hidden; the workspace hears about it.
void install_overlay_close(shell::Application& app) {
  if (auto* overlay = app.window(kOverlayWindow)) {
    overlay->set_close_handler([&app](shell::ShellWindow& w) {
      w.hide();
      app.emit_to(kMainWindow, "kv:overlay-close", nullptr);
      return false;
    });
  }
}

}  // namespace

shell::Status app_setup(shell::Application& app, CommandEnv&) {
  install_main_close(app);
  install_overlay_close(app);
  return shell::ok_status();
}

}  // namespace sv
