/*
 * Cuts a byte stream into lines: an unfinished line is kept between calls until its line feed
 * comes, and one over the limit is dropped whole.
 */
#include "main/process/line_splitter.h"

#include <algorithm>

namespace sv {

void LineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    // Room for the line and a carriage return before its line feed.
    const std::size_t room = max_ + 1 - std::min(line_.size(), max_ + 1);
    // With max_ 10 and 8 bytes kept, room is 3, so a piece of 4 marks the line too long.
    if (piece.size() > room) too_long_ = true;
    if (!too_long_) line_.append(piece);
    if (lf == std::string_view::npos) return;
    if (!too_long_) {
      std::string_view line = line_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() <= max_) on_line(line);
    }
    line_.clear();
    too_long_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

}  // namespace sv
