/*
 * Turns path texts into the forms the service acts on. normalise tidies separators and "." without
 * touching the disk, and absolute_path prefixes the working directory. physical_path walks
 * components with lstat and splices each link's target into its queue of components still to
 * resolve. open_parent then descends from "/" one folder at a time with O_NOFOLLOW, so the folder
 * it hands back was reached through no link, and open_physical opens the last name relative to
 * that folder.
 */
#include "fs_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace lw::fs {

namespace {

// Empty components are dropped, so "//a//b/" gives ["a", "b"] and a leading "/" is lost; callers
// track rootedness themselves, and the views point into `path`, which must outlive them.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t cut = path.find('/');
    std::string_view comp = path.substr(0, cut);
    if (!comp.empty()) out.push_back(comp);
    if (cut == std::string_view::npos) break;
    path = path.substr(cut + 1);
  }
  return out;
}

bool has_glob_meta(std::string_view comp) { return comp.find_first_of("*?[]") != std::string_view::npos; }

// Symbolic links followed in one resolution before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

}  // namespace

// A "." survives only as the first component of a relative path: "./a/./b" gives "./a/b", and
// "/./a" gives "/a".
std::string normalise(std::string_view path) {
  const bool root = !path.empty() && path.front() == '/';
  std::string out = root ? "/" : "";
  bool first = true;
  for (auto comp : split(path)) {
    const bool keep_dot = first && !root;
    first = false;
    if (comp == "." && !keep_dot) continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(comp);
  }
  return out;
}

Result<std::string> physical_path(std::string_view path, bool literal_only) {
  std::string input(path);
  if (input.empty() || input.front() != '/') {
    // A relative pattern stays relative.
    if (literal_only) return normalise(input);
    // getcwd with a null buffer allocates one itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return errno_error("", errno);
    input = std::string(cwd) + "/" + input;
    free(cwd);
  }

  // Components still to resolve; a link's target is pushed to the front so it is resolved before
  // whatever followed the link.
  std::deque<std::string> todo;
  for (auto c : split(input)) todo.emplace_back(c);
  std::vector<std::string> kept;  // resolved components below "/"
  auto text_of = [&kept] {
    std::string s;
    for (const auto& c : kept) s.append("/").append(c);
    return s.empty() ? std::string("/") : s;
  };
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string comp = std::move(todo.front());
    todo.pop_front();
    if (comp == ".") continue;
    if (comp == "..") {
      // What is kept is already physical, so its parent is the real one.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // Once a component is missing, later ones are appended without lstat; "..", checked above,
    // still pops, so "/a/missing/../b" ends as "/a/b" unexamined.
    if (missing || (literal_only && has_glob_meta(comp))) {
      missing = true;
      kept.push_back(std::move(comp));
      continue;
    }
    kept.push_back(std::move(comp));
    const std::string here = text_of();
    struct stat st;
    // lstat the prefix so far; ENOENT or ENOTDIR keeps the component and marks the rest missing,
    // and any other failure ends resolution.
    if (lstat(here.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        missing = true;
        continue;
      }
      return errno_error("", errno);
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks) return errno_error("", ELOOP);
    // readlink does not NUL-terminate and silently truncates, so a result filling the whole buffer
    // is retried with twice the room; 255 covers links whose size reads as 0.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t len = readlink(here.c_str(), target.data(), target.size());
      if (len < 0) return errno_error("", errno);
      if (static_cast<size_t>(len) < target.size()) {
        target.resize(static_cast<size_t>(len));
        break;
      }
      target.resize(target.size() * 2);
    }
    // The link's own name goes. An absolute target restarts from "/", and a relative one resolves
    // against the link's folder: "/a/l" -> "../b" with "c" left gives "/b/c".
    kept.pop_back();
    if (!target.empty() && target.front() == '/') kept.clear();
    auto parts = split(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
  }
  return text_of();
}

// No link is resolved and ".." stays as text.
Result<std::string> absolute_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return normalise(path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return errno_error("", errno);
  std::string out = normalise(std::string(cwd) + "/" + std::string(path));
  free(cwd);
  return out;
}

Result<Parent> open_parent(const std::string& phys, bool create) {
  auto os = [] { return errno_error("", errno); };
  std::vector<std::string_view> comps = split(phys);
  // Starts at "/" with O_PATH, so folders are reachable even without read permission.
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os();
  if (comps.empty()) return Parent{std::move(dir), ""};
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    const std::string comp(comps[i]);
    int fd = ::openat(dir.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is tolerated, so a folder made meanwhile is simply opened; mode 0777 is further cut
      // by the umask.
      if (::mkdirat(dir.get(), comp.c_str(), 0777) != 0 && errno != EEXIST) return os();
      fd = ::openat(dir.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return os();
    dir = UniqueFd(fd);
  }
  return Parent{std::move(dir), std::string(comps.back())};
}

Result<UniqueFd> open_physical(const std::string& phys, int flags, mode_t mode) {
  auto parent = open_parent(phys);
  if (!parent) return std::move(parent).error();
  if (parent->name.empty()) {
    UniqueFd root(::open("/", flags | O_CLOEXEC, mode));
    if (root.get() < 0) return errno_error("", errno);
    return root;
  }
  UniqueFd fd(::openat(parent->dir.get(), parent->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno_error("", errno);
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
  struct stat st;
  if ((flags & O_PATH) != 0 && (::fstat(fd.get(), &st) != 0 || S_ISLNK(st.st_mode))) return errno_error("", ELOOP);
  return fd;
}

}  // namespace lw::fs
