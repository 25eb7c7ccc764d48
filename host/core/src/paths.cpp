/*
 * Resolves named base directories to folders, joins path texts, and offers both as the path
 * plugin's commands. kNames is read at the enum's number minus one, so the names here must follow
 * the enum's order starting at 1. An app folder is the system folder from the lookup with the
 * identifier appended. The resource folder is the executable's parent folder. join_paths
 * normalises the text alone and never reads the file system.
 */
#include "lw/paths.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "lw/app.hpp"
#include "lw/commands.hpp"

namespace lw {

namespace {

// One name for each accepted number from 1 to 23; base_directory_from_number refuses anything
// outside that range.
constexpr std::array<std::string_view, 23> kNames = {
    "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
    "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template",
};

// A missing base stays missing. Otherwise each part is added after a '/', so "/home/u" with
// {".local", "bin"} gives "/home/u/.local/bin".
std::optional<std::string> under(std::optional<std::string> base, std::initializer_list<std::string_view> parts) {
  if (!base) return std::nullopt;
  for (auto p : parts) base->append("/").append(p);
  return base;
}

// XDG has no variable of its own for user programs; $XDG_BIN_HOME is the
// common extension and ~/.local/bin the folder the base-directory layout
// names for them.
std::optional<std::string> user_bin_folder(const KnownFolderLookup& known) {
  const char* bin = std::getenv("XDG_BIN_HOME");
  // A relative or empty value is ignored, and the folder falls back to one under the home folder.
  if (bin != nullptr && bin[0] == '/') return std::string(bin);
  return under(known(BaseDirectory::Home), {".local", "bin"});
}

std::optional<std::string> folder(BaseDirectory dir, const std::string& id, const KnownFolderLookup& known,
                                  const std::optional<std::string>& exe) {
  using B = BaseDirectory;
  switch (dir) {
    case B::Resource: {
      // Without an executable path there is no resource folder, and resolve_base_directory answers
      // "unknown path".
      if (!exe) return std::nullopt;
      return std::filesystem::path(*exe).parent_path().string();
    }
    case B::AppConfig: return under(known(B::Config), {id});
    case B::AppData: return under(known(B::Data), {id});
    case B::AppLocalData: return under(known(B::LocalData), {id});
    case B::AppCache: return under(known(B::Cache), {id});
    case B::AppLog: return under(known(B::LocalData), {id, "logs"});
    case B::Executable: return user_bin_folder(known);
    // The others are the system's own folders.
    default: return known(dir);
  }
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_number(uint64_t n) {
  if (n < 1 || n > kNames.size()) return std::nullopt;
  return static_cast<BaseDirectory>(n);
}

std::string base_directory_variable(BaseDirectory dir) {
  // Named $EXE instead of the $EXECUTABLE that kNames would give.
  if (dir == BaseDirectory::Executable) return "$EXE";
  std::string v = "$";
  // For example, AppLocalData becomes "$APPLOCALDATA".
  for (char c : kNames[static_cast<size_t>(dir) - 1]) v.push_back(static_cast<char>(std::toupper(c)));
  return v;
}

Result<std::string> resolve_base_directory(BaseDirectory dir, const std::string& identifier,
                                           const KnownFolderLookup& known,
                                           const std::optional<std::string>& executable) {
  auto f = folder(dir, identifier, known, executable);
  if (!f) return Error{"unknown path"};
  return std::move(*f);
}

std::string join_paths(const std::vector<std::string>& parts) {
  // Linux has no drive or share prefixes and "/" is its only separator, so a
  // "\" is an ordinary character of a name here.
  std::string joined;
  size_t size = 0;
  // One extra byte per part leaves room for the '/' added below.
  for (const auto& p : parts) size += p.size() + 1;
  joined.reserve(size);
  for (const auto& p : parts) {
    joined += p;
    if (p.empty() || p.back() != '/') joined += '/';
  }

  const bool root = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    std::string_view comp = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // A ".." with nothing to drop is discarded, so "/.." gives "/" and a relative "../a" gives
      // "a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(comp);
  }

  // For example, {"/a/", "b", "../c"} joins to "/a/b/../c/", keeps "a" and "c", and gives "/a/c".
  std::string out = root ? "/" : "";
  out.reserve(joined.size());
  for (auto comp : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(comp);
  }
  // An empty relative result, as from no parts or {"."}, becomes ".".
  return out.empty() ? "." : out;
}

Plugin App::path_plugin() {
  auto table = std::make_shared<CommandTable>();
  table->on("resolve_directory", [](const Invocation& inv) {
    ArgReader r(inv);
    auto dir = r.get<BaseDirectory>("directory");
    auto path = r.get<std::optional<std::string>>("path");
    if (r.failed()) return r.reply();
    auto base = inv.app().resolve_directory(dir);
    if (!base) return Reply::error(base.error());
    // Without a path the base folder itself is the answer. Otherwise std::filesystem joins them,
    // so an absolute path replaces the base.
    if (!path) return Reply::value(*base);
    return Reply::value((std::filesystem::path(*base) / *path).string());
  });
  table->on("join", [](const Invocation& inv) {
    ArgReader r(inv);
    auto paths = r.get<std::vector<std::string>>("paths");
    if (r.failed()) return r.reply();
    return Reply::value(join_paths(paths));
  });
  return Plugin{.name = "path", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw
