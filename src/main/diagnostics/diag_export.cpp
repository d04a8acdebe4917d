#include "main/diagnostics/diag_export.h"

namespace sv {
namespace {

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Checks the bytes after the lead: continuation bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_sequence(std::string_view seq) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(seq[i]); };
  for (std::size_t i = 1; i < seq.size(); ++i)
    if ((byte(i) & 0xC0) != 0x80) return false;
  if (seq.size() == 3) {
    if (byte(0) == 0xE0 && byte(1) < 0xA0) return false;
    if (byte(0) == 0xED && byte(1) > 0x9F) return false;
  }
  if (seq.size() == 4) {
    if (byte(0) == 0xF0 && byte(1) < 0x90) return false;
    if (byte(0) == 0xF4 && byte(1) > 0x8F) return false;
  }
  return true;
}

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

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    if (n == 0 || i + n > text.size() || !valid_sequence(text.substr(i, n))) return false;
    i += n;
  }
  return true;
}

std::string export_header(SystemTime now) {
  return "# Scrollvane " SV_VERSION " diagnostics export, " + unix_seconds_text(now) + " (unix seconds), " +
         std::string(build_os_name()) + " " + std::string(build_arch_name()) + "\n";
}

std::string collect_diagnostics_text(const std::filesystem::path& folder, const std::string& header) {
  std::string text = header;
  append_generation(text, folder / kDiagFileOld);
  append_generation(text, folder / kDiagFile);
  return text;
}

shell::Result<std::optional<std::string>> export_diagnostics(const DiagConfig& config, shell::Dialogs* dialogs) {
  using Answer = std::optional<std::string>;
  if (dialogs == nullptr || !dialogs->ask(kExportTitle, kExportMessage)) return Answer{};
  shell::SaveDialogRequest request{"", kExportFileName, {shell::FileFilter{"Text", {"txt"}}}};
  auto target = dialogs->save_file(request);
  if (!target) return Answer{};
  std::string text = collect_diagnostics_text(config.folder, export_header(config.now()));
  if (auto written = write_whole_file(*target, text); !written) return shell::Error{written.error()};
  return Answer{target->string()};
}

}  // namespace sv
