/*
 * Exercises Scope, which admits or refuses paths using allow and deny glob lists, and
 * physical_path, which resolves a path through its links. add_configured expands `$NAME` variables
 * through a Resolver and normalizes each pattern; it skips patterns whose base directory cannot be
 * resolved. is_allowed judges a path by where its links lead, and a deny match overrides any allow
 * match. allow_directory and allow_file add patterns that match their path literally and notify
 * listeners registered with listen. Each test builds real folders, files and links in a TempDir.
 */
#include "scope.hpp"

#include <gtest/gtest.h>

#include "fs_paths.hpp"
#include "temp_dir.hpp"

namespace lw::fs {
namespace {

using test::TempDir;

// Base directories of the test: AppData is a folder of ours, Executable has
// none here.
Scope::Resolver folders(const std::string& appdata) {
  return [appdata](BaseDirectory d) -> Result<std::string> {
    if (d == BaseDirectory::AppData) return appdata;
    if (d == BaseDirectory::Temp) return std::string("/tmp");
    return Error{"unknown path"};
  };
}

// A path and the verdict is_allowed must give for it.
struct Decision {
  std::string path;
  bool allowed;
};

void expect_decisions(const Scope& s, const std::vector<Decision>& cases) {
  for (const auto& c : cases) EXPECT_EQ(s.is_allowed(c.path), c.allowed) << c.path;
}

TEST(Scope, ConfiguredVariablesDotsAndDenyBeforeAllow) {
  TempDir t;
  const std::string app = t.folder("app");
  Scope s;
  ASSERT_TRUE(s.add_configured({"$APPDATA/*", "$APPDATA/../keep/./*.db", "$EXE/*", "$appdata/*"}, {"$APPDATA/secret*"},
                               folders(app)));
  // The unknown Executable folder is skipped; only capitals name a variable;
  // ".." after the first component is dropped.
  EXPECT_EQ(s.allowed_patterns(), (std::vector<std::string>{"$appdata/*", app + "/*", app + "/keep/*.db"}));
  EXPECT_EQ(s.forbidden_patterns(), (std::vector<std::string>{app + "/secret*"}));

  // `//` and `/./` are normalized before matching, so both still name direct entries of app;
  // `sub/x.db` is refused because `*` stays within one component.
  expect_decisions(s, {
                          {app + "/x.db", true},  // need not exist
                          {app + "//x.db", true},
                          {app + "/./x.db", true},
                          {app + "/sub/x.db", false},
                          {app, false},
                          {app + "/secret.txt", false},  // forbidden wins
                          {app + "/keep/a.db", true},
                          {app + "/keep/a.txt", false},
                          {"/elsewhere/x.db", false},
                      });
}

TEST(Scope, LinksAreJudgedByWhereTheyLead) {
  TempDir t;
  const std::string in = t.folder("allowed");
  const std::string out = t.folder("outside");
  t.file("outside/f.txt");
  t.file("allowed/sub/g.txt");
  // to-out and dangling lead outside the allowed folder, to-sub and outside/to-in lead back into
  // it, and loop points at itself, so it cannot be resolved.
  t.link("allowed/to-out", out);
  t.link("allowed/dangling", out + "/new.txt");
  t.link("allowed/file-out", out + "/f.txt");
  t.link("allowed/to-sub", in + "/sub");
  t.link("outside/to-in", in);
  t.link("allowed/loop", in + "/loop");
  Scope s;
  ASSERT_TRUE(s.add_configured({in + "/**"}, {}, folders("/nowhere")));
  expect_decisions(s, {
                          {in + "/sub/g.txt", true},
                          {in + "/new/deeper.txt", true},
                          {in + "/to-sub/g.txt", true},
                          {in + "/to-sub/new.txt", true},
                          {out + "/to-in/sub/g.txt", true},
                          {out + "/to-in/new.txt", true},
                          // Not there yet, but a write would land outside.
                          {in + "/to-out/new.txt", false},
                          {in + "/to-out/a/b/c", false},
                          {in + "/dangling", false},
                          {in + "/file-out", false},
                          // Unreadable: judged as written, and acting on it follows no link.
                          {in + "/loop", true},
                      });
}

// via is a link to real. Patterns and paths are compared by physical path, so a pattern written
// through via admits entries of real, and a folder allowed as via admits paths written either way.
TEST(Scope, AFolderReachedThroughALinkIsAdmittedByItsPhysicalPath) {
  TempDir t;
  const std::string real = t.folder("real");
  t.file("real/a.txt");
  const std::string via = t.link("via", real);
  Scope configured;
  ASSERT_TRUE(configured.add_configured({via + "/*"}, {}, folders("/nowhere")));
  EXPECT_TRUE(configured.is_allowed(via + "/a.txt"));
  EXPECT_TRUE(configured.is_allowed(real + "/new.txt"));

  Scope dropped;
  ASSERT_TRUE(dropped.allow_directory(via, false));
  EXPECT_TRUE(dropped.is_allowed(real + "/a.txt"));
  EXPECT_TRUE(dropped.is_allowed(via + "/a.txt"));
}

TEST(Scope, AllowedFilesAndFoldersMatchLiterallyAndAreAnnounced) {
  TempDir t;
  // These names contain glob metacharacters. A literal match must not read `[ir]` as a class, so
  // weid/a stays refused, and f?.txt must not admit fX.txt.
  const std::string odd = t.folder("we[ir]d*");
  const std::string file = t.file("f?.txt");
  t.file("fX.txt");
  t.file("weid/a");
  Scope s;
  std::vector<std::string> announced;
  // listen returns an id for unlisten; after unlisten no events reach this callback, so the deep
  // folder is not announced.
  const std::string id = s.listen([&](const ScopeEvent& e) {
    if (e.kind == ScopeEvent::Kind::PathAllowed) announced.push_back(e.path);
  });
  ASSERT_TRUE(s.allow_directory(odd, false));
  ASSERT_TRUE(s.allow_file(file));
  s.unlisten(id);
  // With true, the folder admits entries at any depth, as deep/a/b/c shows. deep was never
  // created, yet the call succeeds.
  ASSERT_TRUE(s.allow_directory(t / "deep", true));
  EXPECT_EQ(announced, (std::vector<std::string>{odd, file}));

  expect_decisions(s, {
                          {odd + "/a", true},
                          {odd + "/a/b", false},
                          {odd, false},  // the folder itself is not one of its entries
                          {t / "weid/a", false},
                          {file, true},
                          {t / "fX.txt", false},
                          {t / "deep/a/b/c", true},
                          {t / "deep", false},
                      });
}

TEST(Scope, PatternThatDoesNotParseIsRefused) {
  Scope s;
  // One bad pattern fails the whole call. The message prefixes Glob's error, and index 6 is the
  // first `*` of "/bad/a**".
  auto r = s.add_configured({"/ok/*", "/bad/a**"}, {}, folders("/nowhere"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid glob pattern: at character 6: `**` must be a whole path component");
}

TEST(PhysicalPath, Table) {
  TempDir t;
  t.folder("a/b");
  t.link("a/up", "..");
  t.link("a/abs", t / "a/b");
  t.link("a/dangle", "missing/deeper");
  // A `..` after a link applies to the link's target: a/up leads to t, so a/up/a/b is t/a/b. A
  // relative target is resolved from the link's folder, so a/dangle gives a/missing/deeper.
  // Components that do not exist are kept, and a `..` after them is applied to the text.
  const struct {
    std::string path;
    std::string physical;
  } cases[] = {
      {t / "a/b", t / "a/b"},
      {t / "a/./b/", t / "a/b"},
      {t / "a/up/a/b", t / "a/b"},
      {t / "a/abs/new", t / "a/b/new"},
      {t / "a/dangle", t / "a/missing/deeper"},
      {t / "a/missing/x/../y", t / "a/missing/y"},
      {t / "a/b/../../a", t / "a"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto p = physical_path(c.path);
    ASSERT_TRUE(p) << c.path << ": " << p.error().message;
    EXPECT_EQ(*p, c.physical) << c.path;
  }
}

}  // namespace
}  // namespace lw::fs
