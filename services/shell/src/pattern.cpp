/*
 * Compiles the scope's regular expressions with PCRE2 and searches with them, after a scan of its
 * own refuses constructs outside the scope's syntax. compile calls refusal, which runs
 * outside_dialect first. That scan is a single left-to-right pass that calls escape_refusal for
 * each backslash, inside and outside bracket classes. refusal then compiles the pattern and
 * refuses any back-reference the compiled program still counts. The compiled program is held by
 * Code behind a shared pointer, so copies of a Pattern share it, and search only reads it.
 */
#include "pattern.hpp"

// Must come before the include: it selects PCRE2's 8-bit functions, so patterns and subjects are
// byte strings read as UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>

namespace lw::shell {

// Owns one compiled program and frees it when the last Pattern sharing it goes away. It never
// holds null, because compile returns an error before building one on any refusal.
struct Pattern::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  pcre2_code* code;
};

namespace {

// A prefix that runs past the end compares unequal, because substr shortens the view to what is
// left.
bool starts_with(std::string_view s, size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

// ASCII only: each byte of a multi-byte UTF-8 character counts as not alphanumeric.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The escapes the scope's syntax knows that PCRE2 reads alike; a letter or
// digit beyond them (\K, \G, \Z, \Q, \R, \X, \g, \k, \1, ...) is PCRE2's own.
bool known_escape(char c) {
  // An escaped character that is not a letter or digit, such as \. or \(, is a literal, so it is
  // let through.
  return !is_alnum(c) || std::string_view("afnrtvdDsSwWbBAzpPx").find(c) != std::string_view::npos;
}

// Gives why the escape at p[at] is refused, or nothing when it is allowed. For example, \1 gives
// the back-reference reason, \g<name> the recursion reason, and \K the generic reason naming K.
std::optional<std::string> escape_refusal(std::string_view p, size_t at) {
  if (at + 1 >= p.size()) return std::nullopt;  // the compiler refuses it
  char c = p[at + 1];
  if (known_escape(c)) return std::nullopt;
  if (c == 'g' && (starts_with(p, at + 2, "<") || starts_with(p, at + 2, "'"))) {
    return "recursion and subroutine calls are not supported";
  }
  if ((c >= '0' && c <= '9') || c == 'g' || c == 'k') return "backreferences are not supported";
  return std::string("the escape \\") + c + " is not supported";
}

// PCRE2 compiles more than the scope's syntax. Finds, outside bracket
// classes, a construct that syntax lacks: look-around, atomic groups,
// possessive quantifiers, recursion and subroutine calls, conditionals,
// backtracking verbs and PCRE2-only escapes.
std::optional<std::string> outside_dialect(std::string_view p) {
  // For example, at "{2,3}" it returns the index past the closing brace. "{}" has no digits, so i
  // comes back and the brace is read as a literal.
  auto quantifier_end = [&](size_t i) -> size_t {  // past a quantifier starting at i, or i
    if (i >= p.size()) return i;
    if (p[i] == '*' || p[i] == '+' || p[i] == '?') return i + 1;
    if (p[i] != '{') return i;
    size_t j = i + 1;
    while (j < p.size() && ((p[j] >= '0' && p[j] <= '9') || p[j] == ',')) ++j;
    return j > i + 1 && j < p.size() && p[j] == '}' ? j + 1 : i;
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;  // the compiler refuses it
      if (auto why = escape_refusal(p, i)) return why;
      i += 2;
      // After \x, \p or \P, a braced argument such as \p{L} is skipped whole, so its letters are
      // not read as escapes or quantifiers. An unclosed brace ends the scan.
      if (p[i - 1] == 'x' || p[i - 1] == 'p' || p[i - 1] == 'P') {
        if (i < p.size() && p[i] == '{') {
          size_t close = p.find('}', i);
          i = close == std::string_view::npos ? p.size() : close + 1;
        }
      }
    } else if (c == '[') {
      // A bracket class is skipped to its closing bracket, checking only escapes inside it. A
      // POSIX name such as [:alpha:] is jumped over, so its ] does not end the class.
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a leading ] is literal
      for (; j < p.size() && p[j] != ']'; ++j) {
        if (p[j] == '\\') {
          if (auto why = escape_refusal(p, j)) return why;
          ++j;
        } else if (starts_with(p, j, "[:")) {
          size_t close = p.find(":]", j + 2);
          if (close != std::string_view::npos) j = close + 1;
        }
      }
      // Steps past the closing ]. For an unclosed class this lands past the end and the loop
      // stops, leaving the error to the compiler.
      i = j + 1;
    } else if (c == '(' && starts_with(p, i, "(*")) {
      return "verbs and start options such as (*ACCEPT) are not supported";
    } else if (c == '(' && starts_with(p, i, "(?")) {
      if (starts_with(p, i, "(?=") || starts_with(p, i, "(?!") || starts_with(p, i, "(?<=") ||
          starts_with(p, i, "(?<!")) {
        return "look-around, including look-ahead and look-behind, is not supported";
      }
      // Non-capturing and named groups, and flags; nothing else.
      size_t j = i + 2;
      if (starts_with(p, j, ":")) {
        i = j + 1;
        continue;
      }
      // (?P<name> and (?<name> are named groups: the scan skips to the closing > and goes on. (?<=
      // and (?<! are kept out of this case as look-behind.
      if (starts_with(p, j, "P<") || (starts_with(p, j, "<") && !starts_with(p, j, "<=") && !starts_with(p, j, "<!"))) {
        i = p.find('>', j);
        if (i == std::string_view::npos) return std::nullopt;
        ++i;
        continue;
      }
      while (j < p.size() && std::string_view("imsxU-").find(p[j]) != std::string_view::npos) ++j;
      // A flag group needs at least one flag letter: (?i) and (?i-s:...) pass, while (?) falls
      // through to the checks below. For example, in (?-1) the - is taken as a flag and j stops at
      // 1; the digit test below then refuses it as recursion.
      if (j > i + 2 && j < p.size() && (p[j] == ')' || p[j] == ':')) {
        i = j + 1;
        continue;
      }
      if (starts_with(p, i, "(?>")) return "atomic groups are not supported";
      if (starts_with(p, i, "(?P=")) return "backreferences are not supported";
      if (j < p.size() && (std::string_view("R&+-").find(p[j]) != std::string_view::npos ||
                           (p[j] >= '0' && p[j] <= '9') || starts_with(p, j, "P>"))) {
        return "recursion and subroutine calls are not supported";
      }
      if (starts_with(p, i, "(?(")) return "conditional groups are not supported";
      return "the group (?" + std::string(p.substr(i + 2, 1)) + " is not supported";
    } else if (size_t q = quantifier_end(i); q > i) {
      // A quantifier followed directly by + is possessive (a++, a{2}+). A following ? makes the
      // quantifier lazy and is consumed, so it is not read as a second quantifier.
      if (q < p.size() && p[q] == '+') return "possessive quantifiers are not supported";
      i = q < p.size() && p[q] == '?' ? q + 1 : q;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> refusal(const std::string& text, pcre2_code** out) {
  // The scan runs before the compiler, so an unsupported construct is refused with a plain reason
  // even when PCRE2 would accept it.
  if (auto why = outside_dialect(text)) return *why;
  // UTF reads the pattern as UTF-8, and UCP makes \d, \w and the classes follow Unicode
  // properties. MATCH_INVALID_UTF lets search take subjects that are not valid UTF-8.
  int code = 0;
  PCRE2_SIZE offset = 0;
  // $ ends only at the end, as a search anywhere means it to.
  *out = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                       PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  // On failure, the reason is the compiler's message plus the byte offset where it stopped, as in
  // "... at offset 3".
  if (*out == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(offset);
  }
  // The highest back-reference number in the compiled program. Any value above zero is a reference
  // the scan passed over; the program is freed before refusing, so a refusal leaves nothing
  // allocated.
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
  // The JIT result is not checked: pcre2_match runs JIT code when it was built and interprets the
  // pattern otherwise.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Pattern(std::make_shared<const Code>(code), text);
}

bool Pattern::search(std::string_view subject) const {
  // Match data per search: the compiled code is shared between threads.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  // Negative codes cover both no match and matching errors, and each is reported as no match.
  return rc >= 0;
}

}  // namespace lw::shell
