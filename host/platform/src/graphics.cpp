/*
 * Looks for an openable GPU render node under the DRI folder and, when none is found, asks the
 * browser's web processes to paint on the CPU through an environment variable.
 */
#include "lw/platform/graphics.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace lw::platform {

namespace {
// Read by the browser's web processes.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}  // namespace

bool gpu_render_node_available(const std::string& dri_folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dri_folder.c_str()), closedir);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    // Only entries whose names begin with "renderD", the 7 characters compared, count as render
    // nodes.
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    // A node that exists but cannot be opened read-write, for lack of permission, is passed over
    // like a missing one.
    const int fd = open((dri_folder + "/" + entry->d_name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    return true;
  }
  return false;
}

void choose_painting(const std::string& dri_folder) {
  // setenv's last argument of 0 keeps a value already set in the environment.
  if (!gpu_render_node_available(dri_folder)) setenv(kCpuPainting, "1", 0);
}

}  // namespace lw::platform
