// Path texts as the file-system service sees them (Linux: "/" is the only
// separator).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "lw/fd.hpp"
#include "lw/result.hpp"

namespace lw::fs {

// One "/" between components, no "." except a leading one, no doubled or
// trailing separators; ".." stays.
std::string normalise(std::string_view path);

// The physical form of a path: leading components that exist are resolved
// with every link followed (a dangling link too, so its target decides), and
// the first missing component and the rest are appended as they stand. For an
// existing path this is its canonical form. With `literal_only` (patterns),
// resolution also stops at the first component holding a glob metacharacter,
// and a relative text stays as it is.
// Fails when a component cannot be examined for another reason than being
// missing (no permission, too many links).
Result<std::string> physical_path(std::string_view path, bool literal_only = false);

// The absolute, normalised form of a path as written (relative to the
// working directory), no link resolved.
Result<std::string> absolute_path(std::string_view path);

// An absolute physical path's folder opened without following any link,
// and its last name; fails (ELOOP, ENOTDIR) when a link stands anywhere in
// the folder's path. With `create`, missing folders are made.
struct Parent {
  UniqueFd dir;
  std::string name;  // empty for "/"
};
Result<Parent> open_parent(const std::string& phys, bool create = false);

// Opens an absolute physical path without following any link, the last
// component included.
Result<UniqueFd> open_physical(const std::string& phys, int flags, mode_t mode = 0);

}  // namespace lw::fs
