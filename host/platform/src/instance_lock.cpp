#include "lw/platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lw::platform {

Result<FolderLock> lock_folder(const std::string& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{folder + ": " + ec.message()};
  const std::string path = folder + "/" + name;
  // Close-on-exec: children the program starts must not keep the lock after it ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{path + ": " + std::strerror(errno)};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock::Held;  // fd stays open to the end
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return FolderLock::Busy;
    return Error{path + ": " + std::strerror(err)};
  }
}

}  // namespace lw::platform
