#include "main/setup.h"

#include "main/config/app_config.h"
#include "main/diagnostics/diagnostics_commands.h"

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

shell::Status app_setup(shell::Application& app, CommandEnv& env) {
  // Start-of-day work of the diagnostics log; failures are ignored.
  DiagConfig diag = default_diag_config();
  prune_log_folder(diag);
  write_launch_event(diag, env.launch_args);
  install_main_close(app);
  install_overlay_close(app);
  return shell::ok_status();
}

}  // namespace sv
