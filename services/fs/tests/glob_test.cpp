/*
 * Checks Glob::parse, Glob::matches and Glob::escape against tables. Each row of the match table
 * must parse and then give the expected verdict for its path. An escaped name, parsed back, must
 * match that name and refuse near variants, so escape and parse are tested as a pair. Invalid
 * patterns must fail with an exact message, which usually gives the index of the offending
 * character.
 */
#include "glob.hpp"

#include <gtest/gtest.h>

namespace lw::fs {
namespace {

TEST(Glob, MatchTable) {
  // One row: a pattern, a path, and the result matches must give for that path.
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/data/*", "/data/a.txt", true},
      // Linux names are case-sensitive: another case is another file.
      {"/data/*", "/DATA/A.TXT", false},
      {"/data/a.txt", "/data/A.txt", false},
      // Wildcards other than "**" stay within one component.
      {"/data/*", "/data/sub/a.txt", false},
      {"/data/*", "/data", false},
      {"/data/a?b", "/data/a/b", false},
      {"/data/?", "/data/a", true},
      {"/data/?", "/data/ab", false},
      {"/data/*.txt", "/data/a.txt.bak", false},
      {"/data/a*b*c", "/data/aXbYbZc", true},
      // A leading full stop needs no literal match.
      {"/data/*", "/data/.hidden", true},
      {"/data/?hidden", "/data/.hidden", true},
      {"**", ".git/config", true},
      // "**" spans components, also none in the middle; at the end it needs one.
      {"/data/**", "/data/a/b/c", true},
      {"/data/**", "/data", false},
      {"/data/**/x", "/data/x", true},
      {"/data/**/x", "/data/a/b/x", true},
      {"/data/**/x", "/data/a/b/y", false},
      {"**/x", "x", true},
      {"**/x", "/a/x", true},
      {"**", "/", true},
      {"**", "/any/path/at/all", true},
      {"/a/**/**/b", "/a/b", true},
      // Bracket classes.
      {"/d/[abc]", "/d/b", true},
      {"/d/[abc]", "/d/d", false},
      {"/d/[a-c]x", "/d/bx", true},
      {"/d/[!a-c]", "/d/d", true},
      {"/d/[!a-c]", "/d/b", false},
      {"/d/[]]", "/d/]", true},
      {"/d/[-a]", "/d/-", true},
      {"/d/a[/]b", "/d/a/b", false},
      // Characters, not bytes.
      {"/d/?", "/d/\xc3\xa9", true},
      {"/d/[\xc3\xa0-\xc3\xbf]", "/d/\xc3\xa9", true},
      // "\" is an ordinary character of a Linux name.
      {"/d/*", "/d/a\\b", true},
      {"/d/a\\b", "/d/a\\b", true},
      // A path that is not UTF-8 matches nothing.
      {"/d/*", "/d/\xff", false},
      {"**", "/d/\xff", false},
  };
  // ASSERT_TRUE ends the test at the first pattern that does not parse, because g holds no Glob to
  // call matches on; EXPECT_EQ keeps going, so every mismatching row is reported with its pattern
  // and path.
  for (const auto& c : cases) {
    auto g = Glob::parse(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error().message;
    EXPECT_EQ(g->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, EscapedTextMatchesOnlyItself) {
  const std::string name = "/d/we[ir]d*?name]";
  // The name contains brackets, `*` and `?`, so escape has to quote them for the parsed pattern to
  // be literal.
  auto g = Glob::parse(Glob::escape(name));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_TRUE(g->matches(name));
  // Each of these puts other text where the name has its brackets and wildcards; a literal pattern
  // must refuse them all.
  for (const char* other : {"/d/wedXname]", "/d/we[ir]dXYname]", "/d/wiXXname]"})
    EXPECT_FALSE(g->matches(other)) << other;
}

TEST(Glob, InvalidPatterns) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  // Indices count characters from 0: in "/d/a**" the first `*` is at 4, and in "/d/[z-a]" the `z`
  // is at 4 while the `[` is at 3.
  const Case cases[] = {
      {"/d/a**", "at character 4: `**` must be a whole path component"},
      {"/d/**a", "at character 3: `**` must be a whole path component"},
      {"***", "at character 0: `**` must be a whole path component"},
      {"/d/[ab", "at character 3: `[` without its closing `]`"},
      {"/d/[]", "at character 3: `[` without its closing `]`"},
      {"/d/[!]", "at character 3: `[` without its closing `]`"},
      {"/d/[z-a]", "at character 4: range out of order in `[...]`"},
      {"/d/\xff", "the pattern is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto g = Glob::parse(c.pattern);
    // ASSERT_FALSE comes first because error() is read only when parse failed.
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error().message, c.error) << c.pattern;
  }
}

}  // namespace
}  // namespace lw::fs
