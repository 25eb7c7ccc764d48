#include "lw/fs/service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "fs_paths.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/paths.hpp"
#include "lw/utf8.hpp"
#include "scope.hpp"

namespace lw {

namespace fs {
// A path argument; one holding a ".." component is refused by the reader.
struct SafePath {
  std::string text;
};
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
struct ArgTraits<fs::SafePath> {
  static constexpr bool optional = false;
  static std::optional<fs::SafePath> read(const Json& v, std::string& reason) {
    auto text = ArgTraits<std::string>::read(v, reason);
    if (!text) return std::nullopt;
    if (fs::has_parent_component(*text)) {
      reason = "cannot traverse directory, rewrite the path without the use of `../`";
      return std::nullopt;
    }
    return fs::SafePath{std::move(*text)};
  }
};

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

std::string os_text(int err) { return std::system_category().message(err); }

// The path joined to its base directory (an absolute path stands for itself)
// and checked against the scope.
Result<std::string> resolve(const State& s, AppHandle& app, const std::string& path, std::optional<BaseDirectory> dir) {
  std::string out = path;
  if (dir) {
    auto folder = app.resolve_directory(*dir);
    if (!folder) return Error{"failed to resolve path: " + folder.error().message};
    out = (stdfs::path(*folder) / path).string();
  }
  if (!s.scope.is_allowed(out)) return Error{"forbidden path: " + out};
  return out;
}

Reply failed(const std::string& context) { return Reply::error(context); }

Result<std::string> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{os_text(errno)};
  std::string data;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error{os_text(err)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string byte_array(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 4 + 2);
  out.push_back('[');
  char digits[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out.push_back(',');
    unsigned v = static_cast<unsigned char>(data[i]);
    int n = 0;
    if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
    digits[n++] = static_cast<char>('0' + v % 10);
    out.append(digits, static_cast<size_t>(n));
  }
  out.push_back(']');
  return out;
}

// Reads the path argument and the options, resolves and checks the path,
// then runs op on it.
template <class Options, class Op>
Reply one_path(const StatePtr& s, const Invocation& inv, Op op) {
  ArgReader r(inv);
  auto path = r.get<SafePath>("path");
  auto options = r.get<std::optional<Options>>("options");
  if (r.failed()) return r.reply();
  const Options o = options.value_or(Options{});
  auto p = resolve(*s, inv.app(), path.text, o.dir);
  if (!p) return Reply::error(p.error());
  return op(*p, o);
}

Reply read_file(const std::string& p, bool text) {
  auto data = read_whole(p);
  if (!data) return failed("path: " + p);
  if (!text) return Reply::raw(byte_array(*data));
  if (!valid_utf8(*data)) return failed("path: " + p);
  return Reply::value(*data);
}

Reply write_file(const StatePtr& s, const Invocation& inv) {
  ArgReader r(inv);
  auto path = r.get<SafePath>("path");
  auto contents = r.get<std::vector<uint8_t>>("contents");
  auto options = r.get<std::optional<FileOptions>>("options");
  if (r.failed()) return r.reply();
  auto p = resolve(*s, inv.app(), path.text, options ? options->dir : std::nullopt);
  if (!p) return Reply::error(p.error());
  int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed("path: " + *p);
  const auto* at = reinterpret_cast<const char*>(contents.data());
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Reply::error(os_text(err));
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Reply::error(os_text(errno));
  return Reply::null();
}

// Lists one folder into `out`; false when the listing fails. `on_path`
// holds the folders being listed (device, inode), so a link cycle ends.
bool list_folder(const State& s, const std::string& dir, bool recursive, std::vector<std::pair<dev_t, ino_t>>& on_path,
                 Json& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = (stdfs::path(dir) / name).string();
    struct stat st, lst;
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone
    if (::lstat(path.c_str(), &lst) != 0) {
      ok = false;
      break;
    }
    Json entry = Json::object();
    entry["path"] = path;
    entry["name"] = std::string(name);
    if (S_ISDIR(st.st_mode)) {
      Json children = Json::array();
      if (recursive) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        // A folder already being listed gets no children: a link cycle ends
        // here instead of holding the main thread forever.
        bool descend = std::find(on_path.begin(), on_path.end(), id) == on_path.end();
        if (descend && S_ISLNK(lst.st_mode)) descend = s.scope.is_allowed(path);
        if (descend) {
          on_path.push_back(id);
          ok = list_folder(s, path, true, on_path, children);
          on_path.pop_back();
          if (!ok) break;
        }
      }
      entry["children"] = std::move(children);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return ok;
}

Reply read_dir(const State& s, const std::string& p, const DirOptions& o) {
  std::vector<std::pair<dev_t, ino_t>> on_path;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) on_path.emplace_back(st.st_dev, st.st_ino);
  Json out = Json::array();
  if (!list_folder(s, p, o.recursive, on_path, out)) return failed("path: " + p);
  return Reply::value(out);
}

// Commands on two paths: resolved and checked first, then second.
template <class Op>
Reply two_paths(const StatePtr& s, const Invocation& inv, const char* first_key, const char* second_key,
                const char* first_label, const char* second_label, Op op) {
  ArgReader r(inv);
  auto first = r.get<SafePath>(first_key);
  auto second = r.get<SafePath>(second_key);
  auto options = r.get<std::optional<FileOptions>>("options");
  if (r.failed()) return r.reply();
  const auto dir = options ? options->dir : std::nullopt;
  auto a = resolve(*s, inv.app(), first.text, dir);
  if (!a) return Reply::error(a.error());
  auto b = resolve(*s, inv.app(), second.text, dir);
  if (!b) return Reply::error(b.error());
  if (!op(*a, *b)) return failed(std::string(first_label) + *a + ", " + second_label + *b);
  return Reply::null();
}

Reply dir_result(bool ok, const std::string& path, bool recursive) {
  if (ok) return Reply::null();
  return failed("path: " + path + (recursive ? "" : " (non recursive)"));
}

bool remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  // A link is removed itself, never what it points to; a file is no folder.
  if (S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  stdfs::remove_all(path, ec);
  return !ec;
}

uint64_t millis(const statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;  // before 1970: no value in the unsigned field
  return static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

asio::awaitable<Reply> metadata(StatePtr s, Invocation inv) {
  ArgReader r(inv);
  auto path = r.get<std::string>("path");
  if (r.failed()) co_return r.reply();
  if (!s->scope.is_allowed(path)) co_return Reply::error("forbidden path: " + path);
  struct statx stx;
  // Follows links: a link reports the file it points to.
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    co_return Reply::error(os_text(errno));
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
  co_return Reply::value(m);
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
  table->on("read_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const std::string& p, const FileOptions&) { return read_file(p, false); });
  });
  table->on("read_text_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const std::string& p, const FileOptions&) { return read_file(p, true); });
  });
  table->on("write_file", [s](const Invocation& inv) { return write_file(s, inv); });
  table->on("read_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv,
                                [&s = *s](const std::string& p, const DirOptions& o) { return read_dir(s, p, o); });
  });
  table->on("copy_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "source", "destination", "source: ", "dest: ", [](const auto& a, const auto& b) {
      std::error_code ec;
      // Refuses a destination that is the source itself rather than
      // truncating it.
      stdfs::copy_file(a, b, stdfs::copy_options::overwrite_existing, ec);
      return !ec;
    });
  });
  table->on("rename_file", [s](const Invocation& inv) {
    return two_paths(s, inv, "oldPath", "newPath", "old: ", "new: ", [](const auto& a, const auto& b) {
      return ::rename(a.c_str(), b.c_str()) == 0;
    });
  });
  table->on("create_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [](const std::string& p, const DirOptions& o) {
      std::error_code ec;
      const bool ok = o.recursive ? (stdfs::create_directories(p, ec), !ec) : ::mkdir(p.c_str(), 0777) == 0;
      return dir_result(ok, p, o.recursive);
    });
  });
  table->on("remove_dir", [s](const Invocation& inv) {
    return one_path<DirOptions>(s, inv, [](const std::string& p, const DirOptions& o) {
      return dir_result(o.recursive ? remove_tree(p) : ::rmdir(p.c_str()) == 0, p, o.recursive);
    });
  });
  table->on("remove_file", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const std::string& p, const FileOptions&) {
      return ::unlink(p.c_str()) == 0 ? Reply::null() : failed("path: " + p);
    });
  });
  table->on("exists", [s](const Invocation& inv) {
    return one_path<FileOptions>(s, inv, [](const std::string& p, const FileOptions&) {
      struct stat st;
      return Reply::value(::stat(p.c_str(), &st) == 0);
    });
  });
  table->task("metadata", [s](Invocation inv) { return metadata(s, std::move(inv)); });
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
