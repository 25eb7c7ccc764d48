// How a child's output lines become event payloads: raw bytes, strict UTF-8,
// or a character set named by a label of the WHATWG Encoding Standard.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lw/result.hpp"

namespace lw::shell {

// The decoder's message for text that is not valid UTF-8, or nothing when it
// is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// The encoding's WHATWG name for a label ("latin1" -> "windows-1252"), or
// nothing for a label the standard does not know.
std::optional<std::string> encoding_for_label(std::string_view label);

// Decodes one line at a time with one character set: a leading byte-order
// mark of that character set is removed, malformed input becomes U+FFFD.
// Not for use from two threads at once.
class CharsetDecoder {
 public:
  // Nothing for an unknown label.
  static std::unique_ptr<CharsetDecoder> for_label(std::string_view label);
  virtual ~CharsetDecoder() = default;
  virtual std::string decode(std::string_view line) = 0;
};

}  // namespace lw::shell
