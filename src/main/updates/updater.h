// The updater's place in the program: its settings (the build's feed and key; a test start may
// point it elsewhere), the start-up task and the menu's command.
#pragma once

#include <filesystem>
#include <functional>

#include "framework/app.h"
#include "main/commands/command.h"
#include "main/updates/update_check.h"

namespace sv {

// The feed and key of the build; when SCROLLVANE_TEST_DEBUG_PORT marks a test start,
// SCROLLVANE_TEST_UPDATE_ENDPOINT and SCROLLVANE_TEST_UPDATE_PUBKEY replace them.
UpdateConfig update_config(const std::string& endpoint, const std::string& public_key,
                           const std::filesystem::path& data_dir);

// The line the start-up task prints for a check's outcome.
std::string update_outcome_line(const shell::Result<std::optional<std::string>>& outcome);

// Runs on a worker: hands a staged update to the system's installer, checks for a new one and,
// when one was staged, tells every window with `kv:update-ready` (from the main thread).
void startup_update_task(shell::Application& app, const CommandEnv& env);

// check_for_updates: the staged version, or null when up to date; an error rejects the call.
CommandResult cmd_check_for_updates(CommandEnv& env, const Call& call);

}  // namespace sv
