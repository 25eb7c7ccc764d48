// Reading a request's JSON text, the same for every transport. Nesting is
// limited, so no later copy or dump of the tree can run out of stack, and an
// integer that fits no 64-bit integer is kept apart from real numbers, so a
// command can refuse it where a real would be taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lw/json.hpp"

namespace lw {

// Arrays and objects nested deeper than this are refused.
inline constexpr size_t kMaxJsonDepth = 512;

struct ParsedJson {
  // The value; when parsing stopped, what was read up to there (so a
  // request's id may still be known).
  Json value;
  // The parser's own error text, or the nesting refusal.
  std::optional<std::string> error;
};

ParsedJson parse_request_json(std::string_view text);

// An integer literal beyond the 64-bit ranges (2^64 or more, below -2^63).
bool is_wide_integer(const Json& v);
// Its value as the nearest double.
double wide_integer_value(const Json& v);
// Its literal text.
std::string wide_integer_text(const Json& v);

// The value with every wide integer turned into its double, for code that
// passes JSON on (event payloads).
Json plain_json(const Json& v);

}  // namespace lw
