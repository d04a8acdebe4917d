#include "framework/outside_json.h"

#include <optional>

namespace shell {
namespace {

// The code unit of the four hex digits at text[at], or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The repaired text, or nothing when there was nothing to repair (the common case: no copy).
std::optional<std::string> repaired(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this index is already in `out`
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      ++i;
      continue;
    }
    const int unit = i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
    if (unit < 0) {
      i += 2;  // any other escape, or a broken one the parser will refuse
      continue;
    }
    const bool paired = is_high_surrogate(unit) && i + 8 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                        is_low_surrogate(hex4(text, i + 8));
    if (paired) {
      i += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::string repair_lone_surrogates(std::string_view text) {
  auto out = repaired(text);
  return out ? std::move(*out) : std::string(text);
}

BoundedJson parse_json_bounded(std::string_view text, std::size_t max_depth) {
  const auto fixed = repaired(text);
  const std::string_view source = fixed ? std::string_view(*fixed) : text;
  bool too_deep = false;
  // The parser itself does not recurse; containers past the limit are dropped as they start.
  Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  BoundedJson out;
  out.value = Json::parse(source.data(), source.data() + source.size(), limit, false);
  out.too_deep = too_deep && !out.value.is_discarded();
  return out;
}

Result<Json> parse_outside_json(std::string_view text) {
  BoundedJson parsed = parse_json_bounded(text);
  if (parsed.value.is_discarded()) return Error{"not JSON"};
  if (parsed.too_deep) return Error{"nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  return std::move(parsed.value);
}

}  // namespace shell
