// Standard base64 (RFC 4648, section 4, padded) and the byte convention by
// which bytes travel inside JSON: BASE64_PREFIX followed by the base64 text.
// The decoder is strict: padding is required, nothing but the alphabet is
// accepted, and the unused bits of the last symbol must be zero, so every
// byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lw/result.hpp"

namespace lw::database {

inline constexpr std::string_view BASE64_PREFIX = "__tpd_base64__:";

// Appends the base64 text of the bytes to out.
void base64_append(std::string& out, const void* data, size_t size);

std::string base64_encode(const void* data, size_t size);

// The bytes of a base64 text, or the decoder's message.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace lw::database
