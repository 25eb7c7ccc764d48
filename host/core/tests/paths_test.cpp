/*
 * Tests join_paths, the path plugin commands reached through test::dispatch, and
 * base_directory_variable. join_paths normalises as it joins: it folds "." and "..", drops
 * repeated slashes and takes a later absolute part as relative. The PathService fixture builds an
 * App whose folders lie under a temporary root and that has no runtime folder. This lets
 * resolve_directory be checked for known folders, for one the session lacks, and for numbers it
 * must refuse.
 */
#include "lw/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_fixture.hpp"

namespace lw {
namespace {

using test::dispatch;

TEST(JoinPaths, Table) {
  struct Case {
    std::vector<std::string> parts;
    std::string joined;
  };
  std::vector<Case> cases = {
      {{"/home/u/.local/share/com.ladlewise.desktop", "recipes.db"},
       "/home/u/.local/share/com.ladlewise.desktop/recipes.db"},
      {{"a", "..", "b"}, "b"},
      {{}, "."},
      {{"a", "/abs//x/./y/"}, "a/abs/x/y"},
      {{"/"}, "/"},
      {{"/", "..", "..", "a"}, "/a"},
      {{"..", "a"}, "a"},
      {{"a/./b", "."}, "a/b"},
      {{"a", ".."}, "."},
      {{"a\\b", "c"}, "a\\b/c"},
      {{"dir/", "file"}, "dir/file"},
  };
  for (const auto& c : cases) {
    // Dumping the parts as JSON shows which case failed, empty list included.
    EXPECT_EQ(join_paths(c.parts), c.joined) << Json(c.parts).dump();
  }
}

class PathService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.setup().ok()); }
  Reply resolve(Json args) { return dispatch(app, "plugin:path|resolve_directory", std::move(args)); }
  // Replies are JSON text, so the wanted path is dumped with its quotes to compare like for like.
  std::string at(const std::string& rest) { return Json(root.path() + rest).dump(); }

  testing::TempDir root;
  // The root's folders, less the runtime folder, which a session may lack.
  App app{test::test_config(),
          {"ladlewise"},
          [folders = testing::folders_under(root.path())](BaseDirectory f) {
            // Runtime answers nothing, which makes directory 22 fail with "unknown path" below.
            return f == BaseDirectory::Runtime ? std::optional<std::string>() : folders(f);
          },
          "/opt/lw/bin/ladlewise"};
};

TEST_F(PathService, ResolveDirectory) {
  // The numbers follow BaseDirectory: 14 AppData, 17 AppLog, 13 AppConfig, 21 Home, 11 Resource,
  // which here is the folder of the program path given to App.
  EXPECT_EQ(resolve({{"directory", 14}}).text, at("/data/com.ladlewise.desktop"));
  EXPECT_EQ(resolve({{"directory", 14}, {"path", "x.db"}}).text, at("/data/com.ladlewise.desktop/x.db"));
  EXPECT_EQ(resolve({{"directory", 17}}).text, at("/data/com.ladlewise.desktop/logs"));
  EXPECT_EQ(resolve({{"directory", 13}}).text, at("/config/com.ladlewise.desktop"));
  EXPECT_EQ(resolve({{"directory", 21}}).text, at("/home"));
  EXPECT_EQ(resolve({{"directory", 11}}).text, R"("/opt/lw/bin")");

  // Executable: the user's program folder.
  setenv("XDG_BIN_HOME", "/opt/u/bin", 1);
  // Executable (19) takes XDG_BIN_HOME when it is set; without it, .local/bin under home is used.
  EXPECT_EQ(resolve({{"directory", 19}}).text, R"("/opt/u/bin")");
  // The environment is process-wide, so it is reset before the fallback is checked.
  unsetenv("XDG_BIN_HOME");
  EXPECT_EQ(resolve({{"directory", 19}}).text, at("/home/.local/bin"));

  // A folder this session does not have.
  auto r = resolve({{"directory", 22}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "unknown path");

  // 24 is past Template (23), 0 and -1 are below Audio (1), and 1.5 and "14" are not whole
  // numbers; each must be refused with the argument prefix.
  for (Json bad : {Json(24), Json(0), Json(-1), Json(1.5), Json("14")}) {
    auto e = resolve({{"directory", bad}});
    EXPECT_FALSE(e.ok);
    // rfind with position 0 finds the prefix only at the start, so this is a starts-with check.
    EXPECT_EQ(e.text.rfind("invalid args `directory` for command `resolve_directory`: ", 0), 0u) << e.text;
  }
}

TEST_F(PathService, Join) {
  EXPECT_EQ(dispatch(app, "plugin:path|join", {{"paths", {"a", "..", "b"}}}).text, R"("b")");
  EXPECT_EQ(dispatch(app, "plugin:path|join", {{"paths", Json::array()}}).text, R"(".")");
  // One non-string part fails the whole command.
  EXPECT_FALSE(dispatch(app, "plugin:path|join", {{"paths", {"a", 1}}}).ok);
}

TEST(BaseDirectoryVariable, Names) {
  EXPECT_EQ(base_directory_variable(BaseDirectory::AppData), "$APPDATA");
  EXPECT_EQ(base_directory_variable(BaseDirectory::AppLocalData), "$APPLOCALDATA");
  EXPECT_EQ(base_directory_variable(BaseDirectory::Executable), "$EXE");
  EXPECT_EQ(base_directory_variable(BaseDirectory::Template), "$TEMPLATE");
}

}  // namespace
}  // namespace lw
