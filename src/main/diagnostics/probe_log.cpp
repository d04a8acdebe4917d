/*
 * Records free-text messages, but only when the launch arguments turn probe mode on. The mode is
 * worked out from the arguments on each call, so no state is kept here.
 */
#include "main/diagnostics/probe_log.h"

#include <algorithm>

#include "main/text.h"

namespace sv {
namespace {

bool is_probe_flag(const std::string& arg) { return arg == "--onboarding" || arg.ends_with("-probe"); }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_probe_mode(const std::vector<std::string>& launch_args) {
  return std::any_of(launch_args.begin(), launch_args.end(), is_probe_flag);
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    // Cutting happens only at the start of a character. For "aéb" and a count of 2, the bytes of
    // "é" are at 1 and 2, so the cut comes at byte 3 and gives "aé".
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

shell::Status record_probe_message(const DiagConfig& config, const std::vector<std::string>& launch_args,
                                   const std::function<void(const std::string&)>& print_line, const std::string& msg) {
  if (!is_probe_mode(launch_args)) return shell::Error{"free-text diagnostics are only recorded in probe mode"};
  // The printed line carries the whole message; only the logged copy is shortened.
  if (print_line) print_line("[probe] " + one_line(msg));
  std::string line = unix_seconds_text(config.now()) + " " + one_line(first_chars(msg, kProbeMessageChars));
  return append_log_line(config.folder, kProbeFile, line);
}

}  // namespace sv
