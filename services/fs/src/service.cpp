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
    if (!fs::options_object(v, reason) || !read_member(v, "dir", o.dir, reason)) return std::nullopt;
    return o;
  }
};

template <>
struct ArgTraits<fs::DirOptions> {
  static constexpr bool optional = false;
  static std::optional<fs::DirOptions> read(const Json& v, std::string& reason) {
    fs::DirOptions o;
    std::optional<bool> recursive;
    if (!fs::options_object(v, reason) || !read_member(v, "recursive", recursive, reason) ||
        !read_member(v, "dir", o.dir, reason))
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

// A refusal of the file itself (not a regular file) is shown as it is; any
// other failure by the command's context message.
Reply failed_with(const Error& e, const std::string& context) {
  return e.kind == ErrorKind::Unsupported ? Reply::error(e) : failed(context);
}

// Opened without waiting (a FIFO or a device is refused, never read).
Result<RegularFile> open_regular_at(const Checked& p, int flags, mode_t mode = 0) {
  auto fd = open_physical(p.phys, flags | O_NONBLOCK, mode);
  if (!fd) return std::move(fd).error();
  return regular_file(std::move(*fd), p.shown);
}

Reply read_file(const Checked& p, bool text) {
  auto file = open_regular_at(p, O_RDONLY);
  if (!file) return failed_with(file.error(), "path: " + p.shown);
  auto data = read_up_to(file->fd.get(), file->size);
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
  // Truncated only once it is known to be a regular file.
  auto file = open_regular_at(*p, O_WRONLY | O_CREAT, 0666);
  if (!file) return failed_with(file.error(), "path: " + p->shown);
  if (::ftruncate(file->fd.get(), 0) != 0) return failed("path: " + p->shown);
  const std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (auto w = write_all(file->fd.get(), bytes); !w) return Reply::error(w.error());
  // A failed close may be the first report of a write that did not land.
  if (::close(file->fd.release()) != 0) return Reply::error(errno_error("", errno));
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

// The entry names of an open folder but "." and "..", in the order the
// platform yields them; nothing when the folder cannot be read. The folder's
// descriptor stays for its entries; the listing takes one of its own.
std::optional<std::vector<std::string>> entry_names(int folder) {
  DIR* d = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  const bool ok = each_entry(d, [&](const char* name) {
    names.emplace_back(name);
    return true;
  });
  ::closedir(d);
  if (!ok) return std::nullopt;
  return names;
}

// One folder of a listing under way: its entries so far, and its own entry
// in the folder above, which gets them as its children.
struct Listing {
  UniqueFd folder;
  std::string shown;
  std::vector<std::string> names;
  size_t next = 0;
  Json entries = Json::array();
  Json entry;
};

// Lists an open folder, to any depth when recursive, with a stack of its own
// rather than a native frame per level, so no depth runs out of stack;
// nothing when the listing fails. `on_path` holds the folders being listed
// (device, inode), so a link cycle ends.
std::optional<Json> list_folder(const State& s, UniqueFd root, const std::string& shown, bool recursive) {
  std::vector<std::pair<dev_t, ino_t>> on_path;
  struct stat root_st;
  if (::fstat(root.get(), &root_st) == 0) on_path.emplace_back(root_st.st_dev, root_st.st_ino);
  auto names = entry_names(root.get());
  if (!names) return std::nullopt;
  std::vector<Listing> stack;
  stack.push_back(Listing{std::move(root), shown, std::move(*names), 0, Json::array(), Json()});
  for (;;) {
    Listing& top = stack.back();
    if (top.next == top.names.size()) {
      Listing done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) return std::move(done.entries);
      on_path.pop_back();
      done.entry["children"] = std::move(done.entries);
      stack.back().entries.push_back(std::move(done.entry));
      continue;
    }
    const std::string& name = top.names[top.next++];
    if (!valid_utf8(name)) {
      // Its path could not name it again once made valid text.
      std::fprintf(stderr, "read_dir %s: left out an entry whose name is not UTF-8: %s\n", top.shown.c_str(),
                   lossy_utf8(name).c_str());
      continue;
    }
    const int dfd = top.folder.get();
    std::string path = top.shown + (top.shown.ends_with('/') ? "" : "/") + name;
    struct stat st, lst;
    if (::fstatat(dfd, name.c_str(), &st, 0) != 0) continue;  // a dangling link, or gone
    if (::fstatat(dfd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    Json entry = Json::object();
    entry["path"] = path;
    entry["name"] = name;
    if (!S_ISDIR(st.st_mode)) {
      top.entries.push_back(std::move(entry));
      continue;
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // A folder already being listed gets no children: a link cycle ends
    // here instead of going round for good.
    std::optional<Result<UniqueFd>> sub;
    if (recursive && std::find(on_path.begin(), on_path.end(), id) == on_path.end()) {
      if (!S_ISLNK(lst.st_mode)) {
        sub.emplace(UniqueFd(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        if ((*sub)->get() < 0) sub.emplace(errno_error("", errno));
      } else if (auto phys = s.scope.admitted(path)) {
        sub.emplace(open_physical(*phys, O_RDONLY | O_DIRECTORY));
      }
    }
    if (!sub) {
      entry["children"] = Json::array();
      top.entries.push_back(std::move(entry));
      continue;
    }
    if (!sub->ok()) return std::nullopt;
    auto sub_names = entry_names((*sub)->get());
    if (!sub_names) return std::nullopt;
    on_path.push_back(id);
    // `top` is not used past here: the push may move it.
    stack.push_back(
        Listing{std::move(**sub), std::move(path), std::move(*sub_names), 0, Json::array(), std::move(entry)});
  }
}

Reply read_dir(const State& s, const Checked& p, const DirOptions& o) {
  auto folder = open_physical(p.phys, O_RDONLY | O_DIRECTORY);
  if (!folder) return failed("path: " + p.shown);
  auto out = list_folder(s, std::move(*folder), p.shown, o.recursive);
  if (!out) return failed("path: " + p.shown);
  return Reply::value(*out);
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
  if (auto done = op(*a, *b); !done)
    return failed_with(done.error(), std::string(first_label) + a->shown + ", " + second_label + b->shown);
  return Reply::null();
}

// A source or destination that is no regular file fails by its own text.
Result<void> copy_contents(const Checked& from, const Checked& to) {
  auto os = [] { return errno_error("", errno); };
  auto src = open_regular_at(from, O_RDONLY);
  if (!src) return std::move(src).error();
  struct stat st, dst_st;
  if (::fstat(src->fd.get(), &st) != 0) return os();
  auto dst = open_regular_at(to, O_WRONLY | O_CREAT, st.st_mode & 07777);
  if (!dst) return std::move(dst).error();
  if (::fstat(dst->fd.get(), &dst_st) != 0) return os();
  // Onto itself: refused rather than truncating it.
  if (st.st_dev == dst_st.st_dev && st.st_ino == dst_st.st_ino) return errno_error("", EINVAL);
  if (::ftruncate(dst->fd.get(), 0) != 0) return os();
  const int out = dst->fd.get();
  auto copied = read_up_to(src->fd.get(), src->size, [out](std::string_view b) { return write_all(out, b); });
  if (!copied) return copied;
  if (::close(dst->fd.release()) != 0) return os();
  return {};
}

Result<void> rename_entry(const Checked& from, const Checked& to) {
  auto a = open_parent(from.phys);
  auto b = open_parent(to.phys);
  if (!a || !b || a->name.empty() || b->name.empty()) return errno_error("", EINVAL);
  if (::renameat(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str()) != 0) return errno_error("", errno);
  return {};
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
// link: a link met inside is removed itself. It goes down one folder at a
// time and back up through "..", holding one folder open whatever the depth,
// with no native frame per level; a folder above that is not the one it came
// through (the tree was moved meanwhile) ends the removal.
bool remove_tree_at(int parent, const char* name) {
  struct Level {
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  UniqueFd here(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!here || ::fstat(here.get(), &st) != 0) return false;
  std::vector<Level> levels{{name, st.st_dev, st.st_ino}};
  for (;;) {
    // Everything but folders goes; the first folder met is gone into.
    DIR* d = ::fdopendir(::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d == nullptr) return false;
    std::optional<std::string> folder;
    const int fd = here.get();
    const bool ok = each_entry(d, [&](const char* entry) {
      struct stat est;
      if (::fstatat(fd, entry, &est, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
      if (S_ISDIR(est.st_mode)) {
        folder = entry;
        return false;
      }
      return ::unlinkat(fd, entry, 0) == 0 || errno == ENOENT;
    });
    ::closedir(d);
    if (folder) {
      UniqueFd sub(::openat(fd, folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub || ::fstat(sub.get(), &st) != 0) return false;
      levels.push_back({std::move(*folder), st.st_dev, st.st_ino});
      here = std::move(sub);
      continue;
    }
    if (!ok) return false;
    // Empty now: removed from the folder above.
    const std::string emptied = std::move(levels.back().name);
    levels.pop_back();
    if (levels.empty()) return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    UniqueFd up(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != levels.back().dev || st.st_ino != levels.back().ino)
      return false;
    if (::unlinkat(up.get(), emptied.c_str(), AT_REMOVEDIR) != 0) return false;
    here = std::move(up);
  }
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
  // Every command runs off the main thread, which keeps the window answering:
  // whole files, and paths and trees of any depth, whose walks take long.
  auto task = [&table](const char* name, CommandTable::InlineFn fn) { table->on(name, RunMode::Task, std::move(fn)); };
  task("read_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const Checked& p, const FileOptions&) { return read_file(p, false); });
  });
  task("read_text_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const Checked& p, const FileOptions&) { return read_file(p, true); });
  });
  task("write_file", [s](const Invocation& inv) { return write_file(s, inv); });
  task("read_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [&s = *s](const Checked& p, const DirOptions& o) { return read_dir(s, p, o); });
  });
  task("copy_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "source", "destination", "source: ", "dest: ", Act::Follow, copy_contents);
  });
  task("rename_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "oldPath", "newPath", "old: ", "new: ", Act::Entry, rename_entry);
  });
  task("create_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [](const Checked& p, const DirOptions& o) {
      return dir_result(make_dir(p.phys, o.recursive), p.shown, o.recursive);
    });
  });
  task("remove_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(
        s, inv,
        [](const Checked& p, const DirOptions& o) {
          return dir_result(remove_dir(p.phys, o.recursive), p.shown, o.recursive);
        },
        Act::Entry);
  });
  task("remove_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(
        s, inv,
        [](const Checked& p, const FileOptions&) {
          auto parent = open_parent(p.phys);
          const bool ok =
              parent && !parent->name.empty() && ::unlinkat(parent->dir.get(), parent->name.c_str(), 0) == 0;
          return ok ? Reply::null() : failed("path: " + p.shown);
        },
        Act::Entry);
  });
  task("exists", [s](const Invocation& inv) {
    return one_path<FileOptions>(
        s, inv, [](const Checked& p, const FileOptions&) { return Reply::value(open_physical(p.phys, O_PATH).ok()); });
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
