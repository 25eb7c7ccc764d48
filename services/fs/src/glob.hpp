// Path glob patterns of the file-system scope: "*", "?", bracket classes and
// "**". Written here because fnmatch has no "**" and no say over separators.
//
// Rules: "*", "?" and classes never match the separator "/"; "**" must be a
// whole path component and spans any number of components; a leading full
// stop needs no literal match. Where Windows folds ASCII case and takes "\"
// as a separator too, Linux names are case-sensitive (so "/x/DATA/f" is not
// in "/x/data/*") and "\" is an ordinary character of a name.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lw/result.hpp"

namespace lw::fs {

class Glob {
 public:
  // The pattern, or an error describing where and why it does not parse.
  static Result<Glob> parse(std::string_view pattern);

  // Whether the whole path matches; a path that is not valid UTF-8 matches
  // nothing.
  bool matches(std::string_view path) const;

  const std::string& text() const { return text_; }

  // The text with every metacharacter bracketed, so it matches itself only.
  static std::string escape(std::string_view literal);

 private:
  struct Range {
    char32_t first, last;
  };
  struct Class {
    bool negated = false;
    std::vector<Range> ranges;
  };
  struct AnyChar {};
  struct AnySequence {};
  using Token = std::variant<char32_t, AnyChar, AnySequence, Class>;
  // One path component of the pattern; `recursive` for "**".
  struct Component {
    bool recursive = false;
    std::vector<Token> tokens;
  };

  static bool match_component(const std::vector<Token>& tokens, std::u32string_view name);
  static bool match_class(const Class& c, char32_t ch);

  std::string text_;
  std::vector<Component> components_;
};

}  // namespace lw::fs
