/*
 * Wraps POSIX descriptor calls so failures come back as Result errors. UniqueFd owns a descriptor
 * and closes it. open_regular opens a path read-only and uses fstat to make sure it is a regular
 * file, returning it with its size. read_up_to and write_all loop over partial reads and writes
 * and retry on EINTR.
 */
#include "lw/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lw {

// Resetting to the descriptor already held keeps it open.
void UniqueFd::reset(int fd) {
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Error not_writable(const std::string& path) { return Error{"'" + path + "' is not writable", ErrorKind::Forbidden}; }

Result<void> writable_folder(const std::string& folder) {
  struct stat st;
  // Only the mode bits are checked, not whether the calling user may write.
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return not_writable(folder);
  return {};
}

Error not_regular(const std::string& path) {
  return Error{"'" + path + "' is not a regular file", ErrorKind::Unsupported};
}

Result<RegularFile> regular_file(UniqueFd fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno_error("", errno);
  // A folder gets the EISDIR error; other non-regular kinds, such as pipes, get Unsupported.
  if (S_ISDIR(st.st_mode)) return errno_error("", EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return RegularFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

Result<RegularFile> open_regular(const std::string& path, int flags) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which regular_file then refuses.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (!fd) return errno_error("", errno);
  return regular_file(std::move(fd), path);
}

namespace {

// Reads into `buf` until it is full or the file ends; the bytes read.
Result<size_t> read_into(int fd, char* buf, size_t len) {
  size_t have = 0;
  while (have < len) {
    ssize_t n = ::read(fd, buf + have, len - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("", errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

}  // namespace

Result<void> read_up_to(int fd, uint64_t size, const std::function<Result<void>(std::string_view)>& each) {
  char buf[1 << 16];
  while (size > 0) {
    auto n = read_into(fd, buf, static_cast<size_t>(std::min<uint64_t>(size, sizeof buf)));
    if (!n) return std::move(n).error();
    // A file shorter than size ends the loop without error, so each sees fewer bytes in total.
    if (*n == 0) break;
    if (auto taken = each(std::string_view(buf, *n)); !taken) return taken;
    size -= *n;
  }
  return {};
}

Result<std::string> read_up_to(int fd, uint64_t size) {
  // Allocates the full size first and then shrinks to what was read; a file that ends early gives
  // a shorter string.
  std::string out(static_cast<size_t>(size), '\0');
  auto n = read_into(fd, out.data(), out.size());
  if (!n) return std::move(n).error();
  out.resize(*n);
  return out;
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
