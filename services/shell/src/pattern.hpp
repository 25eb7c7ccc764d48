// Regular expressions of the shell scope: Perl-like syntax without
// look-around or back-references, Unicode-aware classes, case-sensitive,
// the dot not matching a line feed; a match is searched anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lw/result.hpp"

namespace lw::shell {

class Pattern {
 public:
  // Refused with "invalid regex <text>: <reason>".
  static Result<Pattern> compile(const std::string& text);

  // Safe from any number of threads at once.
  bool search(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  struct Code;
  Pattern(std::shared_ptr<const Code> code, std::string text) : code_(std::move(code)), text_(std::move(text)) {}
  std::shared_ptr<const Code> code_;
  std::string text_;
};

}  // namespace lw::shell
