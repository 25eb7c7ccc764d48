// UTF-8 checks, shared by everything that hands outside text to JSON, SQLite
// or the browser view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lw {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
// A NUL byte is valid.
bool valid_utf8(std::string_view s);

// The length (1 to 4) of the strict UTF-8 character that begins at s[i],
// with its code point in *cp; 0 when none begins there.
size_t utf8_char(std::string_view s, size_t i, char32_t* cp);

// Where a text first stops being UTF-8: the ill-formed sequence's index and
// the length of its valid beginning (at least 1); `incomplete` when the text
// ends inside a character that was well-formed so far.
struct Utf8Fault {
  size_t index;
  size_t length;
  bool incomplete;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view s);

// The text itself when it is valid, else a copy in which every maximal
// ill-formed subsequence is replaced by one U+FFFD.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF; a surrogate
// is written as it stands, as decoders of 8-bit code pages may need).
void append_utf8(std::string& out, char32_t cp);

}  // namespace lw
