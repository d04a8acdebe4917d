// JSON text written straight into one string, for the large answers (a page of scripts): no value
// tree, no copy of each body. Every text in the store came through the JSON parser, so it is valid
// UTF-8 and only needs escaping.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sv::service {

// Whether any of the 8 bytes of `w` is a control character, '"' or '\\' (bit tricks on a whole word:
// a script's body is long and seldom needs escaping).
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((w - ones * 0x20) & ~w & highs) != 0;  // a byte below 0x20
  return control || has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'));
}

inline void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Whole words that need nothing are skipped.
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (word_needs_escape(w)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// `"name":` before a member's value.
inline void append_json_key(std::string& out, std::string_view name) {
  append_json_string(out, name);
  out.push_back(':');
}

inline void append_json_int(std::string& out, std::int64_t n) { out.append(std::to_string(n)); }

inline void append_json_bool(std::string& out, bool b) { out.append(b ? "true" : "false"); }

}  // namespace sv::service
