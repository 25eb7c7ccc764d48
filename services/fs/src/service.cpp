#include "lw/fs/service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "fs_paths.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/fd.hpp"
#include "lw/page_path.hpp"
#include "lw/paths.hpp"
#include "lw/utf8.hpp"
#include "scope.hpp"

namespace lw {

namespace fs {
struct FileOptions {
  std::optional<BaseDirectory> dir;
};
struct DirOptions {
  bool recursive = false;
  std::optional<BaseDirectory> dir;
};

// Reads one member of an options object; absent and null read as nothing.
template <class T>
bool read_member(const Json& o, const char* key, std::optional<T>& out, std::string& reason) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  std::string why;
  auto v = ArgTraits<T>::read(*it, why);
  if (!v) {
    reason = std::string("`") + key + "`: " + why;
    return false;
  }
  out = std::move(*v);
  return true;
}

bool options_object(const Json& v, std::string& reason) {
  if (v.is_object()) return true;
  reason = "expected an options object, found " + describe_json(v);
  return false;
}
}  // namespace fs

template <>
struct ArgTraits<fs::FileOptions> {
  static constexpr bool optional = false;
  static std::optional<fs::FileOptions> read(const Json& v, std::string& reason) {
    fs::FileOptions o;
    if (!fs::options_object(v, reason) || !fs::read_member(v, "dir", o.dir, reason)) return std::nullopt;
    return o;
  }
};

template <>
struct ArgTraits<fs::DirOptions> {
  static constexpr bool optional = false;
  static std::optional<fs::DirOptions> read(const Json& v, std::string& reason) {
    fs::DirOptions o;
    std::optional<bool> recursive;
    if (!fs::options_object(v, reason) || !fs::read_member(v, "recursive", recursive, reason) ||
        !fs::read_member(v, "dir", o.dir, reason))
      return std::nullopt;
    o.recursive = recursive.value_or(false);
    return o;
  }
};

namespace fs {
namespace {

namespace stdfs = std::filesystem;

struct State {
  Scope scope;
};
using StatePtr = std::shared_ptr<State>;

// A path argument held to core's page rule: a NUL is refused, and so is a
// ".." component unless the command takes the path unchanged (metadata).
std::string path_arg(ArgReader& r, const char* key, bool parent_ok = false) {
  auto text = r.get<std::string>(key);
  if (parent_ok) {
    r.require(key, refuse_nul(text));
  } else {
    // The folder is only a stand-in: the command joins the base itself.
    r.require(key, page_name(text, "/"));
  }
  return text;
}

// A page's path as shown in messages, and the physical path the scope
// admitted, which is what the command acts on, following no link.
struct Checked {
  std::string shown;
  std::string phys;
};

// Follow: the path's target is checked and acted on. Entry: the entry itself
// is (unlink, rename), so its folder's physical path and its own name are.
enum class Act { Follow, Entry };

// The path joined to its base directory (an absolute path stands for itself)
// and checked against the scope.
Result<Checked> resolve(const State& s, AppHandle& app, const std::string& path, std::optional<BaseDirectory> dir,
                        Act act = Act::Follow) {
  std::string out = path;
  if (dir) {
    auto folder = app.resolve_directory(*dir);
    if (!folder) return Error{"failed to resolve path: " + folder.error().message};
    out = (stdfs::path(*folder) / path).string();
  }
  auto phys = act == Act::Follow ? s.scope.admitted(out) : s.scope.admitted_entry(out);
  if (!phys) return Error{"forbidden path: " + out};
  return Checked{std::move(out), std::move(*phys)};
}

Reply failed(const std::string& context) { return Reply::error(context); }

// Reads the path argument and the options, resolves and checks the path,
// then runs op on it.
template <class Options, class Op>
Reply one_path(const StatePtr& s, const Invocation& inv, Op op, Act act = Act::Follow) {
  ArgReader r(inv);
  auto path = path_arg(r, "path");
  auto options = r.get<std::optional<Options>>("options");
  if (r.failed()) return r.reply();
  const Options o = options.value_or(Options{});
  auto p = resolve(*s, inv.app(), path, o.dir, act);
  if (!p) return Reply::error(p.error());
  return op(*p, o);
}

Reply read_file(const Checked& p, bool text) {
  auto fd = open_physical(p.phys, O_RDONLY);
  if (!fd) return failed("path: " + p.shown);
  auto data = read_all(fd->get());
  if (!data) return failed("path: " + p.shown);
  if (!text) return Reply::bytes_of(std::move(*data));
  if (!valid_utf8(*data)) return failed("path: " + p.shown);
  return Reply::value(*data);
}

Reply write_file(const StatePtr& s, const Invocation& inv) {
  ArgReader r(inv);
  auto path = path_arg(r, "path");
  auto contents = r.get<std::vector<uint8_t>>("contents");
  auto options = r.get<std::optional<FileOptions>>("options");
  if (r.failed()) return r.reply();
  auto p = resolve(*s, inv.app(), path, options ? options->dir : std::nullopt);
  if (!p) return Reply::error(p.error());
  auto fd = open_physical(p->phys, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return failed("path: " + p->shown);
  const std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (auto w = write_all(fd->get(), bytes); !w) return Reply::error(w.error());
  // A failed close may be the first report of a write that did not land.
  if (::close(fd->release()) != 0) return Reply::error(errno_error("", errno));
  return Reply::null();
}
// Calls `visit` with each entry's name of an open folder but "." and "..",
// until it answers false; false when it did or the folder could not be read.
template <class Visit>
bool each_entry(DIR* d, Visit&& visit) {
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) return errno == 0;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(e->d_name)) return false;
  }
}

// Lists one open folder into `out`; false when the listing fails. `on_path`
// holds the folders being listed (device, inode), so a link cycle ends.
bool list_folder(const State& s, UniqueFd folder, const std::string& shown, bool recursive,
                 std::vector<std::pair<dev_t, ino_t>>& on_path, Json& out) {
  DIR* d = ::fdopendir(folder.get());
  if (d == nullptr) return false;
  folder.release();
  const int dfd = ::dirfd(d);
  const bool ok = each_entry(d, [&](const char* entry_name) {
    std::string_view name = entry_name;
    if (!valid_utf8(name)) {
      // Its path could not name it again once made valid text.
      std::fprintf(stderr, "read_dir %s: left out an entry whose name is not UTF-8: %s\n", shown.c_str(),
                   lossy_utf8(name).c_str());
      return true;
    }
    std::string path = shown + (shown.ends_with('/') ? "" : "/") + std::string(name);
    struct stat st, lst;
    if (::fstatat(dfd, entry_name, &st, 0) != 0) return true;  // a dangling link, or gone
    if (::fstatat(dfd, entry_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return false;
    Json entry = Json::object();
    entry["path"] = path;
    entry["name"] = std::string(name);
    if (S_ISDIR(st.st_mode)) {
      Json children = Json::array();
      if (recursive) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        // A folder already being listed gets no children: a link cycle ends
        // here instead of holding the main thread forever.
        if (std::find(on_path.begin(), on_path.end(), id) == on_path.end()) {
          std::optional<Result<UniqueFd>> sub;
          if (!S_ISLNK(lst.st_mode)) {
            sub.emplace(UniqueFd(::openat(dfd, entry_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
            if ((*sub)->get() < 0) sub.emplace(errno_error("", errno));
          } else if (auto phys = s.scope.admitted(path)) {
            sub.emplace(open_physical(*phys, O_RDONLY | O_DIRECTORY));
          }
          if (sub) {
            if (!sub->ok()) return false;
            on_path.push_back(id);
            const bool listed = list_folder(s, std::move(**sub), path, true, on_path, children);
            on_path.pop_back();
            if (!listed) return false;
          }
        }
      }
      entry["children"] = std::move(children);
    }
    out.push_back(std::move(entry));
    return true;
  });
  ::closedir(d);
  return ok;
}

Reply read_dir(const State& s, const Checked& p, const DirOptions& o) {
  auto folder = open_physical(p.phys, O_RDONLY | O_DIRECTORY);
  if (!folder) return failed("path: " + p.shown);
  std::vector<std::pair<dev_t, ino_t>> on_path;
  struct stat st;
  if (::fstat(folder->get(), &st) == 0) on_path.emplace_back(st.st_dev, st.st_ino);
  Json out = Json::array();
  if (!list_folder(s, std::move(*folder), p.shown, o.recursive, on_path, out)) return failed("path: " + p.shown);
  return Reply::value(out);
}

// Commands on two paths: resolved and checked first, then second.
template <class Op>
Reply two_paths(const StatePtr& s, const Invocation& inv, const char* first_key, const char* second_key,
                const char* first_label, const char* second_label, Act act, Op op) {
  ArgReader r(inv);
  auto first = path_arg(r, first_key);
  auto second = path_arg(r, second_key);
  auto options = r.get<std::optional<FileOptions>>("options");
  if (r.failed()) return r.reply();
  const auto dir = options ? options->dir : std::nullopt;
  auto a = resolve(*s, inv.app(), first, dir, act);
  if (!a) return Reply::error(a.error());
  auto b = resolve(*s, inv.app(), second, dir, act);
  if (!b) return Reply::error(b.error());
  if (!op(a->phys, b->phys)) return failed(std::string(first_label) + a->shown + ", " + second_label + b->shown);
  return Reply::null();
}

bool copy_contents(const std::string& from, const std::string& to) {
  auto src = open_physical(from, O_RDONLY);
  struct stat st, dst_st;
  if (!src || ::fstat(src->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto dst = open_physical(to, O_WRONLY | O_CREAT, st.st_mode & 07777);
  if (!dst || ::fstat(dst->get(), &dst_st) != 0) return false;
  // Onto itself: refused rather than truncating it.
  if (st.st_dev == dst_st.st_dev && st.st_ino == dst_st.st_ino) return false;
  if (::ftruncate(dst->get(), 0) != 0) return false;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(src->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(dst->get(), std::string_view(buf, static_cast<size_t>(n)))) return false;
  }
  return ::close(dst->release()) == 0;
}

bool rename_entry(const std::string& from, const std::string& to) {
  auto a = open_parent(from);
  auto b = open_parent(to);
  if (!a || !b || a->name.empty() || b->name.empty()) return false;
  return ::renameat(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str()) == 0;
}

Reply dir_result(bool ok, const std::string& path, bool recursive) {
  if (ok) return Reply::null();
  return failed("path: " + path + (recursive ? "" : " (non recursive)"));
}

bool make_dir(const std::string& phys, bool recursive) {
  auto parent = open_parent(phys, recursive);
  if (!parent || parent->name.empty()) return recursive && parent.ok();
  if (::mkdirat(parent->dir.get(), parent->name.c_str(), 0777) == 0) return true;
  struct stat st;
  return recursive && errno == EEXIST &&
         ::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder below an open one with all it holds, never following a
// link: a link met inside is removed itself.
bool remove_tree_at(int parent, const char* name) {
  UniqueFd owned(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!owned) return false;
  DIR* d = ::fdopendir(owned.get());
  if (d == nullptr) return false;
  const int fd = owned.release();
  const bool ok = each_entry(d, [fd](const char* entry) {
    struct stat st;
    if (::fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) ? remove_tree_at(fd, entry) : ::unlinkat(fd, entry, 0) == 0 || errno == ENOENT;
  });
  ::closedir(d);
  return ok && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool remove_dir(const std::string& phys, bool recursive) {
  auto parent = open_parent(phys);
  if (!parent || parent->name.empty()) return false;
  const int dir = parent->dir.get();
  const char* name = parent->name.c_str();
  if (!recursive) return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A link is removed itself, never what it points to; a file is no folder.
  if (S_ISLNK(st.st_mode)) return ::unlinkat(dir, name, 0) == 0;
  return S_ISDIR(st.st_mode) && remove_tree_at(dir, name);
}

uint64_t millis(const statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;  // before 1970: no value in the unsigned field
  return static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Reply metadata(const StatePtr& s, const Invocation& inv) {
  ArgReader r(inv);
  auto path = path_arg(r, "path", true);
  if (r.failed()) return r.reply();
  auto phys = s->scope.admitted(path);
  if (!phys) return Reply::error("forbidden path: " + path);
  // Follows links (a link reports the file it points to) as far as the
  // scope looked, no further.
  auto fd = open_physical(*phys, O_PATH);
  if (!fd) return Reply::error(fd.error());
  struct statx stx;
  if (::statx(fd->get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    return Reply::error(errno_error("", errno));
  Json m = Json::object();
  m["accessedAtMs"] = (stx.stx_mask & STATX_ATIME) ? millis(stx.stx_atime) : 0;
  // File systems that keep no creation time report none: 0.
  m["createdAtMs"] = (stx.stx_mask & STATX_BTIME) ? millis(stx.stx_btime) : 0;
  m["modifiedAtMs"] = (stx.stx_mask & STATX_MTIME) ? millis(stx.stx_mtime) : 0;
  m["isDir"] = S_ISDIR(stx.stx_mode);
  m["isFile"] = S_ISREG(stx.stx_mode);
  m["isSymlink"] = S_ISLNK(stx.stx_mode);
  m["size"] = static_cast<uint64_t>(stx.stx_size);
  // Read-only: nobody may write it.
  m["permissions"] = {{"readonly", (stx.stx_mode & 0222) == 0}};
  // Linux has no attribute word like Windows' file attributes: the st_mode
  // bits (type and permissions) stand in for it.
  m["fileAttributes"] = static_cast<uint32_t>(stx.stx_mode);
  return Reply::value(m);
}

Result<void> setup(State& s, AppHandle& app, const Json& config) {
  if (config.is_null()) return {};  // no entry: an empty scope admits nothing
  auto bad = [](const std::string& why) { return Error{"invalid configuration: " + why}; };
  if (!config.is_object()) return bad("expected an object, found " + describe_json(config));
  auto scope = config.find("scope");
  if (scope == config.end()) return bad("`scope` is required");
  std::vector<std::string> allow, deny;
  auto texts = [&](const Json& v, const char* key, std::vector<std::string>& out) -> Result<void> {
    std::string reason;
    auto list = ArgTraits<std::vector<std::string>>::read(v, reason);
    if (!list) return bad(std::string("`") + key + "`: " + reason);
    out = std::move(*list);
    return {};
  };
  if (scope->is_object()) {
    for (auto [key, out] : {std::pair{"allow", &allow}, std::pair{"deny", &deny}}) {
      auto it = scope->find(key);
      if (it == scope->end()) continue;
      if (auto t = texts(*it, key, *out); !t) return t;
    }
  } else if (auto t = texts(*scope, "scope", allow); !t) {
    return t;
  }
  return s.scope.add_configured(allow, deny, [&app](BaseDirectory d) { return app.resolve_directory(d); });
}

void on_event(State& s, const AppEvent& event) {
  if (event.kind != AppEvent::Kind::FileDrop) return;
  for (const auto& path : event.paths) {
    struct stat st;
    const bool file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A pattern that does not build only leaves the path out.
    (void)(file ? s.scope.allow_file(path) : s.scope.allow_directory(path, false));
  }
}

}  // namespace

Plugin plugin() {
  auto s = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  // Whole files are read and written off the main thread, which keeps the
  // window answering.
  auto task = [&table](const char* name, CommandTable::InlineFn fn) { table->on(name, RunMode::Task, std::move(fn)); };
  task("read_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const Checked& p, const FileOptions&) { return read_file(p, false); });
  });
  task("read_text_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const Checked& p, const FileOptions&) { return read_file(p, true); });
  });
  task("write_file", [s](const Invocation& inv) { return write_file(s, inv); });
  table->on("read_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [&s = *s](const Checked& p, const DirOptions& o) { return read_dir(s, p, o); });
  });
  task("copy_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "source", "destination", "source: ", "dest: ", Act::Follow, copy_contents);
  });
  table->on("rename_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "oldPath", "newPath", "old: ", "new: ", Act::Entry, rename_entry);
  });
  table->on("create_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [](const Checked& p, const DirOptions& o) {
      return dir_result(make_dir(p.phys, o.recursive), p.shown, o.recursive);
    });
  });
  table->on("remove_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(
        s, inv,
        [](const Checked& p, const DirOptions& o) {
          return dir_result(remove_dir(p.phys, o.recursive), p.shown, o.recursive);
        },
        Act::Entry);
  });
  table->on("remove_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(
        s, inv,
        [](const Checked& p, const FileOptions&) {
          auto parent = open_parent(p.phys);
          const bool ok = parent && !parent->name.empty() && ::unlinkat(parent->dir.get(), parent->name.c_str(), 0) == 0;
          return ok ? Reply::null() : failed("path: " + p.shown);
        },
        Act::Entry);
  });
  table->on("exists", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const Checked& p, const FileOptions&) {
      return Reply::value(open_physical(p.phys, O_PATH).ok());
    });
  });
  task("metadata", [s](const Invocation& inv) { return metadata(s, inv); });
  return Plugin{
      .name = "fs",
      .page_script = std::nullopt,
      .command_handler = CommandTable::handler(table),
      .setup = [s](AppHandle& app, const Json& config) { return setup(*s, app, config); },
      .event_hook = [s](AppHandle&, const AppEvent& event) { on_event(*s, event); },
  };
}

}  // namespace fs
}  // namespace lw
