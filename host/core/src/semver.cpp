/*
 * Parses version text of the form MAJOR.MINOR.PATCH, with an optional pre-release after '-' and
 * build metadata after '+', into a SemVer, or into an Error that quotes the text and the first
 * rule broken. The build part is cut at the first '+' before the pre-release is cut at the first
 * '-' of what remains, so "1.0.0+a-b" has no pre-release. Both suffixes are checked identifier by
 * identifier before the three core numbers are read.
 */
#include "lw/semver.hpp"

#include <charconv>
#include <vector>

namespace lw {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without leading zeros.
bool read_number(std::string_view s, uint64_t& out) {
  // "0" passes and "01" fails; from_chars also fails on anything above the uint64_t range, such as
  // "18446744073709551616".
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Always yields at least one part: "" gives {""} and "a..b" gives {"a", "", "b"}, which is how
// empty identifiers get caught.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Dot-separated non-empty identifiers; numeric ones (pre-release only)
// without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Only all-digit identifiers are held to this, so "0a1" passes; build metadata is checked with
    // false, which allows "01".
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto fail = [&](const char* why) { return Error{"invalid version `" + std::string(text) + "`: " + why}; };
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return fail("bad build metadata");
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (!valid_identifiers(v.pre, true)) return fail("bad pre-release");
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  if (!read_number(core[0], v.major) || !read_number(core[1], v.minor) || !read_number(core[2], v.patch))
    return fail("each of MAJOR, MINOR and PATCH must be a number without leading zeros");
  return v;
}

}  // namespace lw
