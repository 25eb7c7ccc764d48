#pragma once

#include <string>
#include <vector>

#include "lw/plugin.hpp"

namespace lw::shell {

// The plugin with a list of side-car programs (the application's list of
// external binaries, which is empty in this application).
Plugin plugin_with_external_binaries(std::vector<std::string> external_binaries);

}  // namespace lw::shell
