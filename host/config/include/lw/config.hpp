#pragma once

#include "lw/app.hpp"

namespace lw {

// The configuration compiled into the program; nothing is read at run time.
Config compiled_config();

}  // namespace lw
