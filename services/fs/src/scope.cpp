#include "scope.hpp"

#include <glib.h>

#include "fs_paths.hpp"
#include "lw/page_path.hpp"

namespace lw::fs {

namespace {

Error glob_error(const Error& e) { return Error{"invalid glob pattern: " + e.message}; }

// The entry with a leading variable replaced and later ".." dropped; nothing
// when the variable's folder is unknown here.
std::optional<std::string> expand(const std::string& entry, const Scope::Resolver& resolve) {
  std::string out;
  std::string_view rest = entry;
  if (!rest.empty() && rest.front() == '/') {
    out = "/";
    rest.remove_prefix(1);
  } else {
    std::string_view first = rest.substr(0, rest.find('/'));
    rest.remove_prefix(first.size());
    out = std::string(first);
    for (uint64_t n = 1; auto dir = base_directory_from_number(n); ++n) {
      if (first != base_directory_variable(*dir)) continue;
      auto folder = resolve(*dir);
      if (!folder) return std::nullopt;
      out = std::move(*folder);
      break;
    }
  }
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    std::string_view comp = rest.substr(0, rest.find('/'));
    rest.remove_prefix(comp.size());
    if (comp == "..") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(comp);
  }
  return out;
}

}  // namespace

Result<void> Scope::add_pair(Guarded& set, std::string_view path, bool literal, const Rule& rule) {
  const std::string norm = normalise(path);
  auto first = Glob::parse(rule(norm));
  if (!first) return glob_error(first.error());
  // The second pattern names the same place in the physical form that
  // checked paths take (links resolved). Windows marks its canonical form
  // with a "\\?\" prefix; Linux has none, and a path that cannot be
  // resolved keeps its text.
  auto phys = physical_path(norm, !literal);
  auto second = Glob::parse(rule(phys ? normalise(*phys) : norm));
  if (!second) return glob_error(second.error());
  std::lock_guard lock(set.mutex);
  set.patterns.emplace(first->text(), std::move(*first));
  set.patterns.emplace(second->text(), std::move(*second));
  return {};
}

Result<void> Scope::add_configured(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                   const Resolver& resolve) {
  auto same = [](const std::string& s) { return s; };
  for (auto* list : {&allow, &deny}) {
    Guarded& set = list == &allow ? allowed_ : forbidden_;
    for (const auto& entry : *list) {
      auto expanded = expand(entry, resolve);
      if (!expanded) continue;
      if (auto r = add_pair(set, *expanded, false, same); !r) return r;
    }
  }
  return {};
}

bool Scope::any_match(const Guarded& set, const std::string& path) {
  std::lock_guard lock(set.mutex);
  for (const auto& [text, glob] : set.patterns) {
    if (glob.matches(path)) return true;
  }
  return false;
}

std::optional<std::string> Scope::match(std::string_view path, const Result<std::string>& phys) const {
  std::string norm;
  if (phys) {
    norm = normalise(*phys);
  } else {
    // Unreadable (a link loop, a name too long): judged as written; acting
    // on it follows no link, so the text is what is reached.
    auto written = absolute_path(path);
    if (!written || has_parent_component(*written)) return std::nullopt;
    norm = std::move(*written);
  }
  if (any_match(forbidden_, norm)) return std::nullopt;
  if (!any_match(allowed_, norm)) return std::nullopt;
  return norm;
}

std::optional<std::string> Scope::admitted(std::string_view path) const {
  // A path not there yet is checked by the physical form of its existing
  // part, so a link inside an allowed folder cannot lead a write outside it.
  return match(path, physical_path(path));
}

std::optional<std::string> Scope::admitted_entry(std::string_view path) const {
  auto written = absolute_path(path);
  if (!written) return std::nullopt;
  const size_t cut = written->rfind('/');
  const std::string name = written->substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return admitted(path);
  auto folder = physical_path(written->substr(0, cut == 0 ? 1 : cut));
  if (!folder) return match(path, folder);
  return match(path, Result<std::string>(normalise(*folder + "/" + name)));
}

Result<void> Scope::allow_literal(std::string_view path, const Rule& rule) {
  if (auto r = add_pair(allowed_, path, true, rule); !r) return r;
  ScopeEvent e{ScopeEvent::Kind::PathAllowed, std::string(path)};
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, fn] : listeners_) fn(e);
  return {};
}

Result<void> Scope::allow_file(std::string_view path) {
  return allow_literal(path, [](const std::string& p) { return Glob::escape(p); });
}

Result<void> Scope::allow_directory(std::string_view path, bool recursive) {
  return allow_literal(path, [recursive](const std::string& p) {
    std::string text = Glob::escape(p);
    if (!text.empty() && text.back() != '/') text.push_back('/');
    return text + (recursive ? "**" : "*");
  });
}

std::string Scope::listen(std::function<void(const ScopeEvent&)> fn) {
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(id, std::move(fn));
  return id;
}

void Scope::unlisten(const std::string& id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

std::vector<std::string> Scope::texts(const Guarded& set) {
  std::lock_guard lock(set.mutex);
  std::vector<std::string> out;
  for (const auto& [text, glob] : set.patterns) out.push_back(text);
  return out;
}

}  // namespace lw::fs
