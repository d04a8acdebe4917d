/*
 * Builds a plain-text export from the two generations of the structured log and writes it to a
 * file the user picks. The flow stops with an empty answer if the user declines at either dialog,
 * and the logs are read only after both have been answered. The log files themselves are not
 * changed.
 */
#include "main/diagnostics/diag_export.h"

#include "main/text.h"

namespace sv {
namespace {

// The check covers the file as a whole, so one bad byte drops the entire generation and not just
// its line.
void append_generation(std::string& out, const std::filesystem::path& file) {
  auto content = read_whole_file(file);
  if (content && is_valid_utf8(*content)) out += *content;
}

}  // namespace

std::string_view build_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string_view build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string export_header(SystemTime now) {
  return "# Scrollvane " SV_VERSION " diagnostics export, " + unix_seconds_text(now) + " (unix seconds), " +
         std::string(build_os_name()) + " " + std::string(build_arch_name()) + "\n";
}

std::string collect_diagnostics_text(const std::filesystem::path& folder, const std::string& header) {
  std::string text = header;
  // The older generation goes first so that the lines stay in the order they were appended.
  append_generation(text, folder / kDiagFileOld);
  append_generation(text, folder / kDiagFile);
  return text;
}

shell::Result<std::optional<std::string>> export_diagnostics(const DiagConfig& config, shell::Dialogs* dialogs) {
  using Answer = std::optional<std::string>;
  // Having no dialogs counts as declining, not as an error.
  if (dialogs == nullptr || !dialogs->ask(kExportTitle, kExportMessage, "Export\u2026", "Cancel")) return Answer{};
  shell::SaveDialogRequest request{"", kExportFileName, {shell::FileFilter{"Text", {"txt"}}}};
  auto target = dialogs->save_file(request);
  if (!target) return Answer{};
  std::string text = collect_diagnostics_text(config.folder, export_header(config.now()));
  if (auto written = write_whole_file(*target, text); !written) return shell::Error{written.error()};
  return Answer{target->string()};
}

}  // namespace sv
