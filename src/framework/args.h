// Argument decoding for every page call, the framework's and the application's: the named
// arguments of a call, with the one set of texts pages see when an argument is missing or of the
// wrong type ("invalid args `key` for command `name`: …").
#pragma once

#include <string>

#include "framework/ipc.h"

namespace shell {

class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}
  Result<std::string> text(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<double> number(const char* key) const;
  Result<Json> any(const char* key) const;     // any JSON value, null included
  Result<Json> object(const char* key) const;  // a JSON object

  // The argument, or null when it is absent.
  const Json* find(const char* key) const;
  // The error texts, for checks a command makes beyond the type.
  Error missing(const char* key) const;
  Error invalid(const char* key, const std::string& what) const;

 private:
  Result<const Json*> required(const char* key) const;
  Error wrong_type(const Json& value, const char* key, const char* expected) const;
  const Call& call_;
};

}  // namespace shell
