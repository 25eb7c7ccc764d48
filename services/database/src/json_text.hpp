// Writing JSON text directly: fetch answers are built as text rather than as
// a JSON tree, since result sets with pictures run to tens of megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lw::database {

bool valid_utf8(std::string_view s);

// Appends s as a JSON string literal (quotes included); s must be UTF-8.
void append_json_string(std::string& out, std::string_view s);

void append_json_int(std::string& out, int64_t v);
void append_json_uint(std::string& out, uint64_t v);
// JSON has no number for an infinite value; it is written as null.
void append_json_double(std::string& out, double v);

}  // namespace lw::database
