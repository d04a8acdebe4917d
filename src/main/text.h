// Text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace sv {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace sv
