// The scope of paths the file-system service may touch: allowed and forbidden
// glob patterns, forbidden winning. Built at set-up from the configuration;
// it only grows (files and folders dropped on a window join it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "glob.hpp"
#include "lw/paths.hpp"
#include "lw/result.hpp"

namespace lw::fs {

struct ScopeEvent {
  enum class Kind { PathAllowed, PathForbidden };
  Kind kind;
  std::string path;
};

class Scope {
 public:
  using Resolver = std::function<Result<std::string>(BaseDirectory)>;

  // Adds configured patterns: a leading base-directory variable ("$APPDATA")
  // is replaced by its folder (an entry whose folder is unknown is skipped)
  // and later ".." components are dropped.
  Result<void> add_configured(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                              const Resolver& resolve);

  bool is_allowed(std::string_view path) const { return admitted(path).has_value(); }

  // The physical path the scope admitted (links resolved, so a link's target
  // decides), for the caller to act on without following links; nothing when
  // refused. A path whose metadata cannot be read is matched as written.
  std::optional<std::string> admitted(std::string_view path) const;
  // The same for acting on the entry itself (unlink, rename): its folder's
  // physical path and its own name unresolved.
  std::optional<std::string> admitted_entry(std::string_view path) const;

  // Admits one file, or a folder's entries (everything below it when
  // recursive). The path is matched literally.
  Result<void> allow_file(std::string_view path);
  Result<void> allow_directory(std::string_view path, bool recursive);

  // Change listeners; each addition is announced as PathAllowed.
  std::string listen(std::function<void(const ScopeEvent&)> fn);
  void unlisten(const std::string& id);

  std::vector<std::string> allowed_patterns() const { return texts(allowed_); }
  std::vector<std::string> forbidden_patterns() const { return texts(forbidden_); }

 private:
  struct Guarded {
    mutable std::mutex mutex;
    std::map<std::string, Glob> patterns;
  };
  using Rule = std::function<std::string(const std::string&)>;

  static Result<void> add_pair(Guarded& set, std::string_view path, bool literal, const Rule& rule);
  static bool any_match(const Guarded& set, const std::string& path);
  std::optional<std::string> match(std::string_view path, const Result<std::string>& phys) const;
  static std::vector<std::string> texts(const Guarded& set);
  Result<void> allow_literal(std::string_view path, const Rule& rule);

  Guarded allowed_;
  Guarded forbidden_;
  std::mutex listeners_mutex_;
  std::map<std::string, std::function<void(const ScopeEvent&)>> listeners_;
};

}  // namespace lw::fs
