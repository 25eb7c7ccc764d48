#include "lw/fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lw {

void UniqueFd::reset(int fd) {
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Error not_writable(const std::string& path) { return Error{"'" + path + "' is not writable", ErrorKind::Forbidden}; }

Result<void> writable_folder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return not_writable(folder);
  return {};
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("", errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace lw
