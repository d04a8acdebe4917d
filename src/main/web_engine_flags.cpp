/*
 * Rewrites the engine's flags in the process environment. The text is split into words, debugging
 * switches are dropped with their values, the rest is quoted again where needed, and one timer
 * switch is added if absent. The stored result, not the original text, then decides about the
 * software backend, and the debugging address is set last. All this has to happen before the
 * engine reads its variables.
 */
#include "main/web_engine_flags.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sv {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view word) {
  while (!word.empty() && is_space(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_space(word.back())) word.remove_suffix(1);
  return word;
}

bool is_switch(std::string_view word) { return !trimmed(word).empty() && trimmed(word).front() == '-'; }

// A switch that opens or widens the debugging endpoint. The engine trims each word and accepts one
// or two dashes; the name is compared in lower case so that no spelling slips through.
bool is_debugging_switch(std::string_view word) {
  // Quotes can leave white space inside a word, so it is trimmed before the dash is looked for.
  std::string_view w = trimmed(word);
  if (w.empty() || w.front() != '-') return false;
  while (!w.empty() && w.front() == '-') w.remove_prefix(1);
  // Without "=" the search gives npos and the whole word is the name;
  // "--Remote-Debugging-Port=9222" is compared as "remote-debugging-port".
  std::string name(w.substr(0, w.find('=')));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.starts_with("remote-debugging") || name.starts_with("remote-allow-origins");
}

bool has_value(std::string_view word) { return word.find('=') != std::string_view::npos; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> split_engine_flags(std::string_view flags) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Kept apart from the word's text so that a bare pair of quotes still yields a word, an empty
  // one.
  bool in_word = false;
  for (char c : flags) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (is_space(c) && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no space after it, and an unclosed quote runs to the end of the text.
  if (in_word) words.push_back(word);
  return words;
}

std::string without_debugging_flags(std::string_view flags) {
  const std::vector<std::string> words = split_engine_flags(flags);
  std::string kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A next word that starts with a dash is a switch of its own, so it is not swallowed as the
    // value.
    if (is_debugging_switch(word)) {
      // "--remote-debugging-port 9222": the next word is its value.
      if (!has_value(word) && i + 1 < words.size() && !is_switch(words[i + 1])) ++i;
      continue;
    }
    if (trimmed(word).empty()) continue;
    if (!kept.empty()) kept += ' ';
    // Splitting removed the quotes, so a word with white space needs them back or it would split
    // in two. No word holds a quote itself, so nothing has to be escaped.
    const bool spaced = std::any_of(word.begin(), word.end(), is_space);
    kept += spaced ? '"' + word + '"' : word;
  }
  return kept;
}

std::string engine_flags_for_start(std::string_view flags) {
  static constexpr std::string_view kKeepTimers = "--disable-background-timer-throttling";
  std::string kept = without_debugging_flags(flags);
  for (const std::string& word : split_engine_flags(kept))
    if (trimmed(word) == kKeepTimers) return kept;
  return kept.empty() ? std::string(kKeepTimers) : kept + ' ' + std::string(kKeepTimers);
}

bool engine_draws_without_gpu(std::string_view flags) {
  for (const std::string& word : split_engine_flags(flags)) {
    std::string_view w = trimmed(word);
    while (!w.empty() && w.front() == '-') w.remove_prefix(1);
    if (w == "disable-gpu" || w == "disable-gpu-compositing") return true;
  }
  return false;
}

void prepare_web_engine_environment() {
  unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string start_flags = engine_flags_for_start(flags ? flags : "");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", start_flags.c_str(), 1);
  // The final 0 leaves a value that is already set.
  if (engine_draws_without_gpu(start_flags)) setenv("QT_QUICK_BACKEND", "software", 0);
  if (const char* port = std::getenv("SCROLLVANE_TEST_DEBUG_PORT"); port && all_digits(port))
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", (std::string("127.0.0.1:") + port).c_str(), 1);
}

}  // namespace sv
