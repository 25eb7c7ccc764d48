// What the zip tests share: the fixtures' contents, files, and other tools
// run with an argument vector.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lw/testing.hpp"

extern char** environ;

namespace lw::zip::testing {

inline std::string fixture(const std::string& name) { return std::string(LW_ZIP_FIXTURES) + "/" + name; }

// The text the fixtures' numbers.txt holds: `seq 1 700`.
inline std::string numbers_text() {
  std::string s;
  for (int i = 1; i <= 700; ++i) s += std::to_string(i) + "\n";
  return s;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct Run {
  int status = -1;  // exit code, -1 when it did not run or was killed
  std::string out;  // standard output and error together
};

inline Run run(const std::vector<std::string>& argv) {
  Run result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return result;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  return result;
}

// A fresh temporary folder, removed with the object; dir / "name" is a
// path inside it.
class TempDir : public lw::testing::TempDir {
 public:
  std::string operator/(const std::string& name) const { return path() + "/" + name; }
};

}  // namespace lw::zip::testing
