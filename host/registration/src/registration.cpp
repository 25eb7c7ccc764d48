#include "lw/registration.hpp"

#include "lw/cli/cli.hpp"
#include "lw/database/database.hpp"
#include "lw/process_service.hpp"
#include "lw/stdout_service.hpp"

namespace lw {

void register_services(App& app) {
  // Fixed order: cli, shell, fs, process, database, stdout, image, crc, download, zip.
  app.register_plugin(cli::plugin());
  app.register_plugin(process_service::plugin());
  app.register_plugin(database::plugin());
  app.register_plugin(stdout_service::plugin());
}

}  // namespace lw
