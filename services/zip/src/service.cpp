#include "lw/zip/service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <variant>

#include "archive.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/async/object_pool.hpp"
#include "lw/base_directory.hpp"

namespace lw::zip {

namespace {

// Extraction and add_file stream through one buffer of this size.
constexpr size_t kCopyBuffer = 8192;

// The service's errors; text() is what the page receives.
struct ZipError {
  enum class Kind {
    Io,
    Zip,
    PathResolution,
    InvalidHandle,
    OutputAlreadyExists,
    NotWritable,
    InputFileDoesNotExist,
    InvalidCompressionMethod,
  };
  Kind kind;
  std::string value;  // the carried text: an error's text, a path, a method

  std::string text() const {
    switch (kind) {
      case Kind::InvalidHandle: return "unexpected: invalid handle found";
      case Kind::OutputAlreadyExists: return "cannot extract to '" + value + "', the file already exists";
      case Kind::NotWritable: return "'" + value + "' is not writable";
      case Kind::InputFileDoesNotExist: return "'" + value + "' does not exist";
      case Kind::InvalidCompressionMethod: return "invalid compression method requested: '" + value + "'";
      default: return value;
    }
  }
  Reply reply() const { return Reply::error(text()); }
};

using Kind = ZipError::Kind;
ZipError io(const Error& e) { return {Kind::Io, e.message}; }
ZipError archive(const Error& e) { return {Kind::Zip, e.message}; }
Reply invalid_handle() { return ZipError{Kind::InvalidHandle, {}}.reply(); }

// An object of a table with its lock. `broken` is set when a command ended
// abnormally while holding the lock; the next command drops the handle.
template <class T>
struct Guarded {
  template <class... A>
  explicit Guarded(A&&... a) : value(std::forward<A>(a)...) {}
  AsyncMutex lock;
  bool broken = false;
  T value;
};

using Reader = Guarded<std::unique_ptr<ArchiveReader>>;
using Writer = Guarded<ArchiveWriter>;

struct Tables {
  ObjectPool<Reader> readers;
  ObjectPool<Writer> writers;
};

struct State {
  // Made by the set-up; commands only run after it.
  std::unique_ptr<Tables> tables;
};

// Runs body on the object behind the handle, under its lock, applying the
// broken-lock rule.
template <class T, class Body>
asio::awaitable<Reply> with_locked(ObjectPool<Guarded<T>>& table, Handle h, Body body) {
  auto obj = co_await table.get(h);
  if (!obj) co_return invalid_handle();
  auto guard = co_await obj->lock.lock();
  if (obj->broken) {
    guard.unlock();
    co_await table.remove(h);
    co_return invalid_handle();
  }
  try {
    co_return body(obj->value);
  } catch (const std::exception& e) {
    obj->broken = true;
    co_return Reply::error(std::string("internal error: ") + e.what());
  }
}

// A text beginning with "/" is the path; any other is taken in the
// application-data folder.
Result<std::string> resolve(const AppHandle& app, const std::string& text) {
  if (!text.empty() && text.front() == '/') return text;
  auto folder = app.resolve_directory(BaseDirectory::AppData);
  if (!folder) return folder.error();
  return *folder + "/" + text;
}

// The checks before a target is written: it must not exist unless
// overwrite is set, and its folder must exist and not be read-only.
Result<std::string> check_target(const AppHandle& app, const std::string& text, bool overwrite,
                                 ZipError& failure) {
  auto resolved = resolve(app, text);
  if (!resolved) {
    failure = {Kind::PathResolution, resolved.error().message};
    return resolved.error();
  }
  struct stat st;
  // lstat: a symbolic link is there even when it leads nowhere.
  if (!overwrite && ::lstat(resolved->c_str(), &st) == 0) {
    failure = {Kind::OutputAlreadyExists, text};
    return Error{failure.text()};
  }
  const std::filesystem::path target(*resolved);
  if (!target.has_filename()) {
    // "/" or a name ending in "/": nothing to create a file as.
    failure = {Kind::NotWritable, *resolved};
    return Error{failure.text()};
  }
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  // Linux: "read-only" is a folder without any write permission bit.
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) {
    failure = {Kind::NotWritable, folder};
    return Error{failure.text()};
  }
  return resolved;
}

// Reads `targetFile` and `overwrite` (after the command's earlier
// arguments) and runs the target check: the path to write, or the refusal.
std::variant<std::string, Reply> checked_target(ArgReader& r, const Invocation& inv) {
  auto text = r.get<std::string>("targetFile");
  auto overwrite = r.get<bool>("overwrite");
  if (r.failed()) return r.reply();
  ZipError failure{Kind::Io, {}};
  auto target = check_target(inv.app(), text, overwrite, failure);
  if (!target) return failure.reply();
  return std::move(*target);
}

// Opens the target for writing, emptied or created. A symbolic link in its
// place is replaced by the new file, never written through.
Result<int> open_target(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return os_error(errno);
  return fd;
}

Result<void> write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Json file_info(const Entry& e) {
  const unsigned v = e.version_made_by & 0xFF;
  const bool dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
  auto safe = enclosed_name(e.name);
  Json info = Json::object();
  info["version_made_by"] = Json::array({v / 10, v % 10});
  info["enclosed_name"] = safe ? Json(*safe) : Json(nullptr);
  info["size"] = e.size;
  info["is_dir"] = dir;
  info["is_file"] = !dir;
  return info;
}

std::optional<Method> parse_method(const std::string& text) {
  const std::pair<const char*, Method> names[] = {{"Stored", Method::Stored},
                                                  {"Deflated", Method::Deflated},
                                                  {"Bzip2", Method::Bzip2},
                                                  {"Aes", Method::Aes},
                                                  {"Zstd", Method::Zstd}};
  for (const auto& [name, m] : names)
    if (text == name) return m;
  return std::nullopt;
}

asio::awaitable<Reply> read(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto file_path = r.get<std::string>("filePath");
  if (r.failed()) co_return r.reply();
  auto path = resolve(inv.app(), file_path);
  if (!path) co_return ZipError{Kind::PathResolution, path.error().message}.reply();
  auto reader = ArchiveReader::open(*path);
  // Opening the file and reading its directory give texts of their own kind.
  if (!reader) co_return ZipError{Kind::Zip, reader.error().message}.reply();
  const Handle h = co_await t->readers.put(std::make_shared<Reader>(std::move(*reader)));
  co_return Reply::value(h);
}

asio::awaitable<Reply> zip_len(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("readerHandle");
  if (r.failed()) co_return r.reply();
  co_return co_await with_locked(t->readers, handle,
                                 [](std::unique_ptr<ArchiveReader>& a) { return Reply::value(a->size()); });
}

asio::awaitable<Reply> zip_file_by_index(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("readerHandle");
  auto index = r.get<uint64_t>("fileIndex");
  if (r.failed()) co_return r.reply();
  co_return co_await with_locked(t->readers, handle, [index](std::unique_ptr<ArchiveReader>& a) {
    auto e = a->entry(index);
    if (!e) return archive(e.error()).reply();
    return Reply::value(file_info(**e));
  });
}

// The bytes the target may take on its file system: those free there and
// those it holds now, which rewriting it gives back.
Result<uint64_t> room_for(const std::string& target) {
  std::string folder = std::filesystem::path(target).parent_path().string();
  if (folder.empty()) folder = ".";
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) return os_error(errno);
  uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) room += static_cast<uint64_t>(st.st_blocks) * 512;
  return room;
}

// Copies the entry into the target. An entry that cannot fit is refused
// before anything is written; any failure after the target was opened
// removes it, since a partial file is of no use and only takes space.
Result<void> extract(const ArchiveReader& a, size_t index, const std::string& target, ZipError& failure) {
  auto entry = a.open_entry(index);
  if (!entry) {
    failure = archive(entry.error());
    return entry.error();
  }
  auto room = room_for(target);
  if (!room) {
    failure = io(room.error());
    return room.error();
  }
  if (const uint64_t size = (*entry)->declared_size(); size > *room) {
    failure = io(Error{"not enough space to extract " + std::to_string(size) + " bytes to '" + target + "' (" +
                       std::to_string(*room) + " bytes free)"});
    return Error{failure.value};
  }
  auto fd = open_target(target);
  if (!fd) {
    failure = io(fd.error());
    return fd.error();
  }
  auto discard = [&](const Error& e, bool open) -> Result<void> {
    if (open) ::close(*fd);
    ::unlink(target.c_str());
    failure = io(e);
    return e;
  };
  uint8_t buf[kCopyBuffer];
  for (;;) {
    auto n = (*entry)->read(buf, sizeof buf);
    if (!n) return discard(n.error(), true);
    if (*n == 0) break;
    if (auto w = write_all(*fd, buf, *n); !w) return discard(w.error(), true);
  }
  if (::close(*fd) != 0) return discard(os_error(errno), false);
  return {};
}

asio::awaitable<Reply> extract_file(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("readerHandle");
  auto index = r.get<uint64_t>("fileIndex");
  auto target = checked_target(r, inv);
  if (auto* refused = std::get_if<Reply>(&target)) co_return std::move(*refused);
  co_return co_await with_locked(t->readers, handle, [&](std::unique_ptr<ArchiveReader>& a) {
    ZipError failure{Kind::Io, {}};
    if (!extract(*a, index, std::get<std::string>(target), failure)) return failure.reply();
    return Reply::null();
  });
}

asio::awaitable<Reply> close(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("readerHandle");
  if (r.failed()) co_return r.reply();
  // The reader goes when the last command using it has ended.
  (void)co_await t->readers.remove(handle);
  co_return Reply::null();
}

asio::awaitable<Reply> write(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto target = checked_target(r, inv);
  if (auto* refused = std::get_if<Reply>(&target)) co_return std::move(*refused);
  auto fd = open_target(std::get<std::string>(target));
  if (!fd) co_return io(fd.error()).reply();
  const Handle h = co_await t->writers.put(std::make_shared<Writer>(*fd));
  co_return Reply::value(h);
}

Result<void> add(ArchiveWriter& w, const std::string& source, const std::string& name,
                 const std::optional<std::string>& method_text, std::optional<int32_t> level, ZipError& failure) {
  const int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    failure = io(os_error(errno));
    return Error{failure.value};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{src};
  // Refused before the entry starts, so that no entry is left half made.
  struct stat st;
  if (::fstat(src, &st) != 0) {
    failure = io(os_error(errno));
    return Error{failure.value};
  }
  if (!S_ISREG(st.st_mode)) {
    failure = io(S_ISDIR(st.st_mode) ? os_error(EISDIR) : Error{"'" + source + "' is not a regular file"});
    return Error{failure.value};
  }
  if (!ArchiveWriter::fits(static_cast<uint64_t>(st.st_size))) {
    failure = archive(ArchiveWriter::large_file());
    return Error{failure.value};
  }

  ArchiveWriter::Options o;
  ArchiveWriter::set_dos_time(o, static_cast<int64_t>(std::time(nullptr)));
  o.level = level;
  if (method_text) {
    auto m = parse_method(*method_text);
    if (!m) {
      failure = {Kind::InvalidCompressionMethod, *method_text};
      return Error{failure.text()};
    }
    o.method = *m;
  }
  if (auto s = w.start_entry(name, o); !s) {
    failure = archive(s.error());
    return s;
  }
  // A failed copy drops its entry: finish must not seal a part of a file.
  auto drop = [&](const Error& e) -> Result<void> {
    (void)w.drop_entry();
    failure = io(e);
    return e;
  };
  uint8_t buf[kCopyBuffer];
  for (;;) {
    const ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(os_error(errno));
    if (n == 0) return {};
    if (auto wr = w.write(buf, static_cast<size_t>(n)); !wr) return drop(wr.error());
  }
}

asio::awaitable<Reply> add_file(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("writerHandle");
  auto source_text = r.get<std::string>("targetFile");
  auto name = r.get<std::string>("inZipPath");
  auto method = r.get<std::optional<std::string>>("compressionMethod");
  auto level = r.get<std::optional<int32_t>>("compressionLevel");
  if (r.failed()) co_return r.reply();
  auto source = resolve(inv.app(), source_text);
  if (!source) co_return ZipError{Kind::PathResolution, source.error().message}.reply();
  struct stat st;
  if (::stat(source->c_str(), &st) != 0) co_return ZipError{Kind::InputFileDoesNotExist, source_text}.reply();
  co_return co_await with_locked(t->writers, handle, [&](ArchiveWriter& w) {
    ZipError failure{Kind::Io, {}};
    if (!add(w, *source, name, method, level, failure)) return failure.reply();
    return Reply::null();
  });
}

asio::awaitable<Reply> finish(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("writerHandle");
  if (r.failed()) co_return r.reply();
  // The handle stays in the table, naming a closed writer.
  co_return co_await with_locked(t->writers, handle, [](ArchiveWriter& w) {
    if (auto f = w.finish(); !f) return archive(f.error()).reply();
    return Reply::null();
  });
}

using Body = asio::awaitable<Reply> (*)(std::shared_ptr<Tables>, Invocation);

asio::awaitable<Reply> with_tables(std::shared_ptr<State> state, Invocation inv, Body body) {
  std::shared_ptr<Tables> tables(state, state->tables.get());
  if (!state->tables) co_return Reply::error("the zip service is not set up");
  co_return co_await body(std::move(tables), std::move(inv));
}

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  const std::pair<const char*, Body> commands[] = {
      {"read", &read},   {"zip_len", &zip_len}, {"zip_file_by_index", &zip_file_by_index},
      {"extract_file", &extract_file}, {"close", &close}, {"write", &write},
      {"add_file", &add_file}, {"finish", &finish},
  };
  for (const auto& [name, body] : commands)
    table->task(name, [state, body = body](Invocation inv) { return with_tables(state, std::move(inv), body); });
  return Plugin{.name = "zip",
                .page_script = std::nullopt,
                .command_handler = CommandTable::handler(table),
                .setup =
                    [state](AppHandle&, const Json&) -> Result<void> {
                      state->tables = std::make_unique<Tables>();
                      return {};
                    },
                .event_hook = nullptr};
}

}  // namespace lw::zip
