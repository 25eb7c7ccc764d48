// The per-user and program folders a page or a service may name.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace lw
