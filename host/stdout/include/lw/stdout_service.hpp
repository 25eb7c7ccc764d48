// The service `stdout`: one line of text to standard output or standard error.
#pragma once

#include "lw/plugin.hpp"

namespace lw::stdout_service {

Plugin plugin();

}  // namespace lw::stdout_service
