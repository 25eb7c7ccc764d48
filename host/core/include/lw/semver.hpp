// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, then an optional
// "-" pre-release and "+" build metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lw/result.hpp"

namespace lw {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace lw
