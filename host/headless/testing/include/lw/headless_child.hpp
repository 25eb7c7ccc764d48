// Runs the headless host as a child process for native tests: requests on its
// standard input, protocol lines from its standard output, standard error and
// the services' standard output in files of a fresh temporary folder, which
// is also its XDG_DATA_HOME.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lw/json.hpp"

// The parent's environment, copied into the child's below except for overridden names.
extern char** environ;

namespace lw::testing {

class HeadlessChild {
 public:
  struct Options {
    // The default program comes from the LW_HEADLESS_PATH macro, which must be defined wherever
    // this header is compiled.
    std::string exe = LW_HEADLESS_PATH;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;
  };

  HeadlessChild() : HeadlessChild(Options{}) {}
  explicit HeadlessChild(Options opt) {
    // A child that died must fail a write, not end the test process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char dir[] = "/tmp/lw-headless-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    int in[2], out[2];
    // Close-on-exec keeps every pipe end out of the child except the two copied onto its fd 0 and
    // 1, whose copies lose the flag. If the child held the write end of its own input, closing
    // stdin here would never reach it as end of input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> env_text;
    // These two are always set: data goes under the temporary folder, and the services' standard
    // output goes to stdout.txt there.
    opt.env.emplace_back("XDG_DATA_HOME", dir_ + "/data");
    opt.env.emplace_back("LW_HEADLESS_STDOUT", stdout_path());
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      bool replaced = false;
      // An inherited variable is dropped when its text starts with any override's name followed by
      // an equals sign.
      for (const auto& [k, v] : opt.env) replaced = replaced || kv.rfind(k + "=", 0) == 0;
      if (!replaced) env_text.push_back(kv);
    }
    for (const auto& [k, v] : opt.env) env_text.push_back(k + "=" + v);

    std::vector<std::string> argv_text = {opt.exe};
    argv_text.insert(argv_text.end(), opt.args.begin(), opt.args.end());
    // The char pointers point into the string vectors, which must outlive posix_spawn; each array
    // ends with the null entry it requires.
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Standard error is opened in the child as stderr.txt, truncated.
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
    int err = posix_spawn(&pid_, opt.exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, so the child's exit closes the last writer of out and
    // read then sees end of output.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (err != 0) throw std::runtime_error("cannot start " + opt.exe);
  }

  ~HeadlessChild() {
    close_stdin();
    // Closing stdin is the host's end of input, after which it exits; a child that has not ended
    // within five seconds is killed and reaped.
    if (!status_ && !wait_exit(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
    if (out_ >= 0) close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string stdout_path() const { return dir_ + "/stdout.txt"; }
  std::string stderr_path() const { return dir_ + "/stderr.txt"; }
  std::string stdout_text() const { return read_text(stdout_path()); }
  std::string stderr_text() const { return read_text(stderr_path()); }

  void send_line(const std::string& line) { send_raw(line + "\n"); }
  // write may take only part of the text, so this loops. With SIGPIPE ignored, writing to an
  // exited child returns an error and throws instead.
  void send_raw(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
      ssize_t n = ::write(in_, s.data() + at, s.size() - at);
      if (n <= 0) throw std::runtime_error("headless host closed its input");
      at += static_cast<size_t>(n);
    }
  }
  void send(const std::string& cmd, const Json& args, int64_t id) {
    send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next protocol line, parsed; nothing at the end of output or on time-out.
  std::optional<Json> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A time-out or a failed poll goes round again, where the deadline check returns nothing.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // End of output closes the descriptor, so later calls return only lines already buffered and
      // then nothing at once.
      if (n <= 0) {
        close(out_);
        out_ = -1;
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Sends a request and returns its answer line; event lines before it are
  // kept in events.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    int64_t id = next_id_++;
    send(cmd, args, id);
    while (auto line = read_line()) {
      // Any line not answering this id is kept in events, whether it is an event or an answer to
      // an id sent through send.
      if (line->contains("id") && (*line)["id"] == id) return *line;
      events.push_back(*line);
    }
    throw std::runtime_error("no answer to " + cmd + "; stderr: " + stderr_text());
  }

  // The exit status (or 128 + signal); nothing if still running at the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while checks at least once, so a zero time-out still reports a child that has already
    // ended.
    do {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A child killed by SIGKILL, signal 9, reports 137. The status is cached because the child
        // is now reaped and cannot be waited for again.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  std::vector<Json> events;

 private:
  static std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  int64_t next_id_ = 1;
  std::optional<int> status_;
};

}  // namespace lw::testing
