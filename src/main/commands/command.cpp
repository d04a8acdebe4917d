/*
 * Turns a call's named JSON arguments into typed C++ values for the commands. Each getter looks
 * its key up through find, checks the JSON type and returns a copy, or an error text naming the
 * argument and the command. Nothing is coerced: a number sent as a string is refused, and a null
 * fails every type check but passes through any().
 */
#include "main/commands/command.h"

namespace sv {
namespace {

// The refused value as the error text shows it: 5 gives "integer `5`" and a string appears quoted
// and escaped, while arrays and objects give only their kind, so a large argument cannot swell the
// message.
std::string describe(const Json& v) {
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

// The pointer leads into call_.args and is good only while that call lives. Arguments that are not
// an object at all are reported as a missing key.
shell::Result<const Json*> Args::find(const char* key) const {
  if (call_.args.is_object()) {
    auto it = call_.args.find(key);
    if (it != call_.args.end()) return &*it;
  }
  return shell::Error{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: command " +
                      call_.name + " missing required key " + key};
}

// Call only after find has succeeded: at() throws when the key is absent.
shell::Error Args::wrong_type(const char* key, const char* expected) const {
  const Json& v = call_.args.at(key);
  return shell::Error{"invalid args `" + std::string(key) + "` for command `" + call_.name +
                      "`: invalid type: " + describe(v) + ", expected " + expected};
}

shell::Result<std::string> Args::text(const char* key) const {
  auto v = find(key);
  if (!v) return shell::Error{v.error()};
  if (!v.value()->is_string()) return wrong_type(key, "a string");
  return v.value()->get<std::string>();
}

shell::Result<bool> Args::boolean(const char* key) const {
  auto v = find(key);
  if (!v) return shell::Error{v.error()};
  if (!v.value()->is_boolean()) return wrong_type(key, "a boolean");
  return v.value()->get<bool>();
}

shell::Result<double> Args::number(const char* key) const {
  auto v = find(key);
  if (!v) return shell::Error{v.error()};
  // Integers pass too, so 5 comes back as 5.0.
  if (!v.value()->is_number()) return wrong_type(key, "f64");
  return v.value()->get<double>();
}

shell::Result<Json> Args::any(const char* key) const {
  auto v = find(key);
  if (!v) return shell::Error{v.error()};
  return *v.value();
}

shell::Result<Json> Args::object(const char* key) const {
  auto v = find(key);
  if (!v) return shell::Error{v.error()};
  if (!v.value()->is_object()) return wrong_type(key, "a map");
  return *v.value();
}

}  // namespace sv
