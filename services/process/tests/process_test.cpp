/*
 * Runs the headless program as a child and drives the process service through its input. Exit must
 * end the child with the code's low byte and send no answer. Refused codes must leave it serving.
 * Restart must start a successor with the same arguments, executable and working directory, which
 * the test finds through /proc.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lw/headless_child.hpp"

namespace lw {
namespace {

using testing::HeadlessChild;

TEST(ProcessExit, EndsWithTheCodesLowByte) {
  struct Case {
    Json code;
    int status;
  };
  // Statuses keep only the low byte: -1 gives 255, 256 + 7 gives 7, and 2147483647 (0x7FFFFFFF)
  // gives 255.
  for (const Case& c : std::vector<Case>{{1, 1}, {0, 0}, {-1, 255}, {256 + 7, 7}, {2147483647, 255}}) {
    HeadlessChild child;
    child.send("plugin:process|exit", {{"code", c.code}}, 1);
    EXPECT_EQ(child.wait_exit(), c.status) << c.code << " " << child.stderr_text();
    // No answer: the process ended first.
    EXPECT_FALSE(child.read_line(std::chrono::milliseconds(200)));
  }
}

TEST(ProcessExit, RefusedCodesLeaveTheProcessRunning) {
  HeadlessChild child;
  // A fraction, values one past each end of the 32-bit signed range, a string and null are each
  // refused by the argument check.
  for (Json code : {Json(2.5), Json(2147483648LL), Json(-2147483649LL), Json("1"), Json()}) {
    auto a = child.call("plugin:process|exit", {{"code", code}});
    EXPECT_EQ(a["ok"], false) << code;
    EXPECT_EQ(a["error"].get<std::string>().rfind("invalid args `code` for command `exit`: ", 0), 0u) << a;
  }
  // Another service still answers, so none of the refusals ended the process.
  EXPECT_EQ(child.call("plugin:path|join", {{"paths", {"still", "here"}}})["value"], "still/here");
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
}

std::vector<std::string> cmdline(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

// The pid of a process whose command line is exactly args.
std::optional<std::string> find_process(const std::vector<std::string>& args) {
  // 6000 tries 10 ms apart give the successor about a minute to appear.
  for (int tries = 0; tries < 6000; ++tries) {
    DIR* d = opendir("/proc");
    for (dirent* e; (e = readdir(d)) != nullptr;) {
      std::string name = e->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (cmdline(name) == args) {
        closedir(d);
        return name;
      }
    }
    closedir(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(ProcessRestart, StartsTheProgramAgainWithTheSameArgumentsAndExitsZero) {
  // The test's own pid makes this command line unique among running processes.
  std::string marker = "--restart-probe-" + std::to_string(getpid());
  std::string cwd = std::filesystem::temp_directory_path();
  HeadlessChild child(HeadlessChild::Options{LW_HEADLESS_PATH, {marker, "two words", ""}, {}, cwd});
  child.send("plugin:process|restart", Json::object(), 1);
  ASSERT_EQ(child.wait_exit(), 0) << child.stderr_text();

  auto pid = find_process({LW_HEADLESS_PATH, marker, "two words", ""});
  ASSERT_TRUE(pid) << "the restarted program was not found";
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + *pid + "/cwd"), cwd);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + *pid + "/exe"), std::filesystem::path(LW_HEADLESS_PATH));

  // It shares the first one's input and ends at its end, like the first.
  child.close_stdin();
  bool gone = false;
  for (int i = 0; i < 6000 && !gone; ++i) {
    // A finished but unreaped process keeps its /proc entry with an empty cmdline, so that also
    // counts as gone.
    gone = !std::filesystem::exists("/proc/" + *pid + "/cmdline") || cmdline(*pid).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A successor still running after a minute is killed so it does not outlive the test.
  if (!gone) kill(std::stoi(*pid), SIGKILL);
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace lw
