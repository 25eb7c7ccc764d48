#include "lw/platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "lw/os_error.hpp"

namespace lw::platform {

Result<FolderLock> lock_folder(const std::string& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return FolderLock::NoFolder;
  const std::string path = folder + "/" + name;
  // Close-on-exec: children the program starts must not keep the lock after it ends.
  // flock needs no write access: a file left at 0444 locks as well.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(path, errno);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock::Held;  // fd stays open to the end
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return FolderLock::Busy;
    return errno_error(path, err);
  }
}

}  // namespace lw::platform
