// The one text and kind for an errno, in the plain types so that the
// platform layer uses the same.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "lw/result.hpp"

namespace lw {

// The operating system's text for err ("No such file or directory"), after
// "<context>: " when context is not empty. The one errno-to-text function.
inline std::string os_error(std::string_view context, int err) {
  // The thread-safe form of strerror, the same text on glibc.
  std::string text = std::system_category().message(err);
  if (context.empty()) return text;
  std::string out(context);
  out += ": ";
  out += text;
  return out;
}

// The kind an errno stands for: ENOENT NotFound, EACCES Forbidden, ...
inline ErrorKind errno_kind(int err) {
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

// An Error of errno's kind with os_error's text.
inline Error errno_error(std::string_view context, int err) { return Error{os_error(context, err), errno_kind(err)}; }

}  // namespace lw
