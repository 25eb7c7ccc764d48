// The shell service through its commands, with real child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "lw/shell/service.hpp"
#include "lw/testing.hpp"

namespace lw {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Lets sh run with any arguments and allows opening links, so each test script runs as sh -c.
const Json kShellScope = Json::parse(R"({"open": true, "scope": [{"name": "sh", "cmd": "/bin/sh", "args": true}]})");
// The validator checks only the ending, which shows that a NUL-split argument is refused even
// though its whole text ends in .txt.
const Json kTxtScope =
    Json::parse(R"({"scope": [{"name": "txt", "cmd": "/bin/touch", "args": [{"validator": "\\.txt$"}]}]})");
// Each instance has one app and one plugin, set up in the constructor. A setup failure is recorded
// but does not stop the test, so later calls report it.
struct Shell {
  explicit Shell(const Json& config = kShellScope) : plugin(shell::plugin()) {
    auto r = plugin.setup(app, config);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }
  Reply call(const std::string& cmd, Json args) { return testing::call(plugin, app, cmd, std::move(args)); }

  // Starts sh -c script on a channel of its own; answers the pid.
  Json start(const std::string& script, Json options = Json::object()) {
    // Each start takes a new channel number and records it under the returned pid, so
    // events_until_end can find the child's messages; a refused start is filed under pid 0.
    uint32_t ch = next_channel++;
    Reply r = call("execute", {{"program", "sh"},
                               {"args", {"-c", script}},
                               {"options", std::move(options)},
                               {"onEvent", "__CHANNEL__:" + std::to_string(ch)}});
    EXPECT_TRUE(r.ok) << r.text;
    channel_of[r.ok ? testing::value(r).get<uint32_t>() : 0] = ch;
    return testing::value(r);
  }
  // The child's events up to and including its end.
  std::vector<Json> events_until_end(const Json& pid) {
    uint32_t ch = channel_of[pid.is_number() ? pid.get<uint32_t>() : 0];
    // Waits until the channel's last message is the Terminated event, then returns every message
    // on that channel, the end included.
    bool ended = app.wait_channel(
        ch, [](const std::vector<Json>& m) { return !m.empty() && m.back()["event"] == "Terminated"; });
    EXPECT_TRUE(ended) << "no end event";
    return app.channel_messages(ch);
  }
  std::vector<Json> run(const std::string& script, Json options = Json::object()) {
    return events_until_end(start(script, std::move(options)));
  }

  TestApp app;
  Plugin plugin;
  uint32_t next_channel = 1;
  std::map<uint32_t, uint32_t> channel_of;
};

Json ev(const char* name, Json payload) { return Json{{"event", name}, {"payload", std::move(payload)}}; }
// signal defaults to JSON null, because a child that exits has a code and no signal.
Json ended(Json code, Json signal = Json()) { return ev("Terminated", {{"code", code}, {"signal", signal}}); }

TEST(ShellExecute, OutputLinesErrorsAndEndArriveInOrder) {
  struct Case {
    const char* script;
    Json options;
    std::vector<Json> events;
  };
  // Output arrives as lines that keep their terminators, and a final unterminated chunk is sent
  // when the output ends. An invalid UTF-8 line yields an Error event whose index counts from the
  // line's start. raw sends each chunk as an array of byte values.
  const std::vector<Case> cases{
      {"printf 'a\\nb'", Json::object(), {ev("Stdout", "a\n"), ev("Stdout", "b"), ended(0)}},
      {"printf 'x\\r\\n' >&2; exit 3", Json::object(), {ev("Stderr", "x\r\n"), ended(3)}},
      // A carriage return ends a line only while no line feed is buffered.
      {"printf 'one\\rtwo'", Json::object(), {ev("Stdout", "one\r"), ev("Stdout", "two"), ended(0)}},
      {"printf 'one\\rtwo\\n'", Json::object(), {ev("Stdout", "one\rtwo\n"), ended(0)}},
      // A line that is not UTF-8 becomes an error; the child goes on.
      {"printf 'ok\\nbad\\377\\nlater\\n'",
       Json::object(),
       {ev("Stdout", "ok\n"), ev("Error", "invalid utf-8 sequence of 1 bytes from index 3"), ev("Stdout", "later\n"),
        ended(0)}},
      {"printf 'ab\\342\\202'", Json::object(), {ev("Error", "incomplete utf-8 byte sequence from index 2"), ended(0)}},
      {"printf 'hi\\n'", {{"encoding", "raw"}}, {ev("Stdout", {104, 105, 10}), ended(0)}},
      {"printf 'hi\\n'", {{"encoding", "UTF-8"}}, {ev("Stdout", "hi\n"), ended(0)}},
      {"printf '\\200\\201\\237\\n'", {{"encoding", "latin1"}}, {ev("Stdout", "\u20ac\u0081\u0178\n"), ended(0)}},
      {"printf '\\202\\240\\\\\\n'", {{"encoding", "shift_jis"}}, {ev("Stdout", "\u3042\\\n"), ended(0)}},
      {"printf '\\357\\273\\277hi\\n'", {{"encoding", "utf8"}}, {ev("Stdout", "hi\n"), ended(0)}},
      {"printf '\\377\\376A\\000'", {{"encoding", "utf-16"}}, {ev("Stdout", "A"), ended(0)}},
      // A stray lead byte in Shift_JIS decodes as U+FFFD, not as an error.
      {"printf '\\202\\n'", {{"encoding", "sjis"}}, {ev("Stdout", "\ufffd\n"), ended(0)}},
  };
  // One Shell serves all the cases, each on its own channel, so events from different children
  // never mix.
  Shell shell;
  for (const auto& c : cases) EXPECT_EQ(Json(shell.run(c.script, c.options)), Json(c.events)) << c.script;
}

TEST(ShellExecute, WorkingFolderAndEnvironment) {
  Shell shell;
  const std::string home = getenv("HOME") ? getenv("HOME") : "unset";
  // pwd is named by full path because the empty-environment case removes PATH as well. ${X-unset}
  // tells an unset variable apart from an empty one.
  const char* script = "printf '%s|%s|%s\\n' \"${A-unset}\" \"${HOME-unset}\" \"$(/bin/pwd)\"";
  struct Case {
    Json options;
    std::string line;
  };
  // A missing env keeps the inherited variables, a null env removes them all, and a map adds to
  // them. A null cwd keeps this process's folder, and unknown option keys are ignored.
  for (const auto& c : std::vector<Case>{
           {Json::object(), "unset|" + home + "|" + fs::current_path().string()},
           {{{"env", nullptr}, {"cwd", "/tmp"}}, "unset|unset|/tmp"},
           {{{"env", {{"A", "1"}}}, {"cwd", nullptr}}, "1|" + home + "|" + fs::current_path().string()},
           {{{"unknownKey", 5}}, "unset|" + home + "|" + fs::current_path().string()},
       }) {
    EXPECT_EQ(Json(shell.run(script, c.options)), Json({ev("Stdout", c.line + "\n"), ended(0)})) << c.options;
  }
}

// The pids of this process's children, live or not yet reaped.
std::vector<std::string> own_children() {
  std::vector<std::string> pids;
  // Each thread of this process keeps its own children list, so every task is read. A child stays
  // listed until it is reaped.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

TEST(ShellExecute, RefusalsStartNothing) {
  struct Case {
    Json config;
    Json args;
    std::string error;
  };
  // This config has no scope entries, so sh is refused, and since no external binaries are
  // configured, any sidecar is refused too.
  const Json app_config = Json::parse(R"({"open": true})");
  auto req = [](Json program, Json args, Json options, Json channel = "__CHANNEL__:1") {
    return Json{{"program", program}, {"args", args}, {"options", options}, {"onEvent", channel}};
  };
  // Every case is refused before a process exists. The encoding cases pass the scope check and
  // fail afterwards, but still before start_child.
  const std::vector<Case> cases{
      {app_config, req("sh", {"-c", "touch started"}, Json::object()),
       "program not allowed on the configured shell scope: sh"},
      {app_config, req("tool", nullptr, {{"sidecar", true}}),
       "sidecar not configured under the application configuration's external binaries: tool"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"encoding", "RAW"}}), "unknown encoding RAW"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"encoding", "latin-one"}}), "unknown encoding latin-one"},
      {kShellScope, req("sh", {"-c", "touch started"}, Json::object(), "__CHANNEL__:x1"),
       "invalid args `onEvent` for command `execute`: expected a channel reference \"__CHANNEL__:<number>\", found "
       "string \"__CHANNEL__:x1\""},
      {kShellScope, req("sh", 5, Json::object()),
       "invalid args `args` for command `execute`: data did not match any variant of untagged enum ExecuteArgs"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"env", {{"A", 1}}}}),
       "invalid args `options` for command `execute`: `env`: member `A`: expected a string, found integer `1`"},
      // Texts that a system call would cut at a NUL, or read as two.
      {kTxtScope, req("txt", {std::string("--version\0.txt", 14)}, Json::object()),
       "invalid args `args` for command `execute`: a NUL character is not allowed in an argument"},
      {kShellScope, req("sh", std::string("-c\0touch started", 16), Json::object()),
       "invalid args `args` for command `execute`: a NUL character is not allowed in an argument"},
      {kShellScope, req(std::string("sh\0x", 4), {"-c", "touch started"}, Json::object()),
       "invalid args `program` for command `execute`: a NUL character is not allowed in the program"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"cwd", std::string(".\0/tmp", 6)}}),
       "invalid args `options` for command `execute`: a NUL character is not allowed"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"env", {{std::string("A\0B", 3), "1"}}}}),
       "invalid args `options` for command `execute`: `env`: member `" + std::string("A\0B", 3) +
           "`: a NUL character is not allowed in a variable name"},
      {kShellScope, req("sh", {"-c", "touch started"}, {{"env", {{"A", std::string("1\0B", 3)}}}}),
       "invalid args `options` for command `execute`: `env`: member `A`: a NUL character is not allowed in a "
       "variable's value"},
      // The name would set another variable than the one it names.
      {kShellScope, req("sh", {"-c", "touch started"}, {{"env", {{"HOME=/evil", "1"}}}}),
       "invalid args `options` for command `execute`: `env`: member `HOME=/evil`: a variable name cannot hold \"=\""},
  };
  // A folder named with this process's id becomes the working folder, so any touch that did run
  // would leave the file started in it.
  const fs::path dir = fs::temp_directory_path() / ("lw-shell-refusals-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  for (const auto& c : cases) {
    // A fresh Shell is made for each case, since the cases use different configs.
    Shell shell(c.config);
    Reply r = shell.call("execute", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text, c.error);
  }
  // A program started for a refusal would still be this process's child, or
  // once reaped would have made its file.
  EXPECT_EQ(own_children(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "started"));
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(ShellStdin, TextAndBytesReachTheChildExactly) {
  Shell shell;
  // head takes exactly five bytes and exits, and od prints them as decimals. The accepted writes
  // supply 3 + 2 = 5 bytes, so the refused [256] must have written nothing for the expected line
  // to match.
  Json pid = shell.start("head -c 5 | od -An -tu1 | tr -s ' '");
  EXPECT_EQ(shell.call("stdin_write", {{"pid", pid}, {"buffer", "hi\n"}}).text, "null");
  Reply bad = shell.call("stdin_write", {{"pid", pid}, {"buffer", {256}}});
  EXPECT_EQ(bad.text,
            "invalid args `buffer` for command `stdin_write`: data did not match any variant of untagged enum Buffer");
  EXPECT_EQ(shell.call("stdin_write", {{"pid", pid}, {"buffer", {104, 105}}}).text, "null");
  EXPECT_EQ(Json(shell.events_until_end(pid)), Json({ev("Stdout", " 104 105 10 104 105\n"), ended(0)}));
  // The child is gone from the table: writing succeeds and does nothing.
  EXPECT_EQ(shell.call("stdin_write", {{"pid", pid}, {"buffer", "late"}}).text, "null");
}

TEST(ShellKill, EndsTheChildAfterItsOutputAndIsHarmlessAfterwards) {
  Shell shell;
  // exec makes sleep the child process itself, so the kill reaches the process the table holds.
  Json pid = shell.start("echo started; exec sleep 30");
  uint32_t ch = shell.channel_of[pid.get<uint32_t>()];
  // Waiting for the first output makes sure started is emitted before the kill.
  ASSERT_TRUE(shell.app.wait_channel(ch, [](const std::vector<Json>& m) { return !m.empty(); }));
  EXPECT_EQ(shell.call("kill", {{"pid", pid}}).text, "null");
  // Linux reports a killed child by its signal, without an exit code.
  EXPECT_EQ(Json(shell.events_until_end(pid)), Json({ev("Stdout", "started\n"), ended(nullptr, SIGKILL)}));
  EXPECT_EQ(shell.call("kill", {{"pid", pid}}).text, "null");

  // A pid that fits uint32_t but was never started also answers null.
  EXPECT_EQ(shell.call("kill", {{"pid", 4000000000u}}).text, "null");
}

// A process's state letter from /proc/<pid>/stat; none once it is reaped.
std::optional<char> proc_state(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name in parentheses may itself hold ")", so the last one is used, and the state
  // letter follows it after one space. A missing file reads as empty and gives nullopt.
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
  return stat[paren + 2];
}

// Waits until the process is a zombie or gone (a killed orphan is reaped by
// whoever adopts it).
bool ends(const std::string& pid) {
  // Polls every 10 ms for up to 3000 rounds, which is about 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    auto state = proc_state(pid);
    if (!state || *state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ShellKill, AChildThatEndedStillTakesItsGroupWithIt) {
  Shell shell;
  // The child ends at once; its background grandchild keeps the output open.
  Json pid = shell.start("sleep 600 & echo $!; exit 4");
  uint32_t ch = shell.channel_of[pid.get<uint32_t>()];
  ASSERT_TRUE(shell.app.wait_channel(ch, [](const std::vector<Json>& m) { return !m.empty(); }));
  const std::string grandchild = shell.app.channel_messages(ch)[0]["payload"].get<std::string>();
  // pid.dump() gives the pid as decimal text for the /proc paths.
  ASSERT_TRUE(ends(pid.dump()));
  EXPECT_EQ(proc_state(pid.dump()), 'Z');  // ended, and not yet reaped
  // The child's entry is still in the table while it stays a zombie, so this kill finds it and
  // ends the grandchild with it.
  EXPECT_EQ(shell.call("kill", {{"pid", pid}}).text, "null");
  // The end event carries the child's own exit code 4 and no signal, because the child had exited
  // before the kill.
  EXPECT_EQ(Json(shell.events_until_end(pid)), Json({ev("Stdout", grandchild), ended(4)}));
  EXPECT_TRUE(ends(grandchild.substr(0, grandchild.size() - 1)));
  // Reaped and out of the table: kill finds nothing to do.
  EXPECT_FALSE(proc_state(pid.dump()));
  EXPECT_EQ(shell.call("kill", {{"pid", pid}}).text, "null");
}

TEST(ShellExit, TheExitEventKillsEveryChildAndWhatItStarted) {
  Shell shell;
  // The first child starts a background grandchild, and both children sleep well past the length
  // of the test.
  std::vector<Json> pids{shell.start("sleep 600 & echo $!; exec sleep 30"), shell.start("exec sleep 31")};
  uint32_t ch = shell.channel_of[pids[0].get<uint32_t>()];
  ASSERT_TRUE(shell.app.wait_channel(ch, [](const std::vector<Json>& m) { return !m.empty(); }));
  std::string grandchild = shell.app.channel_messages(ch)[0]["payload"].get<std::string>();
  grandchild.pop_back();
  // Calls the event hook directly with an Exit event, the event the hook acts on.
  shell.plugin.event_hook(shell.app, AppEvent{AppEvent::Kind::Exit, "", {}});
  EXPECT_EQ(Json(shell.events_until_end(pids[0])), Json({ev("Stdout", grandchild + "\n"), ended(nullptr, SIGKILL)}));
  // The second child printed nothing, so its only event is its end.
  EXPECT_EQ(Json(shell.events_until_end(pids[1])), Json({ended(nullptr, SIGKILL)}));
  for (const auto& pid : pids) EXPECT_FALSE(proc_state(pid.dump())) << pid;
  EXPECT_TRUE(ends(grandchild));
}

// Stand-ins for the link handlers, first on PATH; each call leaves its
// arguments, NUL-separated, in a file of its own.
class StandIns {
 public:
  // Each name becomes a script that writes its arguments, NUL-separated, to a temporary file and
  // then renames it to name.<pid>. The .part name never matches a handler's prefix.
  explicit StandIns(std::vector<std::string> names) {
    dir_ = fs::temp_directory_path() / ("lw-shell-open-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "bin");
    for (const auto& name : names) {
      fs::path p = dir_ / "bin" / name;
      // Written aside and renamed, so a reader never sees half a call.
      std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" << dir_.string()
                       << "/.part.$$\" && mv \"" << dir_.string() << "/.part.$$\" \"" << dir_.string() << "/" << name
                       << ".$$\"\n";
      fs::permissions(p, fs::perms::owner_all);
    }
    // PATH and the working folder change for the whole process and are restored by the destructor.
    // The new folder also catches any file that a $(touch x) substitution would create.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~StandIns() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Each call's arguments, waiting up to a minute for the expected number.
  std::vector<std::vector<std::string>> calls(const std::string& name, size_t expected) const {
    std::vector<std::vector<std::string>> out;
    // Polls every 10 ms for up to 6000 rounds, re-reading all files each time. It returns what it
    // found even when fewer calls than expected arrived.
    for (int i = 0; i < 6000; ++i) {
      out.clear();
      for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind(name + ".", 0) != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<std::string> args;
        // Arguments are split at NUL, so an argument holding spaces or quotes stays a single
        // argument.
        for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
        out.push_back(args);
      }
      if (out.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, old_cwd_;
  std::string old_path_;
};

TEST(ShellOpen, TheLinkReachesItsHandlerAsOneUntouchedArgument) {
  StandIns standins({"xdg-open", "firefox"});
  Shell shell(Json::parse(R"({"open": true})"));
  // Spaces, ;, &, quotes and $( ) would be split or run by a shell, so receiving this text whole
  // as one argument shows the handler got it directly.
  const std::string link = "https://example.com/a b?x=1&y=2;$(touch x)'\"q";
  struct Case {
    Json args;
    std::string handler;
  };
  for (const auto& c :
       std::vector<Case>{{{{"path", link}}, "xdg-open"}, {{{"path", link}, {"with", "FireFox"}}, "firefox"}}) {
    EXPECT_EQ(shell.call("open", c.args).text, "null") << c.args;
    EXPECT_EQ(standins.calls(c.handler, 1), std::vector<std::vector<std::string>>{{link}}) << c.handler;
  }
  // A shell would have run the substitution before its handler was called.
  EXPECT_FALSE(fs::exists(standins.dir() / "x"));
  // An unknown program is refused while `with` is read, and a non-string fails as a string read.
  Reply chrome = shell.call("open", {{"path", link}, {"with", "google-chrome"}});
  EXPECT_EQ(chrome.text, "invalid args `with` for command `open`: unknown program google-chrome");
  EXPECT_EQ(shell.call("open", {{"path", link}, {"with", 1}}).text,
            "invalid args `with` for command `open`: expected a string, found integer `1`");
}

TEST(ShellOpen, TheDefaultPatternDecidesWhichLinksOpen) {
  StandIns standins({"xdg-open"});
  const std::string refused =
      R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  struct Case {
    std::string link;
    bool opens;
  };
  Shell shell(Json::parse(R"({"open": true})"));
  // opened counts the accepted links, so calls can wait for exactly that many launches.
  size_t opened = 0;
  for (const auto& c : std::vector<Case>{
           {"https://www.instacart.com/store/partner_recipe?title=Meal&ingredients[]=1%20cup%20rice&quantities[]=1",
            true},
           {"http://ab", true},
           {"https://a", false},
           {"mailto:cook@example.com", true},
           {"tel:1", false},
           {"tel:12", true},
           {"ftp://example.com/file", false},
           {"file:///etc/passwd", false},
           {"HTTPS://example.com", false},
           {"Mailto:cook@example.com", false},
           {" https://example.com", false},
           // Control characters would reach the handler's own parsing.
           {"https://example.com/\n--help", false},
           {"https://example.com/a\rb", false},
           {"https://example.com/a\tb", false},
           {std::string("https://example.com/\0x", 22), false},
       }) {
    Reply r = shell.call("open", {{"path", c.link}});
    EXPECT_EQ(r.ok, c.opens) << c.link;
    if (!c.opens) {
      EXPECT_EQ(r.text, refused) << c.link;
    }
    opened += c.opens;
  }
  auto calls = standins.calls("xdg-open", opened);
  // Every accepted link reached xdg-open once, and the refused ones added no calls.
  EXPECT_EQ(calls.size(), opened);

  // open set to false refuses with a fixed message, and a null config allows no opening either.
  Shell closed(Json::parse(R"({"open": false})"));
  Reply r = closed.call("open", {{"path", "https://example.com"}});
  EXPECT_EQ(r.text, "opening links is not allowed by the shell configuration");
  Shell defaults(Json(nullptr));
  EXPECT_FALSE(defaults.call("open", {{"path", "https://example.com"}}).ok);
}

// The launcher's failure is the opening's: xdg-open or gio that ends with a
// failure status or by a signal, or none to start.
TEST(ShellOpen, ALauncherThatFailsFailsTheOpening) {
  // StandIns is used here only for its folder, its PATH and its working-folder handling, and each
  // case writes its own scripts.
  StandIns standins({});
  // Only the stand-ins: a launcher of the machine's must not answer instead.
  setenv("PATH", (standins.dir() / "bin").c_str(), 1);
  Shell shell(Json::parse(R"({"open": true})"));
  struct Case {
    std::map<std::string, std::string> launchers;  // name -> script
    std::string answer;
  };
  for (const auto& c : std::vector<Case>{
           {{{"xdg-open", "exit 0"}}, "null"},
           {{{"xdg-open", "exit 4"}}, "Scoped shell IO error: xdg-open exited with status 4"},
           {{{"xdg-open", "kill -9 $$"}}, "Scoped shell IO error: xdg-open was ended by signal 9"},
           {{{"gio", "[ \"$1\" = open ] && exit 2"}}, "Scoped shell IO error: gio exited with status 2"},
           {{}, "Scoped shell IO error: No such file or directory"},
       }) {
    // The bin folder is emptied before every case, so only that case's launchers exist.
    for (const auto& e : fs::directory_iterator(standins.dir() / "bin")) fs::remove(e.path());
    for (const auto& [name, script] : c.launchers) {
      std::ofstream(standins.dir() / "bin" / name) << "#!/bin/sh\n" << script << "\n";
      fs::permissions(standins.dir() / "bin" / name, fs::perms::owner_all);
    }
    // Each answer arrives only after the launcher ends. Status 0 gives null, and another status or
    // a signal gives an error. gio is called with open when xdg-open is absent, and with neither
    // present the start error is reported.
    EXPECT_EQ(shell.call("open", {{"path", "https://example.com/x"}}).text, c.answer) << Json(c.launchers);
  }
}

}  // namespace
}  // namespace lw
