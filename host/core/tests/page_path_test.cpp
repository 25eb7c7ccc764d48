/*
 * Tests page_path, page_name and refuse_nul, which turn text sent by a page into an absolute path
 * or refuse it with an Argument error. page_path joins relative text to a base, or to the working
 * directory when there is no base, and leaves ".." components alone. page_name refuses any whole
 * ".." component. Both check for a NUL before anything else. The last test follows a refusal
 * through ArgReader into the error text of the command.
 */
#include "lw/page_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "lw/args.hpp"

namespace lw {
namespace {

using namespace std::string_literals;

std::string cwd() {
  // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which the caller
  // must free.
  char* c = getcwd(nullptr, 0);
  std::string s(c);
  std::free(c);
  return s;
}

// Either the path or "refused: <message>" for an Argument refusal.
std::string shown(const Result<std::string>& r) {
  if (r) return *r;
  // Other kinds get "failed: ", so a case that expects a refusal cannot pass on a different kind
  // of failure.
  return (r.error().kind == ErrorKind::Argument ? "refused: " : "failed: ") + r.error().message;
}

TEST(PagePath, JoinsToTheBaseOrTheWorkingDirectory) {
  // The "s" literals below keep their embedded NUL bytes; a plain literal would end at the first
  // one.
  const std::string nul = "refused: a NUL character is not allowed";
  // text, base, the absolute path or the refusal
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"a.db", "/data/app", "/data/app/a.db"},
      {"a.db", "/data/app/", "/data/app/a.db"},
      {"sub/a.db", "/data/app", "/data/app/sub/a.db"},
      {"", "/data/app", "/data/app"},
      {"/elsewhere/a.db", "/data/app", "/elsewhere/a.db"},
      {"../up.db", "/data/app", "/data/app/../up.db"},  // left to the system
      {"a\\b", "/", "/a\\b"},                           // "\" is a character of a name here
      {"a.db", std::nullopt, cwd() + "/a.db"},
      {"", std::nullopt, cwd()},
      {"a\0b"s, "/data/app", nul},
      {"/abs\0/x"s, std::nullopt, nul},
      {"\0"s, std::nullopt, nul},
  };
  // Streaming text labels the failing case, since the wanted strings alone may be alike.
  for (const auto& [text, base, want] : cases) EXPECT_EQ(shown(page_path(text, base)), want) << text;
}

TEST(PagePath, NameRefusesParentComponentsAndNul) {
  const std::string up = "refused: cannot traverse directory, rewrite the path without the use of `../`";
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "/f/a.txt"},
      {"sub/a.txt", "/f/sub/a.txt"},
      {"/abs/a.txt", "/abs/a.txt"},
      {"..a/b..", "/f/..a/b.."},
      {".", "/f/."},
      {"..", up},
      {"../a", up},
      {"a/../a", up},  // refused although it stays in the folder
      {"/abs/..", up},
      {"a/..//b", up},
      {"..\0"s, "refused: a NUL character is not allowed"},  // NUL checked first
      {"a\0"s, "refused: a NUL character is not allowed"},
  };
  // Every name resolves against "/f"; "..a" and "b.." pass because only a whole ".." component is
  // refused.
  for (const auto& [name, want] : cases) EXPECT_EQ(shown(page_name(name, "/f")), want) << name;
}

TEST(PagePath, NulRefusalNamesTheTextAndReachesTheBridgeAsAnArgumentError) {
  EXPECT_TRUE(refuse_nul("prog --x", "the program").ok());
  auto r = refuse_nul("prog\0x"s, "the program");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Argument);
  EXPECT_EQ(r.error().message, "a NUL character is not allowed in the program");

  // Both arguments carry a NUL, and path is read first.
  Json args = {{"path", "a\0b"s}, {"cwd", "c\0"s}};
  ArgReader reader(args, "open");
  auto path = reader.require("path", page_path(reader.get<std::string>("path"), "/f"));
  reader.require("cwd", refuse_nul(reader.get<std::string>("cwd")));
  // A refused require yields an empty string, and the error text names the first failing argument,
  // path, not cwd.
  EXPECT_EQ(path, "");
  EXPECT_EQ(reader.error_text(), "invalid args `path` for command `open`: a NUL character is not allowed");
  EXPECT_EQ(reader.error().kind, ErrorKind::Argument);
}

}  // namespace
}  // namespace lw
