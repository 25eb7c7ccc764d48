// The service `process`: ends the process with a code, or starts the program
// anew and ends this one. Neither delivers the application's exit event.
#pragma once

#include "lw/plugin.hpp"

namespace lw::process {

Plugin plugin();

}  // namespace lw::process
