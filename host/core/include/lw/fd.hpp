// File descriptors: one owner and the read and write loops, with the one
// text for an errno (lw/os_error.hpp). Services use these rather than copies
// of their own.
#pragma once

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

// Everything up to end of file; interrupted reads are retried. The error's
// message is os_error("", errno).
Result<std::string> read_all(int fd);

// All of bytes, retrying short and interrupted writes. The error's message
// is os_error("", errno).
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace lw
