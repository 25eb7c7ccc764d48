#include "lw/platform/folders.hpp"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace lw::platform {

namespace {
std::optional<std::string> text(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

std::optional<std::string> user_dir(GUserDirectory d) { return text(g_get_user_special_dir(d)); }
}  // namespace

std::optional<std::string> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Audio: return user_dir(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Cache: return text(g_get_user_cache_dir());
    case KnownFolder::Config: return text(g_get_user_config_dir());
    case KnownFolder::Data: return text(g_get_user_data_dir());
    // XDG has one data home; it serves as both the roaming and the local folder.
    case KnownFolder::LocalData: return text(g_get_user_data_dir());
    case KnownFolder::Document: return user_dir(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Download: return user_dir(G_USER_DIRECTORY_DOWNLOAD);
    case KnownFolder::Picture: return user_dir(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Public: return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Video: return user_dir(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::Temp: return text(g_get_tmp_dir());
    case KnownFolder::Desktop: return user_dir(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Font: {
      auto data = known_folder(KnownFolder::Data);
      if (!data) return std::nullopt;
      return *data + "/fonts";
    }
    case KnownFolder::Home: return text(g_get_home_dir());
    case KnownFolder::Runtime: return text(g_getenv("XDG_RUNTIME_DIR"));
    case KnownFolder::Template: return user_dir(G_USER_DIRECTORY_TEMPLATES);
  }
  return std::nullopt;
}

std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  char resolved[PATH_MAX];
  if (realpath(buf, resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace lw::platform
