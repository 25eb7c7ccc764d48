// The application core: the compiled configuration, the plugin list, the
// command dispatch, the event service and the path service. It knows nothing
// of windows; a host (the GTK shell or the headless test host) carries
// requests in and answers and events out through HostPort.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lw/json.hpp"
#include "lw/paths.hpp"
#include "lw/plugin.hpp"
#include "lw/result.hpp"
#include "lw/semver.hpp"

namespace lw {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1024;
  int height = 768;
  bool resizable = true;
  bool file_drop = true;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The origin the embedded files are served under, without a trailing "/".
  std::string origin;
  std::vector<WindowConfig> windows;
  // Service name to that service's JSON configuration.
  Json plugins = Json::object();
};

// One request from a page.
struct Request {
  std::string window_label;
  std::string url;  // address of the page that sent it
  std::string command;
  std::shared_ptr<const Json> args;  // null or an object
  Responder responder;               // called once, from any thread
};

// Implemented by whatever carries requests and events to pages.
class HostPort {
 public:
  virtual ~HostPort() = default;
  virtual void post_main(std::function<void()> fn) = 0;
  // Calls the page callback `handler` of the window with the event object.
  virtual void deliver_event(const std::string& window_label, uint32_t handler, const std::string& event_json) = 0;
};

class App : public AppHandle {
 public:
  // The base directories come from `folders` and the running program's path
  // `executable`, which the entry takes from the platform.
  App(Config config, std::vector<std::string> process_args, KnownFolderLookup folders,
      std::optional<std::string> executable = std::nullopt);
  ~App() override;

  const Config& config() const { return config_; }
  // The configuration's version, read by setup().
  const SemVer& version() const { return version_; }

  // Removes every plugin of the same name, then appends this one.
  void register_plugin(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }

  void set_host(HostPort* host) { host_ = host; }

  // Reads the configuration's version as a semantic version, registers the
  // core services (path, event) after the plugins, then runs each plugin's
  // setup in list order; the first failure stops the rest and is returned
  // as "<service>: <error text>".
  Result<void> setup();

  // Main thread. Answers through req.responder exactly once.
  void dispatch(Request req);

  // A script of the host's own, run in every page before the plugins' ones.
  void add_page_script(std::string script) { host_scripts_.push_back(std::move(script)); }
  // The host's page scripts, then those of every plugin in list order.
  std::string page_scripts() const;

  // Window and application events, delivered to every hook in list order.
  void deliver_event(const AppEvent& event);
  // A window's page was unloaded: its listeners go.
  void page_unloaded(const std::string& window_label);

  // AppHandle
  void post_main(std::function<void()> fn) override;
  void emit(const std::string& event, const Json& payload) override;
  uint32_t listen_native(const std::string& event, std::function<void(const std::string&)> fn) override;
  void unlisten_native(const std::string& event, uint32_t id) override;
  void send_channel(const std::string& window_label, uint32_t channel, const Json& message) override;
  const std::vector<std::string>& process_args() const override { return args_; }
  const std::string& identifier() const override { return config_.identifier; }
  Result<std::string> resolve_directory(BaseDirectory dir) const override;

  // Emits from a window's page (or from a service when window is empty).
  // A target window limits delivery to that window's page. Delivery happens
  // on the main thread; from another thread it is posted there.
  void emit_from(const std::optional<std::string>& source_window, const std::optional<std::string>& target_window,
                 const std::string& event, const Json& payload);

 private:
  struct PageListener {
    uint32_t id;
    std::string window_label;  // the page that listens
    std::optional<std::string> filter_window;
    uint32_t handler;
  };
  struct NativeListener {
    uint32_t id;
    std::function<void(const std::string&)> fn;
  };

  Plugin event_plugin();
  Plugin path_plugin();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void deliver_now(const std::optional<std::string>& source_window, const std::optional<std::string>& target_window,
                   const std::string& event, const Json& payload);

  Config config_;
  SemVer version_;
  std::vector<std::string> args_;
  KnownFolderLookup folders_;
  std::optional<std::string> executable_;
  std::vector<Plugin> plugins_;
  std::vector<std::string> host_scripts_;
  HostPort* host_ = nullptr;
  // The thread that built the app runs the main loop.
  std::thread::id main_thread_ = std::this_thread::get_id();

  std::mutex events_mutex_;
  uint32_t next_event_id_ = 1;
  std::map<std::string, std::vector<PageListener>> page_listeners_;
  std::map<std::string, std::vector<NativeListener>> native_listeners_;
};

}  // namespace lw
