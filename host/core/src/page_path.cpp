/*
 * Turns a page path text into a full path. A text starting with '/' is kept as it is. Anything
 * else is joined onto a base folder, or onto the current directory when no base is given.
 * page_name also refuses any ".." component.
 */
#include "lw/page_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lw/fd.hpp"

namespace lw {

Result<void> refuse_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') == std::string_view::npos) return {};
  std::string message(kNulRefusal);
  if (!what.empty()) message.append(" in ").append(what);
  return Error{std::move(message), ErrorKind::Argument};
}

bool has_parent_component(std::string_view path) {
  while (!path.empty()) {
    size_t cut = path.find('/');
    // Only a whole component counts: "a..b" passes, while "../x" and "x/.." are refused.
    if (path.substr(0, cut) == "..") return true;
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return false;
}

Result<std::string> page_path(std::string_view text, std::optional<std::string> base) {
  if (auto nul = refuse_nul(text); !nul) return std::move(nul).error();
  // An absolute text skips the base, so page_name's folder does not bound it.
  if (!text.empty() && text.front() == '/') return std::string(text);
  if (!base) {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return errno_error("", errno);
    base = cwd;
    std::free(cwd);
  }
  std::string out = std::move(*base);
  if (text.empty()) return out;
  // For example, the base "/srv" and the text "a.html" give "/srv/a.html".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(text);
  return out;
}

Result<std::string> page_name(std::string_view name, const std::string& folder) {
  if (auto nul = refuse_nul(name); !nul) return std::move(nul).error();
  if (has_parent_component(name)) return Error{std::string(kParentRefusal), ErrorKind::Argument};
  return page_path(name, folder);
}

}  // namespace lw
