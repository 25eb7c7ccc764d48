// Writing JSON text. Values go through json_text, which never throws:
// invalid UTF-8 in a string becomes U+FFFD. Large answers (database rows)
// are written piece by piece with the append functions instead of building
// a JSON tree first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lw/json.hpp"

namespace lw {

// The compact JSON text of a value.
std::string json_text(const Json& v);

// Appends s as a JSON string literal (quotes included); s must be UTF-8.
void append_json_string(std::string& out, std::string_view s);

// As append_json_string, in ASCII: each character beyond as its \u escape
// (as ascii_json writes it). When s is not UTF-8, appends nothing and
// answers false.
bool append_ascii_json_string(std::string& out, std::string_view s);

// Bytes as a JSON array of their values, 0 to 255.
std::string json_bytes(std::string_view data);

void append_json_int(std::string& out, int64_t v);
void append_json_uint(std::string& out, uint64_t v);
// JSON has no number for an infinite value; it is written as null.
void append_json_double(std::string& out, double v);

// The same JSON text with every character beyond ASCII written as its \u
// escape (a pair of them beyond U+FFFF); the text itself when it has none.
// Such bytes stand only inside strings, so the value read back is the same.
// `text` must be UTF-8; a byte that begins no character becomes U+FFFD.
std::string ascii_json(std::string text);

}  // namespace lw
