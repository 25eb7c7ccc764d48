// Errors as values: every native failure carries its display text, which is
// what the page receives, and a kind for the code that handles it; nothing
// throws across the bridge. Plain types only: the platform layer uses them.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lw {

// What went wrong, for native code that reacts to a failure. Native only:
// the bridge sends the page the message alone (lw/envelope.hpp), as plain
// text, and page code that must tell a failure apart reads its text.
enum class ErrorKind {
  Other,        // no finer kind applies
  Argument,     // the caller's input was refused before anything ran
  NotFound,     // a file, handle or entry that is not there
  Forbidden,    // refused by a permission or a scope
  Exists,       // something is already there
  Io,           // reading or writing failed
  Format,       // data that does not read as what it should be
  Unsupported,  // a form or method this build does not handle
  Network,      // the transfer or the peer failed
  Cancelled,    // stopped on request
  Internal,     // a fault of this program
};

// `Error{"text"}` keeps kind Other; `Error{"text", ErrorKind::Argument}`.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace lw
