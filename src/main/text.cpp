/*
 * Checks, repairs and escapes UTF-8 text one sequence at a time. The public functions walk their
 * input with sequence_length and advance by the length it returns, so that function alone decides
 * what counts as valid. one_line repairs its input first and then either copies a sequence or
 * writes an escape for it, which is why its own loop has no branch for invalid bytes.
 */
#include "main/text.h"

namespace sv {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
  // both groups give 0. A lead byte cut short by the end of the text, such as E2 82, fails the
  // size test below before a byte past the end is read.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
  return n;
}

// The code point of the valid sequence of `n` bytes at text[i].
char32_t code_point(std::string_view text, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(text[i + k])); };
  if (n == 1) return b(0);
  if (n == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (n == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string escaped(char32_t c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default: {
      static const char kHex[] = "0123456789abcdef";
      std::string out = "\\u";
      // Four digits are enough because needs_escape accepts nothing above U+2069.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
      return out;
    }
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_length(text, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_length(text, i);
    if (n) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // One byte is skipped per replacement, so a broken sequence can give several: E2 82 followed
      // by A becomes two U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

std::string one_line(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t n = sequence_length(valid, i);
    const char32_t c = code_point(valid, i, n);
    // Doubling the backslash keeps a backslash and an n in the input apart from a real line feed.
    if (c == '\\')
      out += "\\\\";
    else if (needs_escape(c))
      out += escaped(c);
    else
      out.append(valid, i, n);
    i += n;
  }
  return out;
}

}  // namespace sv
