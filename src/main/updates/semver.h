// Semantic versions ("1.5.15", "2.0.0-rc.1+build.7") and their order of precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
  std::string build;             // after '+', ignored by the order
};

// Strict parse: three numbers without leading zeros, optional pre-release and build parts of
// [0-9A-Za-z-] identifiers. Anything else is not a version.
std::optional<SemVer> parse_semver(const std::string& text);

// <0, 0, >0 as a precedes, equals or follows b.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether `offered` is a version newer than `running`; false when either is not a version.
bool is_newer_version(const std::string& offered, const std::string& running);

}  // namespace sv
