// Base directories and path joining, shared by the path service and the
// services that take a base directory (the fs service's `dir` option).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lw/args.hpp"
#include "lw/result.hpp"

namespace lw {

// The page sends these numbers; they are part of the bridge protocol.
enum class BaseDirectory : uint32_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

std::optional<BaseDirectory> base_directory_from_number(uint64_t n);

// The scope variable of a base directory: "$APPDATA", "$APPLOCALDATA", ...
// ("$EXE" for Executable).
std::string base_directory_variable(BaseDirectory dir);

// The folder's absolute path, or "unknown path" when this system has none.
Result<std::string> resolve_base_directory(BaseDirectory dir, const std::string& identifier);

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
