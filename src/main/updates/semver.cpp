/*
 * Turns version text into a SemVer and orders two of them by the rules of Semantic Versioning.
 * parse_semver cuts the text from the right, first the build part, then the pre-release, then the
 * three numbers, and rejects the whole when one part breaks a rule. compare_semver relies on what
 * the parser has checked, above all that numeric identifiers have no leading zeros.
 */
#include "main/updates/semver.h"

#include <algorithm>
#include <cctype>

namespace sv {
namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool identifier_char(unsigned char c) { return std::isalnum(c) || c == '-'; }

std::optional<uint64_t> number(const std::string& s) {
  // The limit is 19 digits because 9999999999999999999 still fits in 64 bits, so stoull cannot
  // overflow.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(s);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    // Empty pieces are kept, so "1..2" gives three pieces and empty text gives one. The later
    // checks rely on this to catch a stray dot or a dash with nothing after it.
    size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

bool valid_identifiers(const std::vector<std::string>& ids, bool numeric_rule) {
  for (const std::string& id : ids) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger, so 9 precedes 10 with no conversion
    // that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers come first
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string rest = text;
  // The build part goes first because it may hold dashes: the one in 1.0.0+a-b must not begin a
  // pre-release.
  if (size_t plus = rest.find('+'); plus != std::string::npos) {
    v.build = rest.substr(plus + 1);
    rest.resize(plus);
    if (!valid_identifiers(split(v.build, '.'), false)) return std::nullopt;
  }
  if (size_t dash = rest.find('-'); dash != std::string::npos) {
    v.pre = split(rest.substr(dash + 1), '.');
    rest.resize(dash);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
  }
  std::vector<std::string> core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;  // a release follows its pre-releases
  }
  // The first difference decides. When one list is the beginning of the other, the shorter
  // precedes, so rc comes before rc.1.
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool is_newer_version(const std::string& offered, const std::string& running) {
  auto o = parse_semver(offered), r = parse_semver(running);
  return o && r && compare_semver(*o, *r) > 0;
}

}  // namespace sv
