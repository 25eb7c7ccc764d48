// The folders the operating system knows for this user, and the program's own
// path. Linux: the XDG base directories and user directories through GLib.
#pragma once

#include <optional>
#include <string>

#include "lw/base_directory.hpp"

namespace lw::platform {

// The system's folder of that base directory; nothing when this system has
// none, and nothing for the program's own folders (Resource, Executable and
// the App ones), which the resolver makes from the system's.
std::optional<std::string> known_folder(BaseDirectory folder);

// The running program's executable as a full canonical path.
std::optional<std::string> executable_path();

}  // namespace lw::platform
