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
#include "locked.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/async/object_pool.hpp"
#include "lw/base_directory.hpp"
#include "lw/fd.hpp"
#include "lw/page_path.hpp"

namespace lw::zip {

namespace {

// Extraction decodes into and writes from one buffer of this size, so an
// entry is never held whole; in small pieces the copy would spend its time
// in the kernel, once per write.
constexpr size_t kExtractBuffer = size_t{1} << 20;

// The service's own texts; the archive's and the system's errors pass on
// as they are.
Error output_exists(const std::string& path) {
  return Error{"cannot extract to '" + path + "', the file already exists", ErrorKind::Exists};
}
Error input_missing(const std::string& path) { return Error{"'" + path + "' does not exist", ErrorKind::NotFound}; }
Error invalid_method(const std::string& method) {
  return Error{"invalid compression method requested: '" + method + "'", ErrorKind::Argument};
}

using Reader = Guarded<std::unique_ptr<ArchiveReader>>;
using Writer = Guarded<ArchiveWriter>;

struct Tables {
  ObjectPool<Reader> readers;
  ObjectPool<Writer> writers;
};

// A text beginning with "/" is the path; any other is taken in the
// application-data folder. Callers refuse a NUL among the arguments first.
Result<std::string> resolve(const AppHandle& app, const std::string& text) {
  std::optional<std::string> folder;
  if (text.empty() || text.front() != '/') {
    auto data = app.resolve_directory(BaseDirectory::AppData);
    if (!data) return data.error();
    folder = std::move(*data);
  }
  return page_path(text, std::move(folder));
}

// The checks before a target is written: it must not exist unless
// overwrite is set, and its folder must exist and not be read-only.
Result<std::string> check_target(const AppHandle& app, const std::string& text, bool overwrite) {
  auto resolved = resolve(app, text);
  if (!resolved) return resolved;
  struct stat st;
  // lstat: a symbolic link is there even when it leads nowhere.
  if (!overwrite && ::lstat(resolved->c_str(), &st) == 0) return output_exists(text);
  const std::filesystem::path target(*resolved);
  // "/" or a name ending in "/": nothing to create a file as.
  if (!target.has_filename()) return not_writable(*resolved);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  if (auto w = writable_folder(folder); !w) return std::move(w).error();
  return resolved;
}

// Reads `targetFile` and `overwrite` (after the command's earlier
// arguments) and runs the target check: the path to write, or the refusal.
std::variant<std::string, Reply> checked_target(ArgReader& r, const Invocation& inv) {
  auto text = r.get<std::string>("targetFile");
  auto overwrite = r.get<bool>("overwrite");
  r.require("targetFile", refuse_nul(text));
  if (r.failed()) return r.reply();
  auto target = check_target(inv.app(), text, overwrite);
  if (!target) return Reply::error(target.error());
  return std::move(*target);
}

// Opens the target for writing, emptied or created. A symbolic link in its
// place is replaced by the new file, never written through.
Result<UniqueFd> open_target(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd && errno == ELOOP) {
    if (::unlink(path.c_str()) != 0) return errno_error("", errno);
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  }
  if (!fd) return errno_error("", errno);
  return fd;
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
  r.require("filePath", refuse_nul(file_path));
  if (r.failed()) co_return r.reply();
  auto path = resolve(inv.app(), file_path);
  if (!path) co_return Reply::error(path.error());
  auto reader = ArchiveReader::open(*path);
  if (!reader) co_return Reply::error(reader.error());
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
    if (!e) return Reply::error(e.error());
    return Reply::value(file_info(**e));
  });
}

// The bytes the target may take on its file system: those free there and
// those it holds now, which rewriting it gives back.
Result<uint64_t> room_for(const std::string& target) {
  std::string folder = std::filesystem::path(target).parent_path().string();
  if (folder.empty()) folder = ".";
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) return errno_error("", errno);
  uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) room += static_cast<uint64_t>(st.st_blocks) * 512;
  return room;
}

// Copies the entry into the target. An entry that cannot fit is refused
// before anything is written; any failure after the target was opened
// removes it, since a partial file is of no use and only takes space.
Result<void> extract(const ArchiveReader& a, size_t index, const std::string& target) {
  auto entry = a.open_entry(index);
  if (!entry) return std::move(entry).error();
  auto room = room_for(target);
  if (!room) return std::move(room).error();
  if (const uint64_t size = (*entry)->declared_size(); size > *room)
    return Error{"not enough space to extract " + std::to_string(size) + " bytes to '" + target + "' (" +
                     std::to_string(*room) + " bytes free)",
                 ErrorKind::Io};
  auto fd = open_target(target);
  if (!fd) return std::move(fd).error();
  auto discard = [&](Error e) -> Result<void> {
    fd->reset();
    ::unlink(target.c_str());
    return e;
  };
  const auto buf = std::make_unique_for_overwrite<char[]>(kExtractBuffer);
  for (bool end = false; !end;) {
    // A decoder hands over what one input piece gives; the buffer is
    // filled from several before it is written.
    size_t have = 0;
    while (have < kExtractBuffer) {
      auto n = (*entry)->read(reinterpret_cast<uint8_t*>(buf.get() + have), kExtractBuffer - have);
      if (!n) return discard(std::move(n).error());
      if (*n == 0) {
        end = true;
        break;
      }
      have += *n;
    }
    if (auto w = write_all(fd->get(), std::string_view(buf.get(), have)); !w) return discard(std::move(w).error());
  }
  if (::close(fd->release()) != 0) return discard(errno_error("", errno));
  return {};
}

asio::awaitable<Reply> extract_file(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("readerHandle");
  auto index = r.get<uint64_t>("fileIndex");
  auto target = checked_target(r, inv);
  if (auto* refused = std::get_if<Reply>(&target)) co_return std::move(*refused);
  co_return co_await with_locked(t->readers, handle, [&](std::unique_ptr<ArchiveReader>& a) {
    if (auto done = extract(*a, index, std::get<std::string>(target)); !done) return Reply::error(done.error());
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
  if (!fd) co_return Reply::error(fd.error());
  const Handle h = co_await t->writers.put(std::make_shared<Writer>(std::move(*fd)));
  co_return Reply::value(h);
}

Result<void> add(ArchiveWriter& w, const std::string& source, const std::string& name,
                 const std::optional<std::string>& method_text, std::optional<int32_t> level) {
  // Refused before the entry starts, so that no entry is left half made.
  auto src = open_regular(source);
  if (!src) return std::move(src).error();
  if (!ArchiveWriter::fits(src->size)) return ArchiveWriter::large_file();

  ArchiveWriter::Options o;
  ArchiveWriter::set_dos_time(o, static_cast<int64_t>(std::time(nullptr)));
  o.level = level;
  if (method_text) {
    auto m = parse_method(*method_text);
    if (!m) return invalid_method(*method_text);
    o.method = *m;
  }
  if (auto s = w.start_entry(name, o); !s) return s;
  // A failed copy drops its entry: finish must not seal a part of a file.
  auto drop = [&](Error e) -> Result<void> {
    (void)w.drop_entry();
    return e;
  };
  // Up to its size at open: a file that grows meanwhile still fits.
  auto copied = read_up_to(src->fd.get(), src->size, [&w](std::string_view b) {
    return w.write(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  });
  if (!copied) return drop(std::move(copied).error());
  return {};
}

asio::awaitable<Reply> add_file(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("writerHandle");
  auto source_text = r.get<std::string>("targetFile");
  auto name = r.get<std::string>("inZipPath");
  auto method = r.get<std::optional<std::string>>("compressionMethod");
  auto level = r.get<std::optional<int32_t>>("compressionLevel");
  r.require("targetFile", refuse_nul(source_text));
  if (r.failed()) co_return r.reply();
  auto source = resolve(inv.app(), source_text);
  if (!source) co_return Reply::error(source.error());
  struct stat st;
  if (::stat(source->c_str(), &st) != 0) co_return Reply::error(input_missing(source_text));
  co_return co_await with_locked(t->writers, handle, [&](ArchiveWriter& w) {
    if (auto added = add(w, *source, name, method, level); !added) return Reply::error(added.error());
    return Reply::null();
  });
}

asio::awaitable<Reply> finish(std::shared_ptr<Tables> t, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<uint64_t>("writerHandle");
  if (r.failed()) co_return r.reply();
  // The handle stays in the table, naming a closed writer.
  co_return co_await with_locked(t->writers, handle, [](ArchiveWriter& w) {
    if (auto f = w.finish(); !f) return Reply::error(f.error());
    return Reply::null();
  });
}

}  // namespace

Plugin plugin() {
  return task_plugin<Tables>("zip", {{"read", &read},
                                     {"zip_len", &zip_len},
                                     {"zip_file_by_index", &zip_file_by_index},
                                     {"extract_file", &extract_file},
                                     {"close", &close},
                                     {"write", &write},
                                     {"add_file", &add_file},
                                     {"finish", &finish}});
}

}  // namespace lw::zip
