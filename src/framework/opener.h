// Opens an address in the system's default browser.
#pragma once

#include <string>

#include "framework/result.h"

namespace shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace shell
