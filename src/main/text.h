// Text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace sv {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Text for one line of a log or of standard output, whatever a page sent: a backslash becomes \\,
// line feed, carriage return and tab become \n, \r and \t, and every other control character
// (C0, DEL, C1), the line and paragraph separators and the bidirectional marks and overrides become
// \uXXXX. One record stays one line, and reads in the order it was written.
std::string one_line(std::string_view text);

}  // namespace sv
