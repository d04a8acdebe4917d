/*
 * Picks the web service's address from the first source that has one; the yes-or-no question
 * repeats the same first two tests, so both agree as long as the environment stays the same.
 */
#include "main/web_service/api_base.h"

#include <cstdlib>
#include <optional>

#include "main/config/app_config.h"
#include "main/text.h"
#include "main/web_service/bundled_service.h"

namespace sv {
namespace {

std::optional<std::string> from_environment() {
  const char* env = std::getenv("KV_API_BASE");
  // A value that is not valid UTF-8 counts as unset, and the next source is tried.
  if (env && is_valid_utf8(env)) return std::string(env);
  return std::nullopt;
}

}  // namespace

shell::Result<std::string> resolve_api_base(const std::string& built_in, BundledService* own, bool wait) {
  if (auto env = from_environment()) return *env;
  if (!built_in.empty()) return built_in;
  if (!own) return shell::Error{kNoWebService};
  // base() may block while a start is in progress; base_now() answers from the present state.
  return wait ? own->base() : own->base_now();
}

shell::Result<std::string> resolve_api_base(BundledService* own, bool wait) {
  return resolve_api_base(kBuiltInApiBase, own, wait);
}

bool uses_own_service(const std::string& built_in) { return !from_environment() && built_in.empty(); }

bool uses_own_service() { return uses_own_service(kBuiltInApiBase); }

}  // namespace sv
