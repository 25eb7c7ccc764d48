#include "lw/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lw/os_error.hpp"

extern char** environ;

namespace lw::platform {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (auto& s : texts) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::vector<std::string> environment_for(const SpawnOptions& o) {
  std::vector<std::string> out;
  if (!o.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string_view::npos && o.env.count(std::string(kv.substr(0, eq))) != 0) continue;
      out.emplace_back(kv);
    }
  }
  for (const auto& [k, v] : o.env) out.push_back(k + "=" + v);
  return out;
}

// The child starts with default signal handling and nothing blocked, whatever
// this process set for itself (SIGPIPE is ignored here).
struct SpawnAttr {
  posix_spawnattr_t attr;
  // own_group: the child leads a process group of its own, so that ending
  // the group also ends what it started.
  explicit SpawnAttr(bool own_group = false) {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      posix_spawnattr_setpgroup(&attr, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// A bare name is looked up on PATH; anything with a slash is used as is.
int start(pid_t* pid, const std::string& program, FileActions& files, std::vector<std::string> argv,
          std::vector<std::string> env, bool own_group = false) {
  SpawnAttr attr(own_group);
  auto a = pointers(argv);
  auto e = pointers(env);
  if (program.find('/') == std::string::npos) {
    return posix_spawnp(pid, program.c_str(), &files.fa, &attr.attr, a.data(), e.data());
  }
  return posix_spawn(pid, program.c_str(), &files.fa, &attr.attr, a.data(), e.data());
}

// Starts the program with `argv` (its name first), the standard streams and environment of
// this process, and none of its other files.
int spawn_inheriting(pid_t* pid, const std::string& program, std::vector<std::string> argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  FileActions files;
  posix_spawn_file_actions_addclosefrom_np(&files.fa, 3);
  return start(pid, program, files, std::move(argv), std::move(env));
}

int spawn_plain_errno(pid_t* pid, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_inheriting(pid, program, std::move(argv));
}

int spawn_detached_errno(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid;
  if (int err = spawn_plain_errno(&pid, program, args); err != 0) return err;
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

PipeEnd& PipeEnd::operator=(PipeEnd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<size_t> PipeEnd::read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errno_error("", errno);
  }
}

Result<void> PipeEnd::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void PipeEnd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<ExitStatus> ChildProcess::wait() {
  // Learn that it ended without reaping it: the zombie keeps its number, and
  // so its group's, ours until reap().
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return errno_error("", errno);
  }
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return ExitStatus{std::nullopt, info.si_status};
  return ExitStatus{};
}

void ChildProcess::reap() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

Result<void> ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  // Once reaped, the number may belong to someone else.
  if (reaped_) return {};
  // The group first: while the leader is unreaped its number names no
  // other group. Then the leader itself, should it have left the group.
  int group = ::kill(-pid_, SIGKILL) == 0 ? 0 : errno;
  int r = pidfd_ >= 0 ? static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0))
                      : ::kill(pid_, SIGKILL);
  int leader = r == 0 ? 0 : errno;
  for (int e : {group, leader}) {
    if (e != 0 && e != ESRCH) return errno_error("", e);
  }
  return {};
}

Result<SpawnedChild> spawn_piped(const SpawnOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return errno_error("", errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return errno_error("", e);
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return errno_error("", e);
  }
  PipeEnd child_in(in[0]), parent_in(in[1]), parent_out(out[0]), child_out(out[1]), parent_err(err[0]),
      child_err(err[1]);

  FileActions files;
  // dup2 onto 0, 1 and 2 clears close-on-exec there; every other file of
  // this process stays behind.
  posix_spawn_file_actions_adddup2(&files.fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&files.fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&files.fa, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&files.fa, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&files.fa, options.cwd->c_str());

  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_t pid;
  if (int e = start(&pid, options.program, files, std::move(argv), environment_for(options), true); e != 0) {
    return errno_error("", e);
  }
  // The child is not reaped before wait(), so the number cannot be taken
  // over in between.
  // Called directly: Debian 12's header lacks C linkage for the wrappers.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  SpawnedChild c;
  c.process = std::make_shared<ChildProcess>(pid, pidfd);
  c.stdin_write = std::move(parent_in);
  c.stdout_read = std::move(parent_out);
  c.stderr_read = std::move(parent_err);
  return c;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  if (int e = spawn_detached_errno(program, args); e != 0) return errno_error("", e);
  return {};
}

Result<void> spawn_successor(const std::string& path, std::vector<std::string> argv) {
  pid_t pid;
  if (int e = spawn_inheriting(&pid, path, std::move(argv)); e != 0) return errno_error("", e);
  return {};
}

Result<Opener> start_default_handler(const std::string& link) {
  Opener opener{.name = "xdg-open"};
  int e = spawn_plain_errno(&opener.pid, opener.name, {link});
  if (e == ENOENT) {
    opener.name = "gio";
    e = spawn_plain_errno(&opener.pid, opener.name, {"open", link});
  }
  if (e != 0) return errno_error("", e);
  return opener;
}

Result<void> wait_for_opener(const Opener& opener) {
  int status = 0;
  while (waitpid(opener.pid, &status, 0) < 0) {
    if (errno != EINTR) return errno_error("", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return Error{opener.name + " exited with status " + std::to_string(WEXITSTATUS(status))};
  return Error{opener.name + " was ended by signal " + std::to_string(WTERMSIG(status))};
}

}  // namespace lw::platform
