#include "pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>

namespace lw::shell {

struct Pattern::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  pcre2_code* code;
};

namespace {

bool starts_with(std::string_view s, size_t at, std::string_view prefix) { return s.substr(at, prefix.size()) == prefix; }

// PCRE2 accepts look-around; the scope's syntax does not. Finds an opening
// of one outside escapes and bracket classes.
bool has_look_around(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (starts_with(p, i, "\\Q")) {
        size_t end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) return false;
        i = end + 1;
      } else {
        ++i;
      }
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a leading ] is literal
      for (; j < p.size() && p[j] != ']'; ++j) {
        if (p[j] == '\\') {
          ++j;
        } else if (starts_with(p, j, "[:")) {
          size_t end = p.find(":]", j + 2);
          if (end != std::string_view::npos) j = end + 1;
        }
      }
      i = j;
    } else if (c == '(') {
      for (std::string_view open : {"(?=", "(?!", "(?<=", "(?<!", "(*pla:", "(*plb:", "(*nla:", "(*nlb:", "(*napla:",
                                    "(*naplb:", "(*positive_look", "(*negative_look", "(*non_atomic_positive_look"}) {
        if (starts_with(p, i, open)) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> refusal(const std::string& text, pcre2_code** out) {
  if (has_look_around(text)) return "look-around, including look-ahead and look-behind, is not supported";
  int code = 0;
  PCRE2_SIZE offset = 0;
  // $ ends only at the end, as a search anywhere means it to.
  *out = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                       PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  if (*out == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(offset);
  }
  uint32_t backrefs = 0;
  pcre2_pattern_info(*out, PCRE2_INFO_BACKREFMAX, &backrefs);
  if (backrefs > 0) {
    pcre2_code_free(*out);
    *out = nullptr;
    return "backreferences are not supported";
  }
  return std::nullopt;
}

}  // namespace

Result<Pattern> Pattern::compile(const std::string& text) {
  pcre2_code* code = nullptr;
  if (auto why = refusal(text, &code)) return Error{"invalid regex " + text + ": " + *why};
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Pattern(std::make_shared<const Code>(code), text);
}

bool Pattern::search(std::string_view subject) const {
  // Match data per search: the compiled code is shared between threads.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  return rc >= 0;
}

}  // namespace lw::shell
