// Parsing JSON that comes from outside the native side: page calls and events, byte-channel frame
// headers, stored files, and later web-service answers and camera replies. Every such text goes
// through here, never straight to the JSON library:
// - nesting is limited: the library parses any depth but copies, compares and prints a value
//   recursively, so a value nested a hundred thousand deep ends the whole program;
// - a UTF-16 surrogate escape that is not part of a pair ("\ud83d" from text cut inside an emoji)
//   becomes U+FFFD instead of refusing the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/ipc.h"

namespace shell {

inline constexpr std::size_t kMaxJsonDepth = 128;

// A text parsed as far as the limit allows.
struct BoundedJson {
  Json value;             // discarded when the text is not JSON
  bool too_deep = false;  // containers nested deeper than the limit were left out of `value`
};

BoundedJson parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The value, or why it is refused: "not JSON", or "nested deeper than 128 levels".
Result<Json> parse_outside_json(std::string_view text);

// The text with every unpaired surrogate escape inside its strings replaced by \ufffd.
std::string repair_lone_surrogates(std::string_view text);

}  // namespace shell
