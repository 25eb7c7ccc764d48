// The service "cli": its set-up reads the command-line definition from its
// configuration entry; "cli_matches" parses the process's arguments against
// it anew on every call.
#pragma once

#include "lw/plugin.hpp"

namespace lw::cli {

Plugin plugin();

}  // namespace lw::cli
