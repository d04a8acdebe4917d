// Probe mode and the free-text probe log, for reproducing field problems on an installed build.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "main/diagnostics/log_files.h"

namespace sv {

inline constexpr std::size_t kProbeMessageChars = 2000;

// True when a launch argument (after the program path) ends in "-probe" or is "--onboarding".
bool is_probe_mode(const std::vector<std::string>& launch_args);

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// In probe mode: prints "[probe] " + msg, then appends "<unix seconds> <first 2000 characters>" to
// probe.log, the message written as one_line() writes it. Outside probe mode it refuses and touches
// nothing.
shell::Status record_probe_message(const DiagConfig& config, const std::vector<std::string>& launch_args,
                                   const std::function<void(const std::string&)>& print_line, const std::string& msg);

}  // namespace sv
