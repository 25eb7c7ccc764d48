// Reads a command's named arguments with strict types. One reader serves
// every service, so no service parses JSON by hand.
//
//   ArgReader r(inv);
//   auto dbid = r.get<uint64_t>("dbid");
//   auto sql = r.get<std::string>("sql");
//   if (r.failed()) return r.reply();
//
// Arguments are read in the order of the command's parameters; the first one
// that is missing or ill-typed is the refusal, and later reads are skipped.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lw/command_audit.hpp"
#include "lw/json.hpp"
#include "lw/plugin.hpp"
#include "lw/request_json.hpp"

namespace lw {

// A short description of a JSON value for error reasons.
std::string describe_json(const Json& v);

// ArgTraits<T>::read(json, reason) → the value, or nullopt with reason set.
// Services may specialise it for their own argument types.
template <class T, class Enable = void>
struct ArgTraits;

template <>
struct ArgTraits<Json> {
  static constexpr bool optional = false;
  static std::optional<Json> read(const Json& v, std::string&) { return plain_json(v); }
};

template <>
struct ArgTraits<bool> {
  static constexpr bool optional = false;
  static std::optional<bool> read(const Json& v, std::string& reason) {
    if (v.is_boolean()) return v.get<bool>();
    reason = "expected a boolean, found " + describe_json(v);
    return std::nullopt;
  }
};

template <>
struct ArgTraits<std::string> {
  static constexpr bool optional = false;
  static std::optional<std::string> read(const Json& v, std::string& reason) {
    if (v.is_string()) return v.get<std::string>();
    reason = "expected a string, found " + describe_json(v);
    return std::nullopt;
  }
};

template <>
struct ArgTraits<double> {
  static constexpr bool optional = false;
  static std::optional<double> read(const Json& v, std::string& reason) {
    if (v.is_number()) return v.get<double>();
    if (is_wide_integer(v)) return wide_integer_value(v);
    reason = "expected a number, found " + describe_json(v);
    return std::nullopt;
  }
};

namespace detail {
template <class I>
std::string integer_name() {
  std::string s = std::is_signed_v<I> ? "a signed " : "an unsigned ";
  return s + std::to_string(sizeof(I) * 8) + "-bit integer";
}
}  // namespace detail

// Integers are strict: no fractions, no out-of-range values, no sign change.
template <class I>
struct ArgTraits<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr bool optional = false;
  static std::optional<I> read(const Json& v, std::string& reason) {
    bool fits = false;
    I out{};
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(u);
        fits = true;
      }
    } else if (v.is_number_integer()) {
      auto s = v.get<int64_t>();
      if (std::is_signed_v<I> && s >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
          s <= static_cast<int64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(s);
        fits = true;
      } else if (!std::is_signed_v<I> && s >= 0 && static_cast<uint64_t>(s) <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(s);
        fits = true;
      }
    }
    if (fits) return out;
    reason = "expected " + detail::integer_name<I>() + ", found " + describe_json(v);
    return std::nullopt;
  }
};

// Absent and null both read as nothing.
template <class T>
struct ArgTraits<std::optional<T>> {
  static constexpr bool optional = true;
  static std::optional<std::optional<T>> read(const Json& v, std::string& reason) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = ArgTraits<T>::read(v, reason);
    if (!inner) return std::nullopt;
    return std::optional<T>{std::move(*inner)};
  }
};

template <class T>
struct ArgTraits<std::vector<T>> {
  static constexpr bool optional = false;
  static std::optional<std::vector<T>> read(const Json& v, std::string& reason) {
    if (!v.is_array()) {
      reason = "expected an array, found " + describe_json(v);
      return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      auto item = ArgTraits<T>::read(v[i], reason);
      if (!item) {
        reason = "item " + std::to_string(i) + ": " + reason;
        return std::nullopt;
      }
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct ArgTraits<std::map<std::string, T>> {
  static constexpr bool optional = false;
  static std::optional<std::map<std::string, T>> read(const Json& v, std::string& reason) {
    if (!v.is_object()) {
      reason = "expected an object, found " + describe_json(v);
      return std::nullopt;
    }
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = ArgTraits<T>::read(it.value(), reason);
      if (!item) {
        reason = "member `" + it.key() + "`: " + reason;
        return std::nullopt;
      }
      out.emplace(it.key(), std::move(*item));
    }
    return out;
  }
};

// Reads the member `key` of an options object by its type into `out`; an absent member
// leaves `out` as it is. A refusal names the member: "`key`: reason".
template <class T>
bool read_member(const Json& object, const char* key, T& out, std::string& reason) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  auto value = ArgTraits<T>::read(*it, reason);
  if (!value) {
    reason = std::string("`") + key + "`: " + reason;
    return false;
  }
  out = std::move(*value);
  return true;
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

class ArgReader {
 public:
  explicit ArgReader(const Invocation& inv) : args_(inv.args()), command_(inv.command()) {}
  ArgReader(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

  template <class T>
  T get(std::string_view key) {
    if (CommandAudit* audit = command_audit()) [[unlikely]] {
      audit->argument(key, ArgTraits<T>::optional, [](const Json& v) {
        std::string reason;
        return ArgTraits<T>::read(v, reason).has_value();
      });
      fail(key, "read under audit");
      return T{};
    }
    if (error_) return T{};
    const Json* v = find(key);
    if (v == nullptr) {
      if constexpr (ArgTraits<T>::optional) {
        return T{};
      } else {
        fail(key, "missing required argument");
        return T{};
      }
    }
    std::string reason;
    auto out = ArgTraits<T>::read(*v, reason);
    if (!out) {
      fail(key, reason);
      return T{};
    }
    return std::move(*out);
  }

  bool failed() const { return error_.has_value(); }
  const std::string& error_text() const { return *error_; }
  Reply reply() const { return Reply::error(*error_); }
  Error error() const { return Error{*error_, ErrorKind::Argument}; }

  // Refuses with a reason of the caller's (for checks beyond the type).
  void fail(std::string_view key, std::string_view reason) {
    if (!error_) error_ = invalid_args_text(key, command_, reason);
  }

  // A check's failure (refuse_nul, page_path, ...) as the refusal of the
  // argument `key`; the value, or T{} once the reader has failed.
  template <class T>
  T require(std::string_view key, Result<T> checked) {
    if (error_) return T{};
    if (!checked) {
      fail(key, checked.error().message);
      return T{};
    }
    return std::move(*checked);
  }
  void require(std::string_view key, const Result<void>& checked) {
    if (!error_ && !checked) fail(key, checked.error().message);
  }

 private:
  const Json* find(std::string_view key) const;

  const Json& args_;
  std::string command_;
  std::optional<std::string> error_;
};

}  // namespace lw
