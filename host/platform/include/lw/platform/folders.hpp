// The folders the operating system knows for this user, and the program's own
// path. Linux: the XDG base directories and user directories through GLib.
#pragma once

#include <optional>
#include <string>

namespace lw::platform {

enum class KnownFolder {
  Audio,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Temp,
  Desktop,
  Font,
  Home,
  Runtime,
  Template,
};

// Nothing when this system has no such folder.
std::optional<std::string> known_folder(KnownFolder folder);

// The running program's executable as a full canonical path.
std::optional<std::string> executable_path();

}  // namespace lw::platform
