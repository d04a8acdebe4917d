// A child's output read as lines: bytes split at line feeds, each line handed on without its line
// feed (and a carriage return before it). A line is kept up to a limit; a longer one is skipped
// whole, holding only its first bytes while the rest goes by.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sv {

inline constexpr std::size_t kMaxLine = 8192;

class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  explicit LineSplitter(std::size_t max_line = kMaxLine) : max_(max_line) {}
  void feed(std::string_view bytes, const OnLine& on_line);

 private:
  std::size_t max_;
  std::string line_;
  bool too_long_ = false;
};

}  // namespace sv
