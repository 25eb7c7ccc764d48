// Base directories and path joining, shared by the path service and the
// services that take a base directory (the fs service's `dir` option).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "lw/args.hpp"
#include "lw/base_directory.hpp"
#include "lw/result.hpp"

namespace lw {

// Where the resolver finds the system's folders: the platform's lookup,
// handed in by the host's entry, folders of their own in tests. It is asked
// only for the system's own base directories.
using KnownFolderLookup = std::function<std::optional<std::string>(BaseDirectory)>;

// The scope variable of a base directory: "$APPDATA", "$APPLOCALDATA", ...
// ("$EXE" for Executable).
std::string base_directory_variable(BaseDirectory dir);

// The folder's absolute path, or "unknown path" when this system has none.
// The application folders are the identifier's folders inside the system's;
// Resource is the folder of `executable`, the running program's path.
Result<std::string> resolve_base_directory(BaseDirectory dir, const std::string& identifier,
                                           const KnownFolderLookup& known,
                                           const std::optional<std::string>& executable);

// Joins path texts with "/" and normalises the result: "." goes, ".." drops
// the last component kept, a later absolute part is appended rather than
// replacing what came before, and an empty result is ".".
std::string join_paths(const std::vector<std::string>& parts);

template <>
struct ArgTraits<BaseDirectory> {
  static constexpr bool optional = false;
  static std::optional<BaseDirectory> read(const Json& v, std::string& reason) {
    std::optional<BaseDirectory> dir;
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
      dir = base_directory_from_number(v.get<uint64_t>());
    }
    if (!dir) reason = "expected a base directory number from 1 to 23, found " + describe_json(v);
    return dir;
  }
};

}  // namespace lw
