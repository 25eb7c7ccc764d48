/*
 * Maps each BaseDirectory value to the user's XDG folder as GLib reports it, treating a null or
 * empty answer as no folder. The program's own folders fall to the default case. executable_path
 * reads /proc/self/exe and canonicalizes the result with realpath.
 */
#include "lw/platform/folders.hpp"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace lw::platform {

namespace {
std::optional<std::string> text(const char* s) {
  // An empty string counts as absent, so callers never get "" as a folder.
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

// A user directory that GLib cannot report comes back null, which becomes nothing here.
std::optional<std::string> user_dir(GUserDirectory d) { return text(g_get_user_special_dir(d)); }
}  // namespace

std::optional<std::string> known_folder(BaseDirectory folder) {
  switch (folder) {
    case BaseDirectory::Audio: return user_dir(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::Cache: return text(g_get_user_cache_dir());
    case BaseDirectory::Config: return text(g_get_user_config_dir());
    case BaseDirectory::Data: return text(g_get_user_data_dir());
    // XDG has one data home; it serves as both the roaming and the local folder.
    case BaseDirectory::LocalData: return text(g_get_user_data_dir());
    case BaseDirectory::Document: return user_dir(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::Download: return user_dir(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::Picture: return user_dir(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::Public: return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::Video: return user_dir(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::Temp: return text(g_get_tmp_dir());
    case BaseDirectory::Desktop: return user_dir(G_USER_DIRECTORY_DESKTOP);
    // Font is derived from the data home and fails when that does; a data home of
    // /home/u/.local/share gives /home/u/.local/share/fonts.
    case BaseDirectory::Font: {
      auto data = known_folder(BaseDirectory::Data);
      if (!data) return std::nullopt;
      return *data + "/fonts";
    }
    case BaseDirectory::Home: return text(g_get_home_dir());
    // Taken straight from the environment, with no fallback, so an unset variable gives nothing.
    case BaseDirectory::Runtime: return text(g_getenv("XDG_RUNTIME_DIR"));
    case BaseDirectory::Template: return user_dir(G_USER_DIRECTORY_TEMPLATES);
    // The program's own folders are the resolver's.
    default: return std::nullopt;
  }
}

std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  // readlink does not terminate its output, so one byte is held back for the NUL written after it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  char resolved[PATH_MAX];
  // Fails, giving nothing, when the path no longer resolves to an existing file.
  if (realpath(buf, resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace lw::platform
