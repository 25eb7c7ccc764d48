// File descriptors: one owner and the read and write loops, with the one
// text for an errno (lw/os_error.hpp). Services use these rather than copies
// of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lw/os_error.hpp"
#include "lw/result.hpp"

namespace lw {

// Owns a descriptor and closes it once; -1 is "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (if any) and holds fd.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Whether a new file may be made in `folder`: it exists and is not
// read-only, which on Linux is a folder without any write permission bit
// (access(W_OK) would pass it for root). The refusal is "'<folder>' is not
// writable", of kind Forbidden.
Result<void> writable_folder(const std::string& folder);
// That refusal, for any path a command cannot write.
Error not_writable(const std::string& path);

// A file opened for a whole-file read, and its size at open. Only a regular
// file is read: a FIFO or a device could block the reader for good or never
// end. It is opened with O_NONBLOCK, so that opening a FIFO never waits.
struct RegularFile {
  UniqueFd fd;
  uint64_t size = 0;
};

// The refusal of anything but a regular file: "'<path>' is not a regular
// file", of kind Unsupported.
Error not_regular(const std::string& path);

// `fd` (opened with O_NONBLOCK) checked with fstat: a regular file gives its
// size; a folder is EISDIR's errno_error, anything else not_regular(path).
Result<RegularFile> regular_file(UniqueFd fd, const std::string& path);

// open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags), then regular_file.
Result<RegularFile> open_regular(const std::string& path, int flags = 0);

// At most `size` bytes (a file's size at open): a file that grows meanwhile
// is not read past it, one that shrank gives what it still has. Interrupted
// and short reads are retried; `each` takes the bytes piece by piece, and
// its failure ends the reading with that failure.
Result<void> read_up_to(int fd, uint64_t size, const std::function<Result<void>(std::string_view)>& each);
// The same into one text, made once at that size.
Result<std::string> read_up_to(int fd, uint64_t size);

// All of bytes, retrying short and interrupted writes. The error's message
// is os_error("", errno).
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace lw
