/*
 * Registers the ten native service plugins with one App. Each namespace's plugin() builds a plugin
 * that goes straight to register_plugin, in a fixed sequence. The declared-commands test registers
 * services through this call and compares the registered names with the declaration files.
 */
#include "lw/registration.hpp"

#include "lw/cli/service.hpp"
#include "lw/crc/service.hpp"
#include "lw/database/service.hpp"
#include "lw/download/service.hpp"
#include "lw/fs/service.hpp"
#include "lw/image/service.hpp"
#include "lw/process/service.hpp"
#include "lw/shell/service.hpp"
#include "lw/stdout/service.hpp"
#include "lw/zip/service.hpp"

namespace lw {

void register_services(App& app) {
  // Fixed order: cli, shell, fs, process, database, stdout, image, crc, download, zip.
  app.register_plugin(cli::plugin());
  app.register_plugin(shell::plugin());
  app.register_plugin(fs::plugin());
  app.register_plugin(process::plugin());
  app.register_plugin(database::plugin());
  app.register_plugin(stdout::plugin());
  app.register_plugin(image::plugin());
  app.register_plugin(crc::plugin());
  app.register_plugin(download::plugin());
  app.register_plugin(zip::plugin());
}

}  // namespace lw
