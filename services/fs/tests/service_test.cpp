/*
 * Drives the file-system plugin end to end through lw::testing::call, which sends a command name
 * with JSON arguments and returns a Reply carrying ok and text. The fixtures set up the plugin
 * with a scope configuration, a broad, a narrow or an all-admitting one, against an App whose
 * Runtime folder cannot be resolved. Tests run tables of commands and compare parsed values or
 * exact error texts. They then inspect the disk to prove that refused or failed commands wrote
 * nothing. They also cover links, folders swapped during use, special files and very deep trees.
 */
#include "lw/fs/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <asio/post.hpp>

#include "lw/fd.hpp"
#include "lw/runtime.hpp"
#include "lw/testing.hpp"
#include "temp_dir.hpp"

namespace lw::fs {
namespace {

using test::slurp;
using test::TempDir;

// The test app's folders, but Runtime, which has none here.
class App : public lw::testing::TestApp {
 public:
  // Runtime fails here so that the tests can reach the `failed to resolve path` answer; every
  // other folder comes from TestApp.
  Result<std::string> resolve_directory(BaseDirectory dir) const override {
    if (dir == BaseDirectory::Runtime) return Error{"unknown path"};
    return TestApp::resolve_directory(dir);
  }
  // Where `$APPDATA` points, which tests use to create and read that folder.
  std::string app_data() const { return *TestApp::resolve_directory(BaseDirectory::AppData); }
};

class FsService : public ::testing::Test {
 protected:
  // Admits everything below t but its folder "denied".
  void SetUp() override {
    Json scope = {{"allow", {t.path() + "/**", "$APPDATA/*"}}, {"deny", {t.path() + "/denied/**"}}};
    ASSERT_TRUE(p.setup(app, Json{{"scope", scope}}));
  }
  Reply call(const std::string& command, Json args) { return lw::testing::call(p, app, command, std::move(args)); }
  // The answer's value, or the error text as a JSON string marked "error: ".
  Json answer(const std::string& command, Json args) {
    Reply r = call(command, std::move(args));
    // A failure becomes a JSON string, so a single expected column can mix results and error
    // texts; a command whose value is null compares equal to nullptr.
    return r.ok ? Json::parse(r.value_text()) : Json("error: " + r.text);
  }

  TempDir t;
  App app;
  // Members are built in declaration order, so p is built after t and app.
  Plugin p = plugin();
};

// Byte values as the JSON array that file contents use; going through unsigned char keeps bytes
// above 127 in the range 128 to 255 instead of negative.
Json bytes(std::string_view s) {
  Json a = Json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}

TEST_F(FsService, FileCommandsAndTheirFailureTexts) {
  t.file("f.txt", "first");
  t.file("g.txt", "to be replaced");
  t.folder("d/inner");
  t.file("bad.txt", "\xff\xfe");
  const std::string T = t.path();
  // A link to itself: following it can never reach a file.
  t.link("loop", T + "/loop");
  // A 300-byte name is longer than Linux's 255-byte limit for one component, yet exists answers
  // false instead of an error.
  const std::string long_name = T + "/" + std::string(300, 'n');
  // Nine bytes: h, a two-byte character, l, l, o, newline, NUL, x. The explicit length is needed
  // because the literal would otherwise end at the NUL.
  const std::string text("h\xc3\xa9llo\n\0x", 9);  // a NUL is UTF-8 too
  // Each step sees the effects of the earlier ones. For example, renaming g.txt onto f.txt
  // replaces f.txt and leaves no g.txt, which the next exists and the later failing rename rely
  // on. Failure texts name the arguments, not the reason.
  const struct {
    const char* command;
    Json args;
    Json expected;
  } steps[] = {
      {"write_file", {{"path", T + "/w.bin"}, {"contents", {0, 1, 255}}}, nullptr},
      {"read_file", {{"path", T + "/w.bin"}}, {0, 1, 255}},
      {"write_file", {{"path", T + "/w.bin"}, {"contents", Json::array()}}, nullptr},
      {"read_file", {{"path", T + "/w.bin"}, {"options", nullptr}}, Json::array()},
      {"write_file", {{"path", T + "/t.txt"}, {"contents", bytes(text)}}, nullptr},
      {"read_text_file", {{"path", T + "/t.txt"}}, text},
      {"read_text_file", {{"path", T + "/bad.txt"}}, "error: path: " + T + "/bad.txt"},
      {"read_file", {{"path", T + "/missing"}}, "error: path: " + T + "/missing"},
      {"write_file", {{"path", T + "/nofolder/x"}, {"contents", {1}}}, "error: path: " + T + "/nofolder/x"},
      {"copy_file", {{"source", T + "/f.txt"}, {"destination", T + "/g.txt"}}, nullptr},
      {"read_text_file", {{"path", T + "/g.txt"}}, "first"},
      {"copy_file",
       {{"source", T + "/missing"}, {"destination", T + "/g.txt"}},
       "error: source: " + T + "/missing, dest: " + T + "/g.txt"},
      // Onto itself: refused, and the file keeps its content.
      {"copy_file",
       {{"source", T + "/g.txt"}, {"destination", T + "/./g.txt"}},
       "error: source: " + T + "/g.txt, dest: " + T + "/./g.txt"},
      {"read_text_file", {{"path", T + "/g.txt"}}, "first"},
      {"rename_file", {{"oldPath", T + "/g.txt"}, {"newPath", T + "/f.txt"}}, nullptr},
      {"exists", {{"path", T + "/g.txt"}}, false},
      {"read_text_file", {{"path", T + "/f.txt"}}, "first"},
      {"rename_file",
       {{"oldPath", T + "/g.txt"}, {"newPath", T + "/h.txt"}},
       "error: old: " + T + "/g.txt, new: " + T + "/h.txt"},
      {"remove_file", {{"path", T + "/f.txt"}}, nullptr},
      {"exists", {{"path", T + "/f.txt"}}, false},
      {"remove_file", {{"path", T + "/f.txt"}}, "error: path: " + T + "/f.txt"},
      {"remove_file", {{"path", T + "/d"}}, "error: path: " + T + "/d"},
      {"exists", {{"path", T + "/d"}, {"options", Json::object()}}, true},
      {"exists", {{"path", T + "/denied/x"}}, "error: forbidden path: " + T + "/denied/x"},
      {"exists", {{"path", "/"}}, "error: forbidden path: /"},
      // Admitted but unreadable: judged as written, so not there.
      {"exists", {{"path", T + "/loop"}}, false},
      {"exists", {{"path", long_name}}, false},
      {"read_file", {{"path", T + "/loop"}}, "error: path: " + T + "/loop"},
  };
  // The dumped arguments identify the step that failed.
  for (const auto& s : steps) EXPECT_EQ(answer(s.command, s.args), s.expected) << s.command << " " << s.args.dump();
}

TEST_F(FsService, FolderCommandsAndTheirFailureTexts) {
  t.file("full/a");
  t.file("kept/inner");
  const std::string T = t.path();
  t.link("in", T + "/kept");
  TempDir outside;
  const std::string O = outside.path();
  outside.file("o/inner");
  t.link("out", O + "/o");
  // Non-recursive create_dir fails on an existing folder and on a missing parent. remove_dir needs
  // recursive only for a folder that is not empty, and the recursive form fails on a file and on a
  // folder that is gone.
  const Json rec = {{"recursive", true}};
  const struct {
    const char* command;
    Json args;
    Json expected;
  } steps[] = {
      {"create_dir", {{"path", T + "/n"}}, nullptr},
      {"create_dir", {{"path", T + "/n"}}, "error: path: " + T + "/n (non recursive)"},
      {"create_dir", {{"path", T + "/n"}, {"options", rec}}, nullptr},
      {"create_dir", {{"path", T + "/x/y/z"}}, "error: path: " + T + "/x/y/z (non recursive)"},
      {"create_dir", {{"path", T + "/x/y/z"}, {"options", rec}}, nullptr},
      {"create_dir", {{"path", T + "/full/a/b"}, {"options", rec}}, "error: path: " + T + "/full/a/b"},
      {"remove_dir", {{"path", T + "/full"}}, "error: path: " + T + "/full (non recursive)"},
      {"remove_dir", {{"path", T + "/full/a"}, {"options", rec}}, "error: path: " + T + "/full/a"},
      {"remove_dir", {{"path", T + "/full"}, {"options", rec}}, nullptr},
      {"exists", {{"path", T + "/full"}}, false},
      {"remove_dir", {{"path", T + "/n"}}, nullptr},
      {"remove_dir", {{"path", T + "/n"}, {"options", rec}}, "error: path: " + T + "/n"},
      {"exists", {{"path", T + "/x/y/z"}}, true},
      // A link goes itself, never what it points to, wherever that is.
      {"remove_dir", {{"path", T + "/in"}}, "error: path: " + T + "/in (non recursive)"},
      {"remove_dir", {{"path", T + "/in"}, {"options", rec}}, nullptr},
      {"exists", {{"path", T + "/in"}}, false},
      {"exists", {{"path", T + "/kept/inner"}}, true},
      {"remove_dir", {{"path", T + "/out"}, {"options", rec}}, nullptr},
  };
  for (const auto& s : steps) EXPECT_EQ(answer(s.command, s.args), s.expected) << s.command << " " << s.args.dump();
  // out pointed outside the scope, yet removing it succeeded because the link itself lies inside
  // t; only the link may go.
  EXPECT_TRUE(std::filesystem::exists(O + "/o/inner"));
  EXPECT_FALSE(std::filesystem::is_symlink(T + "/out"));
}

// Sorts entries by name at every level, so comparisons do not depend on listing order.
std::vector<Json> by_name(Json entries) {
  std::vector<Json> v(entries.begin(), entries.end());
  std::sort(v.begin(), v.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  for (auto& e : v) {
    if (e.contains("children")) e["children"] = Json(by_name(e["children"]));
  }
  return v;
}

// dangling appears in neither listing. out, a link to a folder outside the scope, is listed as a
// folder. Its children stay empty even in the recursive listing, as do those of back, the link
// leading back to top. In the flat listing every folder carries an empty children array.
TEST_F(FsService, ReadDirListsEntriesAndEndsLinkCycles) {
  const std::string T = t.path();
  t.file("top/f");
  t.file("top/d/inner");
  t.link("top/dangling", T + "/nowhere");
  t.link("top/d/back", T + "/top");  // a cycle
  TempDir outside;
  outside.file("o");
  t.link("top/out", outside.path());  // outside the scope
  // A name that is not UTF-8 is left out of the listing, and a warning is written to stderr.
  t.file("top/d/\xff\xfe.pdf");       // no path text could name it

  ::testing::internal::CaptureStderr();
  // Stderr is captured from here on, so the warning can be looked for after the recursive listing.
  const Json flat = Json::parse(call("read_dir", {{"path", T + "/top"}}).text);
  // Keys in their order: path, name, then children for folders only.
  for (const auto& e : flat) {
    EXPECT_EQ(e.begin().key(), "path");
    EXPECT_EQ(std::next(e.begin()).key(), "name");
  }
  const std::vector<Json> want_flat = {
      {{"path", T + "/top/d"}, {"name", "d"}, {"children", Json::array()}},
      {{"path", T + "/top/f"}, {"name", "f"}},
      {{"path", T + "/top/out"}, {"name", "out"}, {"children", Json::array()}},
  };
  EXPECT_EQ(by_name(flat), want_flat);

  Reply deep = call("read_dir", {{"path", T + "/top"}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(deep.ok) << deep.text;
  const std::vector<Json> want_deep = {
      {{"path", T + "/top/d"},
       {"name", "d"},
       {"children",
        {
            {{"path", T + "/top/d/back"}, {"name", "back"}, {"children", Json::array()}},
            {{"path", T + "/top/d/inner"}, {"name", "inner"}},
        }}},
      {{"path", T + "/top/f"}, {"name", "f"}},
      {{"path", T + "/top/out"}, {"name", "out"}, {"children", Json::array()}},
  };
  EXPECT_EQ(by_name(Json::parse(deep.text)), want_deep);
  // The warning names the folder that holds the entry, top/d.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("read_dir " + T +
                                                          "/top/d: left out an entry whose name is not UTF-8"),
            std::string::npos);

  EXPECT_EQ(answer("read_dir", {{"path", T + "/missing"}}), "error: path: " + T + "/missing");
  // Both a missing path and a file given as a folder fail with the same `path:` text.
  EXPECT_EQ(answer("read_dir", {{"path", T + "/top/f"}}), "error: path: " + T + "/top/f");
}

TEST_F(FsService, RefusedPathsWriteNothing) {
  TempDir outside;
  const std::string T = t.path();
  const std::string O = outside.path();
  t.file("src.txt", "data");
  t.link("out", O);
  t.link("dangling", O + "/made-by-link");
  // Links outside the scope that point into it: acting on one acts on the
  // link itself, so its own place decides.
  TempDir elsewhere;
  const std::string E = elsewhere.path();
  t.folder("d/inner");
  elsewhere.link("in", T + "/src.txt");
  elsewhere.link("indir", T + "/d");
  // The expected text for any path containing `..`; the check does not depend on whether the path
  // is absolute.
  const std::string dots =
      "invalid args `path` for command `write_file`: cannot traverse directory, rewrite the "
      "path without the use of `../`";
  const struct {
    const char* command;
    Json args;
    // Targets outside the scope, links leading out, dangling links and denied paths are refused.
    // Links kept elsewhere are refused even though they lead into t. When both sides are refused,
    // copy_file reports the source first, so O/nothing is named. Argument checks come before the
    // scope: 256 exceeds one byte, dir must be 1 to 23, options must be an object, and recursive
    // must be a boolean.
    std::string error;
  } cases[] = {
      {"write_file", {{"path", O + "/x"}, {"contents", {1}}}, "forbidden path: " + O + "/x"},
      {"write_file", {{"path", T + "/out/x"}, {"contents", {1}}}, "forbidden path: " + T + "/out/x"},
      {"write_file", {{"path", T + "/dangling"}, {"contents", {1}}}, "forbidden path: " + T + "/dangling"},
      {"write_file", {{"path", T + "/denied/x"}, {"contents", {1}}}, "forbidden path: " + T + "/denied/x"},
      {"create_dir", {{"path", T + "/out/x"}, {"options", {{"recursive", true}}}}, "forbidden path: " + T + "/out/x"},
      {"copy_file", {{"source", T + "/src.txt"}, {"destination", T + "/out/x"}}, "forbidden path: " + T + "/out/x"},
      {"copy_file", {{"source", O + "/nothing"}, {"destination", T + "/out/x"}}, "forbidden path: " + O + "/nothing"},
      {"rename_file", {{"oldPath", T + "/src.txt"}, {"newPath", T + "/out/x"}}, "forbidden path: " + T + "/out/x"},
      {"remove_file", {{"path", E + "/in"}}, "forbidden path: " + E + "/in"},
      {"rename_file", {{"oldPath", E + "/in"}, {"newPath", T + "/moved"}}, "forbidden path: " + E + "/in"},
      {"remove_dir", {{"path", E + "/indir"}, {"options", {{"recursive", true}}}}, "forbidden path: " + E + "/indir"},
      // ".." is refused before anything happens, even inside the scope.
      {"write_file", {{"path", T + "/out/../y"}, {"contents", {1}}}, dots},
      {"write_file", {{"path", "../y"}, {"contents", {1}}}, dots},
      {"write_file",
       {{"path", T + "/z"}, {"contents", {1, 256}}},
       "invalid args `contents` for command `write_file`: item 1: expected an unsigned 8-bit integer, found integer "
       "`256`"},
      {"write_file",
       {{"path", T + "/z"}, {"contents", {1}}, {"options", {{"dir", 24}}}},
       "invalid args `options` for command `write_file`: `dir`: expected a base directory number from 1 to 23, found "
       "integer `24`"},
      {"write_file",
       {{"path", T + "/z"}, {"contents", {1}}, {"options", "x"}},
       "invalid args `options` for command `write_file`: expected an options object, found string \"x\""},
      {"create_dir",
       {{"path", T + "/z"}, {"options", {{"recursive", 1}}}},
       "invalid args `options` for command `create_dir`: `recursive`: expected a boolean, found integer `1`"},
      {"write_file",
       {{"path", "z"}, {"contents", {1}}, {"options", {{"dir", 22}}}},
       "failed to resolve path: unknown path"},
      {"write_file", {{"contents", {1}}}, "invalid args `path` for command `write_file`: missing required argument"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.text, c.error) << c.command << " " << c.args.dump();
  }
  // Zero entries in the outside folder means nothing was made there, including made-by-link, the
  // target of the dangling link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(O), {}), 0);
  EXPECT_FALSE(std::filesystem::exists(T + "/y"));
  EXPECT_FALSE(std::filesystem::exists(T + "/z"));
  EXPECT_EQ(slurp(T + "/src.txt"), "data");
  EXPECT_TRUE(std::filesystem::is_symlink(E + "/in"));
  EXPECT_TRUE(std::filesystem::is_symlink(E + "/indir"));
  EXPECT_TRUE(std::filesystem::exists(T + "/d/inner"));
}

TEST_F(FsService, BaseDirectoryOrWorkingDirectory) {
  const std::string app_data = app.app_data();
  std::filesystem::create_directories(app_data);
  // With dir 14, the relative path x.db lands in the app data folder, as the slurp shows.
  ASSERT_EQ(answer("write_file", {{"path", "x.db"}, {"contents", bytes("app")}, {"options", {{"dir", 14}}}}), nullptr);
  EXPECT_EQ(slurp(app_data + "/x.db"), "app");
  t.file("x.db", "cwd");
  const auto before = std::filesystem::current_path();
  // The working directory is shared by the whole process, so it is restored right after the reads,
  // before any check, and the rest of the binary sees the original one.
  std::filesystem::current_path(t.path());
  const Json from_cwd = answer("read_file", {{"path", "x.db"}});
  const Json from_app = answer("read_file", {{"path", "x.db"}, {"options", {{"dir", 14}}}});
  const Json absolute = answer("read_file", {{"path", t / "x.db"}, {"options", {{"dir", 14}}}});
  std::filesystem::current_path(before);
  EXPECT_EQ(from_cwd, bytes("cwd"));
  EXPECT_EQ(from_app, bytes("app"));
  // A relative path without dir resolves against the working directory; an absolute path ignores
  // dir.
  EXPECT_EQ(absolute, bytes("cwd"));
  // "$APPDATA/*" admits the folder's entries only.
  EXPECT_EQ(answer("exists", {{"path", "sub/x.db"}, {"options", {{"dir", 14}}}}),
            "error: forbidden path: " + app_data + "/sub/x.db");
}

// Wall-clock milliseconds since the epoch, the unit of the *AtMs fields.
uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

TEST_F(FsService, MetadataOfAFileAFolderAndALink) {
  const uint64_t before = now_ms();
  const std::string f = t.file("m.txt", "12345");
  const uint64_t after = now_ms();
  const std::string d = t.folder("md");
  const std::string l = t.link("ml", f);
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Nanoseconds are cut to whole milliseconds: 3 s plus 999,999,999 ns gives 3999.
  const uint64_t mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;

  const Json m = answer("metadata", {{"path", f}});
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  // The key order is checked as well as the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"accessedAtMs", "createdAtMs", "modifiedAtMs", "isDir", "isFile",
                                            "isSymlink", "size", "permissions", "fileAttributes"}));
  EXPECT_EQ(m["modifiedAtMs"], mtime);
  EXPECT_GT(m["accessedAtMs"].get<uint64_t>(), 0u);
  // Stamped by the kernel's coarse clock, which may lag a tick behind.
  EXPECT_GE(m["createdAtMs"].get<uint64_t>() + 50, before);
  EXPECT_LE(m["createdAtMs"].get<uint64_t>(), after);
  EXPECT_EQ(m["size"], 5);
  EXPECT_EQ(m["isFile"], true);
  EXPECT_EQ(m["isDir"], false);
  EXPECT_EQ(m["permissions"], Json({{"readonly", false}}));
  // fileAttributes carries st_mode as it stands, file-type bits included.
  EXPECT_EQ(m["fileAttributes"], st.st_mode);

  const Json md = answer("metadata", {{"path", d}});
  EXPECT_EQ(md["isDir"], true);
  EXPECT_EQ(md["isFile"], false);
  // A link reports what it points to.
  const Json ml = answer("metadata", {{"path", l}});
  // isSymlink is false because the link was followed.
  EXPECT_EQ(ml["isFile"], true);
  EXPECT_EQ(ml["isSymlink"], false);
  EXPECT_EQ(ml["size"], 5);

  // 0444 clears every write bit, which turns readonly true.
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  EXPECT_EQ(answer("metadata", {{"path", f}})["permissions"], Json({{"readonly", true}}));
  // Unlike the other commands, metadata answers with the system's text for the failure.
  EXPECT_EQ(answer("metadata", {{"path", t / "none"}}), "error: No such file or directory");
  EXPECT_EQ(answer("metadata", {{"path", t / "denied/x"}}), "error: forbidden path: " + t / "denied/x");
  // metadata takes its path unchanged: ".." is no argument error here.
  EXPECT_EQ(answer("metadata", {{"path", t / "md/../m.txt"}})["size"], 5);
}

// A narrow scope, as a dropped folder gives: one folder's entries.
class NarrowScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // This admits direct entries of t, allowed and allowed/sw, and denies t/secret. Entries of
    // sibling, and anything deeper, are refused.
    Json scope = {{"allow", {t / "*", t / "allowed/*", t / "allowed/sw/*"}}, {"deny", {t / "secret"}}};
    ASSERT_TRUE(p.setup(app, Json{{"scope", scope}}));
  }
  Reply call(const std::string& command, Json args) { return lw::testing::call(p, app, command, std::move(args)); }

  TempDir t;
  App app;
  Plugin p = plugin();
};

TEST_F(NarrowScope, ANulInAPathIsRefusedBeforeAnything) {
  const std::string T = t.path();
  t.file("secret", "hidden");
  t.file("allowed/keep");
  t.file("sibling/keep");
  std::filesystem::create_directories(app.app_data());
  // A one-byte string holding NUL; the length is explicit because the literal alone would be
  // empty.
  const std::string nul("\0", 1);
  const Json rec = {{"recursive", true}};
  const struct {
    const char* command;
    const char* key;
    // Cut at the NUL, as a C string would be, these paths name the secret file, the parent of
    // allowed, or the parent of the app data folder. Each must fail as an argument error before
    // any scope check or file operation.
    Json args;
  } cases[] = {
      {"read_dir", "path", {{"path", ".." + nul}, {"options", {{"dir", 14}}}}},
      {"remove_dir", "path", {{"path", T + "/allowed/.." + nul}, {"options", rec}}},
      {"read_file", "path", {{"path", T + "/secret" + nul + "x"}}},
      {"read_text_file", "path", {{"path", T + "/secret" + nul + "x"}}},
      {"write_file", "path", {{"path", T + "/secret" + nul + "x"}, {"contents", {1}}}},
      {"copy_file", "source", {{"source", T + "/secret" + nul + "x"}, {"destination", T + "/allowed/c"}}},
      {"rename_file", "newPath", {{"oldPath", T + "/allowed/keep"}, {"newPath", T + "/secret" + nul + "x"}}},
      {"remove_file", "path", {{"path", T + "/secret" + nul + "x"}}},
      {"exists", "path", {{"path", T + "/secret" + nul + "x"}}},
      {"metadata", "path", {{"path", T + "/secret" + nul + "x"}}},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    // The error names the argument that held the NUL, such as newPath for rename_file.
    EXPECT_EQ(r.text, std::string("invalid args `") + c.key + "` for command `" + c.command +
                          "`: a NUL character is not allowed")
        << c.command;
  }
  EXPECT_EQ(slurp(T + "/secret"), "hidden");
  EXPECT_TRUE(std::filesystem::exists(T + "/sibling/keep"));
  EXPECT_TRUE(std::filesystem::exists(T + "/allowed/keep"));
  EXPECT_FALSE(std::filesystem::exists(T + "/allowed/c"));
}

// A folder the scope admits is swapped with a link to outside while the
// page writes, reads and removes through it: nothing outside is touched.
TEST_F(NarrowScope, ALinkSwappedInBetweenCheckAndUseLeadsNowhere) {
  const std::string T = t.path();
  TempDir outside;
  const std::string O = outside.path();
  outside.file("f", "outside");
  outside.file("victim", "outside");
  t.file("allowed/sw/f", "inside");
  t.link("allowed/swap", O);

  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the folder sw and the link swap in one step, so at any moment allowed/sw
  // is either the real folder or a link to O, and allowed/sw/f is either the inside file or O/f.
  std::thread swapper([&] {
    const std::string a = T + "/allowed/sw", b = T + "/allowed/swap";
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  const std::string f = T + "/allowed/sw/f";
  // The loop runs for at most 3000 rounds or 20 seconds, whichever comes first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int read_outside = 0;
  for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
    (void)call("write_file", {{"path", f}, {"contents", bytes("written")}});
    // Any read whose reply equals the outside file's bytes has gone through the link.
    if (call("read_file", {{"path", f}}).text == bytes("outside").dump()) ++read_outside;
    (void)call("remove_file", {{"path", T + "/allowed/sw/victim"}});
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_outside, 0);
  // Unchanged outside files show that neither a write nor a remove reached O through the link.
  EXPECT_EQ(slurp(O + "/f"), "outside");
  EXPECT_EQ(slurp(O + "/victim"), "outside");
}

// The application's own scope, which admits every path, devices too.
class WholeScope : public ::testing::Test {
 public:
  // A scope given as an array is a list of allowed patterns, and `**` admits every path.
  void SetUp() override { ASSERT_TRUE(p.setup(app, Json{{"scope", {"$APPDATA/*", "**"}}})); }
  Json answer(const std::string& command, Json args) {
    Reply r = lw::testing::call(p, app, command, std::move(args));
    return r.ok ? Json::parse(r.value_text()) : Json("error: " + r.text);
  }
  TempDir t;
  App app;
  Plugin p = plugin();
};

// A FIFO, a link to a device or a device itself is never opened for a
// whole-file read or write that could wait or never end: each command
// answers at once with what was wrong, and nothing is written anywhere.
TEST_F(WholeScope, WholeFileCommandsTakeOnlyRegularFiles) {
  const std::string T = t.path();
  const std::string fifo = T + "/x.pdf", zero = T + "/zero.pdf", null = T + "/null";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  t.link("zero.pdf", "/dev/zero");
  t.link("null", "/dev/null");
  const std::string file = t.file("f.txt", "kept");
  // The exact text for a path that exists but is not a regular file.
  auto not_regular = [](const std::string& path) { return Json("error: '" + path + "' is not a regular file"); };
  const struct {
    const char* command;
    Json args;
    Json expected;
  } cases[] = {
      {"read_file", {{"path", fifo}}, not_regular(fifo)},
      {"read_file", {{"path", zero}}, not_regular(zero)},
      {"read_text_file", {{"path", zero}}, not_regular(zero)},
      {"read_file", {{"path", "/dev/null"}}, not_regular("/dev/null")},
      {"copy_file", {{"source", fifo}, {"destination", T + "/copy"}}, not_regular(fifo)},
      {"copy_file", {{"source", zero}, {"destination", T + "/copy"}}, not_regular(zero)},
      {"copy_file", {{"source", file}, {"destination", null}}, not_regular(null)},
      {"write_file", {{"path", null}, {"contents", {1}}}, not_regular(null)},
      // Nobody reads the FIFO: it cannot be opened for writing at all.
      {"write_file", {{"path", fifo}, {"contents", {1}}}, "error: path: " + fifo},
      // A folder is still a failed read.
      {"read_file", {{"path", T}}, "error: path: " + T},
      {"read_file", {{"path", file}}, bytes("kept")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(T + "/copy"));
  // The refused copy left no file behind, and f.txt keeps its content after the null-device cases.
  EXPECT_EQ(slurp(file), "kept");
}

// Lists and removes a tree 3,000 folders deep on threads of a small stack,
// the runtime's workers among them; exits 0 when both came out whole.
[[noreturn]] void deep_tree_on_small_stacks(WholeScope& w) {
  // Failures are reported by exit code 1 with a line on stderr, since this runs in the death-test
  // child.
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(1);
  };
  constexpr size_t kStack = 256 * 1024;
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, kStack);
  // This sets the default attributes for threads created afterwards, so the runtime's workers,
  // made later in this process, get 256 KiB stacks.
  if (pthread_setattr_default_np(&small) != 0) fail("cannot set the threads' stack size");
  std::promise<size_t> worker_stack;
  // A worker reports its own stack size; get blocks until it has. A larger size means the workers
  // existed before the default was changed.
  asio::post(runtime::executor(), [&] {
    pthread_attr_t a;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstacksize(&a, &size);
    worker_stack.set_value(size);
  });
  if (worker_stack.get_future().get() > kStack) fail("the runtime was made before the test");

  constexpr int kDepth = 3000;
  const std::string top = w.t.folder("top");
  // The tree is built with mkdirat and openat relative to the previous folder, so no call needs a
  // path 3000 levels long. The deepest path is over 6000 bytes, past Linux's 4096-byte PATH_MAX.
  // Each assignment replaces the held descriptor with the new folder's.
  UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = 0; i < kDepth; ++i) {
    if (::mkdirat(at.get(), "d", 0700) != 0) fail("mkdir");
    at = UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY));
  }
  // Creates the empty file f at the bottom; the temporary UniqueFd is dropped at once.
  UniqueFd(::openat(at.get(), "f", O_WRONLY | O_CREAT, 0600));
  // The listing as it must be, built from the bottom up.
  std::string deepest = top;
  for (int i = 0; i < kDepth; ++i) deepest += "/d";
  Json want = Json::array({{{"path", deepest + "/f"}, {"name", "f"}}});
  // The expected listing is wrapped from the bottom up, trimming "/d" each step until top is
  // reached. With depth 2: [f], then [top/d/d holding f], then [top/d holding that].
  for (std::string at = deepest; at != top; at.resize(at.size() - 2)) {
    Json entry = {{"path", at}, {"name", "d"}};
    entry["children"] = std::move(want);
    want = Json::array();
    want.push_back(std::move(entry));
  }

  Reply listed, removed;
  // The calls run on a new thread, which also has the small default stack.
  std::thread([&] {
    listed = lw::testing::call(w.p, w.app, "read_dir", {{"path", top}, {"options", {{"recursive", true}}}});
    removed = lw::testing::call(w.p, w.app, "remove_dir", {{"path", top + "/d"}, {"options", {{"recursive", true}}}});
  }).join();
  if (!listed.ok) fail("read_dir: " + listed.text);
  if (Json::parse(listed.text) != want) fail("read_dir listed another tree");
  if (!removed.ok) fail("remove_dir: " + removed.text);
  if (!std::filesystem::is_empty(top)) fail("remove_dir left a part of the tree");
  // _Exit skips destructors, so the TempDir would not remove the tree on its own.
  std::filesystem::remove_all(w.t.path());
  std::_Exit(0);
}

// Trees deeper than a stack could hold a native frame per level of. In a
// process of its own, so that the runtime is made there with small stacks.
TEST_F(WholeScope, DeepTreesAreListedAndRemovedWhole) {
  // In threadsafe style the child re-executes the test binary and runs only this test, so no
  // runtime exists before the stack size is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(deep_tree_on_small_stacks(*this), ::testing::ExitedWithCode(0), "");
}

TEST(FsSetup, ConfigurationAndDroppedFiles) {
  lw::testing::TestApp app;
  const struct {
    Json config;
    std::string error;
  } refusals[] = {
      {Json::object(), "invalid configuration: `scope` is required"},
      {{{"scope", "**"}}, "invalid configuration: `scope`: expected an array, found string \"**\""},
      {{{"scope", {{"allow", {1}}}}}, "invalid configuration: `allow`: item 0: expected a string, found integer `1`"},
      {{{"scope", {"/ok/*", "/x/a**"}}}, "invalid glob pattern: at character 4: `**` must be a whole path component"},
  };
  // Each refusal gets a fresh plugin; the messages prefix the configuration path, such as `scope`
  // or `allow`, to what was wrong.
  for (const auto& c : refusals) {
    auto r = plugin().setup(app, c.config);
    ASSERT_FALSE(r) << c.config.dump();
    EXPECT_EQ(r.error().message, c.error);
  }

  // No entry: nothing is admitted until files are dropped.
  TempDir t;
  const std::string folder = t.folder("dropped");
  t.file("dropped/a", "a");
  t.file("dropped/sub/b");
  const std::string file = t.file("one.txt", "one");
  t.file("other.txt");
  Plugin p = plugin();
  // A null configuration is accepted and admits nothing.
  ASSERT_TRUE(p.setup(app, nullptr));
  auto exists = [&](const std::string& path) { return lw::testing::call(p, app, "exists", {{"path", path}}); };
  EXPECT_EQ(exists(folder + "/a").text, "forbidden path: " + folder + "/a");
  // After the drop, the folder's direct entries are admitted, including ones not yet made, and so
  // is the dropped file. The folder itself, its subfolders and siblings such as other.txt stay
  // refused.
  p.event_hook(app, AppEvent{AppEvent::Kind::FileDrop, "main", {folder, file}});
  EXPECT_EQ(exists(folder + "/a").text, "true");
  EXPECT_EQ(exists(folder + "/new").text, "false");
  EXPECT_EQ(exists(file).text, "true");
  EXPECT_EQ(exists(folder).text, "forbidden path: " + folder);
  EXPECT_EQ(exists(folder + "/sub/b").text, "forbidden path: " + folder + "/sub/b");
  EXPECT_EQ(exists(t / "other.txt").text, "forbidden path: " + t / "other.txt");
}

}  // namespace
}  // namespace lw::fs
