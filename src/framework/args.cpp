/*
 * Looks up a call's named arguments and turns each into a C++ value or an error worded for the
 * page. The typed getters share one path: required() finds the key or fails, the getter checks the
 * JSON type, and every failure text is put together by invalid(). The call is held by reference,
 * so it must outlive the Args object.
 */
#include "framework/args.h"

namespace shell {
namespace {

// A value as the argument errors name it.
std::string describe(const Json& v) {
  // Strings and numbers are shown with their value, arrays and objects by kind alone, so a large
  // argument is not copied into the error.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

// Arguments that are not an object count as having no keys. A key holding JSON null is found, so
// text() reports it as a wrong type and not as missing.
const Json* Args::find(const char* key) const {
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(key);
  return it == call_.args.end() ? nullptr : &*it;
}

Error Args::invalid(const char* key, const std::string& what) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + what};
}

Error Args::missing(const char* key) const {
  return invalid(key, "command " + call_.name + " missing required key " + key);
}

// For example, text("name") in a call "greet" with {"name": 5} ends in "invalid type: integer `5`,
// expected a string", after the prefix from invalid().
Error Args::wrong_type(const Json& value, const char* key, const char* expected) const {
  return invalid(key, "invalid type: " + describe(value) + ", expected " + expected);
}

Result<const Json*> Args::required(const char* key) const {
  if (const Json* v = find(key)) return v;
  return missing(key);
}

Result<std::string> Args::text(const char* key) const {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_string()) return wrong_type(*v.value(), key, "a string");
  return v.value()->get<std::string>();
}

Result<bool> Args::boolean(const char* key) const {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_boolean()) return wrong_type(*v.value(), key, "a boolean");
  return v.value()->get<bool>();
}

Result<double> Args::number(const char* key) const {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_number()) return wrong_type(*v.value(), key, "f64");
  return v.value()->get<double>();
}

Result<Json> Args::any(const char* key) const {
  auto v = required(key);
  if (!v) return Error{v.error()};
  return *v.value();
}

Result<Json> Args::object(const char* key) const {
  auto v = required(key);
  if (!v) return Error{v.error()};
  if (!v.value()->is_object()) return wrong_type(*v.value(), key, "a map");
  return *v.value();
}

}  // namespace shell
