// The service `stdout`: one line of text to standard output or standard error.
#pragma once

#include "lw/plugin.hpp"

namespace lw::stdout {

Plugin plugin();

}  // namespace lw::stdout
