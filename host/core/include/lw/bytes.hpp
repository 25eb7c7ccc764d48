// Bytes on the bridge. They travel inside JSON as BASE64_PREFIX followed by
// standard base64 (RFC 4648, section 4, padded) or as an array of numbers,
// one byte each (the low 8 bits). Large ones may travel beside the JSON text
// instead, as raw byte parts that the host puts into the arguments as
// raw-byte values (attach_byte_parts).
// The decoder is strict: padding is required, nothing but the alphabet is
// accepted, and the unused bits of the last symbol must be zero, so every
// byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lw/json.hpp"
#include "lw/result.hpp"

namespace lw {

inline constexpr std::string_view BASE64_PREFIX = "__tpd_base64__:";

// Appends the base64 text of the bytes to out.
void base64_append(std::string& out, const void* data, size_t size);

std::string base64_encode(const void* data, size_t size);

// The bytes of a base64 text, or the decoder's message.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

inline bool has_base64_prefix(std::string_view text) { return text.starts_with(BASE64_PREFIX); }

// Appends the bytes as a JSON string in the byte convention (quotes included).
void append_bytes_json(std::string& out, const void* data, size_t size);

// An array of numbers as bytes: each a non-negative integer of which the low
// 8 bits are the byte. Nothing when an element is anything else.
std::optional<std::vector<uint8_t>> bytes_from_numbers(const Json& array);

// A byte string that came beside the request's text, as an argument value.
Json raw_bytes_json(std::vector<uint8_t> bytes);
bool is_raw_bytes(const Json& v);

// The request's byte parts: `parts` lists {"key": text, "size": n} in the
// order their bytes follow one another in `body`; each key names an argument
// that the text leaves null, and becomes that part's bytes.
Result<void> attach_byte_parts(Json& args, const Json& parts, std::string_view body);
// As above, with the bytes in `body` from `from` on: the last part takes the
// buffer itself (the bytes before it moved out), so the largest sent once
// is not copied again.
Result<void> attach_byte_parts(Json& args, const Json& parts, std::vector<uint8_t>&& body, size_t from);
// The bytes the parts announce in all, for a reader to make room before they
// come; 0 when `parts` is not a list of sizes.
uint64_t announced_part_bytes(const Json& parts);

}  // namespace lw
