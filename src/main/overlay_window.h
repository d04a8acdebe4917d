// The prompter window as the overlay commands drive it, over the framework's windows.
#pragma once

#include <memory>

#include "framework/app.h"
#include "main/commands/overlay_commands.h"

namespace sv {

// Null when the application has no prompter window.
std::unique_ptr<OverlayWindow> make_overlay_window(shell::Application& app);

}  // namespace sv
