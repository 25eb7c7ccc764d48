/*
 * Parses a glob pattern into per-component token lists and matches whole paths against them. parse
 * decodes UTF-8 into code points and splits at "/" into Components. Each is either "**" or a run
 * of literal code points, "?", "*" and bracket classes. matches splits the path the same way and
 * pairs pattern and path components with memoised recursion, handing each ordinary pair to
 * match_component. escape yields text that parse reads back as literals only.
 */
#include "glob.hpp"

#include <glib.h>

#include "lw/utf8.hpp"

namespace lw::fs {

namespace {

// Assumes valid UTF-8; every caller checks valid_utf8 first.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
    p = g_utf8_next_char(p);
  }
  return out;
}

// The position counts code points, not bytes, since callers index the decoded text.
Error syntax_error(size_t at, std::string_view why) {
  return Error{"at character " + std::to_string(at) + ": " + std::string(why)};
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
  if (!valid_utf8(pattern)) return Error{"the pattern is not valid UTF-8"};
  const std::u32string p = decode(pattern);
  const size_t n = p.size();
  Glob g;
  g.text_ = std::string(pattern);
  Component current;
  // Each "/" closes a component, so a leading "/" yields an empty first component, matching the
  // empty first name of an absolute path.
  for (size_t i = 0; i < n;) {
    const char32_t c = p[i];
    if (c == U'/') {
      g.components_.push_back(std::move(current));
      current = Component{};
      ++i;
    } else if (c == U'*' && i + 1 < n && p[i + 1] == U'*') {
      const bool starts = i == 0 || p[i - 1] == U'/';
      const bool ends = i + 2 == n || p[i + 2] == U'/';
      if (!starts || !ends) return syntax_error(i, "`**` must be a whole path component");
      current.recursive = true;
      i += 2;
    } else if (c == U'*') {
      current.tokens.emplace_back(AnySequence{});
      ++i;
    } else if (c == U'?') {
      current.tokens.emplace_back(AnyChar{});
      ++i;
    } else if (c == U'[') {
      Class cls;
      size_t j = i + 1;
      if (j < n && p[j] == U'!') {
        cls.negated = true;
        ++j;
      }
      // A "]" right after the opening (or "!") is a member, not the end.
      bool first = true;
      while (j < n && (first || p[j] != U']')) {
        // A "-" before the closing "]" is literal: "[a-]" holds "a" and "-".
        if (j + 2 < n && p[j + 1] == U'-' && p[j + 2] != U']') {
          if (p[j] > p[j + 2]) return syntax_error(j, "range out of order in `[...]`");
          cls.ranges.push_back(Range{p[j], p[j + 2]});
          j += 3;
        } else {
          cls.ranges.push_back(Range{p[j], p[j]});
          ++j;
        }
        first = false;
      }
      // Running off the end reports the position of the "[", not the end.
      if (j >= n) return syntax_error(i, "`[` without its closing `]`");
      current.tokens.emplace_back(std::move(cls));
      i = j + 1;
    } else {
      // Any other code point, "\" included, is a literal; the syntax has no escape character.
      current.tokens.emplace_back(c);
      ++i;
    }
  }
  // The last component is pushed even when empty, so "a/" gives ["a", ""].
  g.components_.push_back(std::move(current));
  return g;
}

// Works byte by byte, which holds for UTF-8 since the metacharacters are ASCII and never occur
// inside a multibyte sequence. "a*]" becomes "a[*][]]"; "**" becomes "[*][*]", so it is never
// recursive.
std::string Glob::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out.push_back('[');
      out.push_back(c);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Glob::match_class(const Class& c, char32_t ch) {
  bool in = false;
  for (const auto& r : c.ranges) {
    if (ch >= r.first && ch <= r.last) {
      in = true;
      break;
    }
  }
  return in != c.negated;
}

// On a mismatch the last "*" takes one more character and matching resumes after it. "a*c" against
// "abbc": the "*" is retried at "b", then "b", then "c" matches.
bool Glob::match_component(const std::vector<Token>& tokens, std::u32string_view name) {
  // Wildcard matching with backtracking to the last "*".
  size_t ti = 0, ni = 0;
  size_t star_ti = std::u32string_view::npos, star_ni = 0;
  auto single = [&](const Token& t, char32_t ch) {
    if (const auto* lit = std::get_if<char32_t>(&t)) return *lit == ch;
    if (std::holds_alternative<AnyChar>(t)) return true;
    if (const auto* cls = std::get_if<Class>(&t)) return match_class(*cls, ch);
    return false;
  };
  while (ni < name.size()) {
    if (ti < tokens.size() && std::holds_alternative<AnySequence>(tokens[ti])) {
      star_ti = ti++;
      star_ni = ni;
    } else if (ti < tokens.size() && single(tokens[ti], name[ni])) {
      ++ti;
      ++ni;
    } else if (star_ti != std::u32string_view::npos) {
      ti = star_ti + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && std::holds_alternative<AnySequence>(tokens[ti])) ++ti;
  return ti == tokens.size();
}

bool Glob::matches(std::string_view path) const {
  if (!valid_utf8(path)) return false;
  const std::u32string s = decode(path);
  std::vector<std::u32string_view> names;
  std::u32string_view rest = s;
  for (;;) {
    size_t cut = rest.find(U'/');
    names.push_back(rest.substr(0, cut));
    if (cut == std::u32string_view::npos) break;
    rest = rest.substr(cut + 1);
  }

  const size_t P = components_.size(), S = names.size();
  // memo[pi * (S + 1) + si]: 0 unknown, 1 no, 2 yes.
  std::vector<unsigned char> memo((P + 1) * (S + 1), 0);
  auto from = [&](auto& self, size_t pi, size_t si) -> bool {
    if (pi == P) return si == S;
    unsigned char& m = memo[pi * (S + 1) + si];
    if (m != 0) return m == 2;
    const Component& c = components_[pi];
    bool ok = false;
    if (c.recursive) {
      // "a/**" stands for "a/" and anything after it, so a trailing "**"
      // takes at least one component; elsewhere it may take none.
      if (pi + 1 == P) {
        ok = si < S;
      } else {
        // "**" takes si..k-1, trying every count from none up to all remaining names.
        for (size_t k = si; k <= S && !ok; ++k) ok = self(self, pi + 1, k);
      }
    } else {
      ok = si < S && match_component(c.tokens, names[si]) && self(self, pi + 1, si + 1);
    }
    m = ok ? 2 : 1;
    return ok;
  };
  return from(from, 0, 0);
}

}  // namespace lw::fs
