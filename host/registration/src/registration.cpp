#include "lw/registration.hpp"

namespace lw {

void register_services(App& app) {
  // Fixed order: cli, shell, fs, process, database, stdout, image, crc, download, zip.
  (void)app;
}

}  // namespace lw
