#include "lw/fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lw {

void UniqueFd::reset(int fd) {
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::string os_error(std::string_view context, int err) {
  // The thread-safe form of strerror, the same text on glibc.
  std::string text = std::system_category().message(err);
  if (context.empty()) return text;
  std::string out(context);
  out += ": ";
  out += text;
  return out;
}

ErrorKind errno_kind(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::Forbidden;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::Exists;
    case EINVAL:
    case ENAMETOOLONG: return ErrorKind::Argument;
    case ECANCELED: return ErrorKind::Cancelled;
    default: return ErrorKind::Io;
  }
}

Error errno_error(std::string_view context, int err) { return Error{os_error(context, err), errno_kind(err)}; }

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
