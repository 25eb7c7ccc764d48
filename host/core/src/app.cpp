/*
 * Runs the application core that every host drives. setup() parses the configured version, adds
 * the path and event services after the registered ones, and runs each service's set-up in turn.
 * dispatch() checks that a request comes from the configured origin, parses a "plugin:" command
 * name into a service and a command, and hands an Invocation to that service's handler. Page
 * listeners (added through the event service's "listen") and native listeners (from listen_native)
 * live in two maps guarded by events_mutex_ and share one id counter. emit and emit_from deliver
 * to them on the main thread, or at once when there is no host.
 */
#include "lw/app.hpp"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/json_text.hpp"
#include "lw/runtime.hpp"

namespace lw {

namespace {

// Every command name must begin with this, and dispatch removes each occurrence of it from the
// name, not only the first.
constexpr std::string_view kPrefix = "plugin:";

// Letters and digits of any script, and "-", "/", ":", "_".
bool valid_event_name(std::string_view s) {
  // Walks the text one character at a time. An empty name holds no character, so it passes.
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib answers (gunichar)-1 for an invalid sequence and (gunichar)-2 for one cut short at the
    // end of the text; both refuse the name.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (c != '-' && c != '/' && c != ':' && c != '_') {
      switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER: break;
        default: return false;
      }
    }
    p = g_utf8_next_char(p);
  }
  return true;
}

constexpr const char* kEventNameReason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
constexpr const char* kWindowLabelReason =
    "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Reads `event` and `windowLabel`, refusing names that break the rule.
struct EventArgs {
  std::string event;
  std::optional<std::string> window_label;
};

// Each name check runs only when the reader has not already failed, so it never checks a value
// that was not read. With with_label false, "windowLabel" is not read at all.
EventArgs read_event_args(ArgReader& r, bool with_label) {
  EventArgs a;
  a.event = r.get<std::string>("event");
  if (!r.failed() && !valid_event_name(a.event)) r.fail("event", kEventNameReason);
  if (!with_label) return a;
  a.window_label = r.get<std::optional<std::string>>("windowLabel");
  if (!r.failed() && a.window_label && !valid_event_name(*a.window_label)) r.fail("windowLabel", kWindowLabelReason);
  return a;
}

}  // namespace

App::App(Config config, std::vector<std::string> process_args, KnownFolderLookup folders,
         std::optional<std::string> executable)
    : config_(std::move(config)),
      args_(std::move(process_args)),
      folders_(std::move(folders)),
      executable_(std::move(executable)) {}

App::~App() = default;

void App::register_plugin(Plugin plugin) {
  // Drops any earlier service of the same name, so names stay unique and the newest registration
  // wins.
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
}

Result<void> App::setup() {
  // An unparsable version stops setup before any core service is added or any set-up runs.
  auto version = parse_semver(config_.version);
  if (!version) return std::move(version).error();
  version_ = std::move(*version);
  // The core services come after the registered ones, so a registered
  // service of the same name is never shadowed by them.
  register_plugin(path_plugin());
  register_plugin(event_plugin());
  // Made once the loop runs, while the browser's page process starts up: the
  // page's first task then finds the workers made.
  post_main([] { (void)runtime::pool(); });
  // By index: a set-up may not register plugins, but must not break the loop
  // if it does.
  for (size_t i = 0; i < plugins_.size(); ++i) {
    if (!plugins_[i].setup) continue;
    // Copied, not referenced: a set-up that registers a service can reallocate plugins_.
    const std::string name = plugins_[i].name;
    auto entry = config_.plugins.find(name);
    // A service with no entry in the configuration's plugins map gets a null Json.
    const Json config = entry == config_.plugins.end() ? Json() : *entry;
    // A throwing set-up becomes an Error. The first failing set-up ends setup(), and its message
    // is prefixed with the service's name, as "name: message".
    auto done = [&]() -> Result<void> {
      try {
        return plugins_[i].setup(*this, config);
      } catch (const std::exception& e) {
        return Error{e.what()};
      }
    }();
    if (!done) return Error{name + ": " + done.error().message};
  }
  return {};
}

void App::dispatch(Request req) {
  // The URL must begin with the origin followed by "/". A URL that merely continues the origin's
  // text with something other than "/" fails this test.
  if (req.url.rfind(config_.origin + "/", 0) != 0) {
    req.responder(Reply::error("window `" + req.window_label + "` at `" + req.url +
                               "` may not invoke commands: only pages served from " + config_.origin + " may"));
    return;
  }
  if (req.command.rfind(kPrefix, 0) != 0) {
    req.responder(Reply::error("Command " + req.command + " not found"));
    return;
  }
  std::string rest;
  rest.reserve(req.command.size());
  // Removes every "plugin:" wherever it occurs: "plugin:fs|read" gives "fs|read", and
  // "plugin:a:plugin:b" gives "a:b".
  for (size_t at = 0; at < req.command.size();) {
    size_t next = req.command.find(kPrefix, at);
    if (next == std::string::npos) next = req.command.size();
    rest.append(req.command, at, next - at);
    at = next == req.command.size() ? next : next + kPrefix.size();
  }
  // The service is the text before the first '|', and the command is the text up to the next '|'.
  // "fs|read|x" gives service "fs" and command "read". With no '|', the command is empty.
  size_t bar = rest.find('|');
  std::string service = rest.substr(0, bar);
  std::string command;
  if (bar != std::string::npos) {
    size_t second = rest.find('|', bar + 1);
    command = rest.substr(bar + 1, second == std::string::npos ? std::string::npos : second - bar - 1);
  }

  auto plugin = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.name == service; });
  if (plugin == plugins_.end() || !plugin->command_handler) {
    req.responder(Reply::error("plugin " + service + " not found"));
    return;
  }

  auto args = req.args;
  // An absent or null arguments value becomes an empty object, so Invocation::args() always has
  // something to dereference.
  if (!args || args->is_null()) args = std::make_shared<const Json>(Json::object());
  Invocation inv(command, std::move(args), std::move(req.responder), this, req.window_label);
  // Starts true, so a handler that throws answers with its error alone and not also with "not
  // found".
  bool handled = true;
  try {
    handled = plugin->command_handler(inv);
  } catch (const std::exception& e) {
    // An inline command that throws still answers, and the loop goes on.
    inv.respond(Reply::error(std::string("internal error: ") + e.what()));
  }
  // The reply goes through Invocation's once-only responder, so it is dropped if the handler
  // already answered before returning false.
  if (!handled) inv.respond(Reply::error("Command " + command + " not found"));
}

// Host scripts come first, then each service's page script in registration order, each followed by
// a newline.
std::string App::page_scripts() const {
  std::string out;
  for (const auto& s : host_scripts_) {
    out += s;
    out += '\n';
  }
  for (const auto& p : plugins_) {
    if (!p.page_script) continue;
    out += *p.page_script;
    out += '\n';
  }
  return out;
}

void App::deliver_event(const AppEvent& event) {
  // Indexed rather than iterated; each service with a hook sees the event, in registration order.
  for (size_t i = 0; i < plugins_.size(); ++i) {
    if (plugins_[i].event_hook) plugins_[i].event_hook(*this, event);
  }
}

// Removes every page listener that the window registered, and drops an event name whose list
// becomes empty.
void App::page_unloaded(const std::string& window_label) {
  std::lock_guard lock(events_mutex_);
  for (auto it = page_listeners_.begin(); it != page_listeners_.end();) {
    std::erase_if(it->second, [&](const PageListener& l) { return l.window_label == window_label; });
    it = it->second.empty() ? page_listeners_.erase(it) : std::next(it);
  }
}

Result<std::string> App::resolve_directory(BaseDirectory dir) const {
  return resolve_base_directory(dir, config_.identifier, folders_, executable_);
}

void App::post_main(std::function<void()> fn) {
  // Without a host (native tests) there is no loop to post to.
  if (host_ == nullptr) {
    fn();
    return;
  }
  host_->post_main(std::move(fn));
}

void App::emit(const std::string& event, const Json& payload) { emit_from(std::nullopt, std::nullopt, event, payload); }

uint32_t App::listen_native(const std::string& event, std::function<void(const std::string&)> fn) {
  std::lock_guard lock(events_mutex_);
  // Native and page listeners draw ids from the same counter, so an id is never shared by the two
  // kinds.
  uint32_t id = next_event_id_++;
  native_listeners_[event].push_back(NativeListener{id, std::move(fn)});
  return id;
}

void App::unlisten_native(const std::string& event, uint32_t id) {
  std::lock_guard lock(events_mutex_);
  auto it = native_listeners_.find(event);
  if (it == native_listeners_.end()) return;
  std::erase_if(it->second, [&](const NativeListener& l) { return l.id == id; });
  // The event name goes once its last listener does, so the map holds no empty lists.
  if (it->second.empty()) native_listeners_.erase(it);
}

void App::send_channel(const std::string& window_label, uint32_t channel, const Json& message) {
  // A channel message reaches the page callback the channel names.
  auto deliver = [this, window_label, channel, text = json_text(message)] {
    if (host_ != nullptr) host_->deliver_event(window_label, channel, text);
  };
  // Delivered at once on the main thread or when there is no host. From any other thread it is
  // queued behind the work already posted.
  if (on_main_thread() || host_ == nullptr) {
    deliver();
  } else {
    post_main(std::move(deliver));
  }
}

void App::emit_from(const std::optional<std::string>& source_window, const std::optional<std::string>& target_window,
                    const std::string& event, const Json& payload) {
  // Off the main thread, the names and the payload are copied into the posted closure, because the
  // caller's references may not outlive the call.
  if (on_main_thread() || host_ == nullptr) {
    deliver_now(source_window, target_window, event, payload);
    return;
  }
  post_main([this, source_window, target_window, event, payload] {
    deliver_now(source_window, target_window, event, payload);
  });
}

void App::deliver_now(const std::optional<std::string>& source_window, const std::optional<std::string>& target_window,
                      const std::string& event, const Json& payload) {
  // Copies taken under the lock, called without it: a listener may listen or
  // unlisten from its callback.
  std::vector<PageListener> pages;
  std::vector<std::function<void(const std::string&)>> natives;
  {
    std::lock_guard lock(events_mutex_);
    if (auto it = page_listeners_.find(event); it != page_listeners_.end()) {
      // Newest first.
      for (auto l = it->second.rbegin(); l != it->second.rend(); ++l) {
        // Without a target: every listener of the name. With one: that
        // window's listeners that name it or no window.
        bool reaches = !target_window || (l->window_label == *target_window &&
                                          (!l->filter_window || *l->filter_window == *target_window));
        if (reaches) pages.push_back(*l);
      }
    }
    if (!target_window) {
      if (auto it = native_listeners_.find(event); it != native_listeners_.end()) {
        for (auto l = it->second.rbegin(); l != it->second.rend(); ++l) natives.push_back(l->fn);
      }
    }
  }
  // With no listener, the payload is never serialised.
  if (pages.empty() && natives.empty()) return;

  const std::string payload_text = json_text(payload);
  if (!pages.empty() && host_ != nullptr) {
    // {event, windowLabel, payload, id}, the payload spliced in as text.
    std::string head = "{\"event\":" + json_text(event) +
                       ",\"windowLabel\":" + (source_window ? json_text(*source_window) : std::string("null")) +
                       ",\"payload\":" + payload_text + ",\"id\":";
    for (const auto& l : pages) host_->deliver_event(l.window_label, l.handler, head + std::to_string(l.id) + "}");
  }
  // Native listeners receive only the payload text, after the page deliveries. A targeted emit
  // skips them entirely (see the check on target_window above).
  for (const auto& fn : natives) fn(payload_text);
}

Plugin App::event_plugin() {
  auto table = std::make_shared<CommandTable>();
  // "handler" is the page's callback number that deliveries name. The listener records the calling
  // window and the optional "windowLabel" as its filter.
  table->on("listen", [this](const Invocation& inv) {
    ArgReader r(inv);
    auto a = read_event_args(r, true);
    auto handler = r.get<uint32_t>("handler");
    if (r.failed()) return r.reply();
    std::lock_guard lock(events_mutex_);
    uint32_t id = next_event_id_++;
    page_listeners_[a.event].push_back(PageListener{id, inv.window_label(), a.window_label, handler});
    return Reply::value(id);
  });
  table->on("unlisten", [this](const Invocation& inv) {
    ArgReader r(inv);
    auto a = read_event_args(r, false);
    // Only a listener of the calling window with this id is removed. An unknown id or event name
    // still answers null.
    auto id = r.get<uint64_t>("eventId");
    if (r.failed()) return r.reply();
    std::lock_guard lock(events_mutex_);
    if (auto it = page_listeners_.find(a.event); it != page_listeners_.end()) {
      std::erase_if(it->second,
                    [&](const PageListener& l) { return l.id == id && l.window_label == inv.window_label(); });
      if (it->second.empty()) page_listeners_.erase(it);
    }
    return Reply::null();
  });
  table->on("emit", [this](const Invocation& inv) {
    ArgReader r(inv);
    auto a = read_event_args(r, true);
    auto payload = r.get<std::optional<Json>>("payload");
    if (r.failed()) return r.reply();
    // The calling window becomes the event's source, the optional "windowLabel" its target, and an
    // absent payload is sent as null.
    emit_from(inv.window_label(), a.window_label, a.event, payload.value_or(Json()));
    return Reply::null();
  });
  return Plugin{.name = "event", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw
