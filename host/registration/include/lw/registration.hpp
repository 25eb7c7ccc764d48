#pragma once

#include "lw/app.hpp"

namespace lw {

// Registers the native services in their fixed order: cli, shell, fs,
// process, database, stdout, image, crc, download, zip.
void register_services(App& app);

}  // namespace lw
