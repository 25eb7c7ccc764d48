/*
 * Checks UTF-8 and writes JSON string literals and numbers straight onto a std::string, so callers
 * can build large JSON text without a tree. valid_utf8 accepts only well-formed UTF-8.
 * append_json_string escapes quotes, backslashes and control bytes, copying each unescaped stretch
 * in one append. Numbers go through std::to_chars, and a double that is not finite (infinity or
 * NaN) becomes null.
 */
#include "json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace lw::database {

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Plain ASCII, eight bytes at a time.
    if (i + 8 <= n) {
      // memcpy reads the eight bytes without an aligned load; the mask tests each byte's high bit,
      // and if any is set the loop falls through to check from byte i alone.
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads above 0xF4 pass
    // U+10FFFF. Example: E2 82 AC gives cp 0x2, then 0x82, then 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the stretch that needs no escape
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes of 0x80 and above pass through unchanged, which is why the input must already be
    // UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {
template <class T>
void append_number(std::string& out, T v) {
  char buf[32];
  // With no format given, to_chars writes the shortest text that reads back as the same value.
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}
}  // namespace

void append_json_int(std::string& out, int64_t v) { append_number(out, v); }
void append_json_uint(std::string& out, uint64_t v) { append_number(out, v); }

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_number(out, v);
}

}  // namespace lw::database
