// The contract every native service follows. The host knows services only
// through this: a name, an optional page script, a command handler, an
// optional set-up and an optional event hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lw/base_directory.hpp"
#include "lw/json.hpp"
#include "lw/json_text.hpp"
#include "lw/result.hpp"

namespace lw {

// The answer of one command: a JSON text on success, the error's display
// text on failure. Kept as text so a service can write large answers
// (database rows) without building a JSON tree first.
struct Reply {
  bool ok = true;
  std::string text = "null";
  // The text is UTF-8 with no raw line end, as a JSON writer makes it, so the
  // envelope takes it as it stands instead of checking it again.
  bool written = false;
  // The value is `text` as bytes: a transport that carries bytes takes them
  // as they stand, any other the JSON array of their values (json_bytes).
  bool bytes = false;

  // The JSON text of the value (of a successful answer); the second takes the text over.
  std::string value_text() const& { return bytes ? json_bytes(text) : text; }
  std::string value_text() && { return bytes ? json_bytes(text) : std::move(text); }

  static Reply value(const Json& v) { return Reply{true, json_text(v), true}; }
  // A service's own JSON text; the envelope mends what no JSON text holds.
  static Reply raw(std::string json_text) { return Reply{true, std::move(json_text)}; }
  // A text made by the JSON text writers (json_text.hpp) alone.
  static Reply json(std::string json_text) { return Reply{true, std::move(json_text), true}; }
  static Reply bytes_of(std::string data) { return Reply{true, std::move(data), true, true}; }
  static Reply null() { return Reply{true, "null", true}; }
  static Reply error(std::string message) { return Reply{false, std::move(message)}; }
  static Reply error(const Error& e) { return Reply{false, e.message}; }
};

class AppHandle;

// Called exactly once with the command's answer, from any thread.
using Responder = std::function<void(Reply)>;

// One command invocation as a service's command handler sees it.
class Invocation {
 public:
  Invocation(std::string command, std::shared_ptr<const Json> args, Responder responder, AppHandle* app,
             std::string window_label = "main")
      : command_(std::move(command)),
        args_(std::move(args)),
        responder_(std::make_shared<Once>(std::move(responder))),
        app_(app),
        window_label_(std::move(window_label)) {}

  const std::string& command() const { return command_; }
  // The arguments object; an absent object reads as an empty one.
  const Json& args() const { return *args_; }
  AppHandle& app() const { return *app_; }
  const std::string& window_label() const { return window_label_; }

  // Answers the invocation; later calls are ignored.
  void respond(Reply reply) const { responder_->call(std::move(reply)); }

 private:
  struct Once {
    explicit Once(Responder r) : fn(std::move(r)) {}
    void call(Reply reply) {
      Responder f;
      {
        std::lock_guard lock(mutex);
        f = std::move(fn);
        fn = nullptr;
      }
      if (f) f(std::move(reply));
    }
    std::mutex mutex;
    Responder fn;
  };

  std::string command_;
  std::shared_ptr<const Json> args_;
  std::shared_ptr<Once> responder_;
  AppHandle* app_;
  std::string window_label_;
};

// Application and window events that reach every event hook.
struct AppEvent {
  enum class Kind { Exit, FileDrop };
  Kind kind;
  std::string window_label;        // FileDrop: the window the files were dropped on
  std::vector<std::string> paths;  // FileDrop: absolute paths of the dropped files and folders
};

// What a service may ask of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Runs fn on the main thread, after what is queued there already.
  virtual void post_main(std::function<void()> fn) = 0;

  // Emits a named event with a payload to every listener (pages and native);
  // safe from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  // Registers a native listener; it receives the payload as JSON text on the
  // main thread. Returns its event id.
  virtual uint32_t listen_native(const std::string& event, std::function<void(const std::string&)> fn) = 0;
  virtual void unlisten_native(const std::string& event, uint32_t id) = 0;

  // Sends one message on a page channel of a window's page; safe from any
  // thread, and messages sent from one thread arrive in the order sent.
  virtual void send_channel(const std::string& window_label, uint32_t channel, const Json& message) = 0;

  // The process's arguments as recorded at start, program name first.
  virtual const std::vector<std::string>& process_args() const = 0;

  // The application identifier (three dot-separated labels).
  virtual const std::string& identifier() const = 0;

  // A base directory's absolute path ("unknown path" when this system has
  // none). Services take their folders from here, never from the platform,
  // so a test app can answer folders of its own.
  virtual Result<std::string> resolve_directory(BaseDirectory dir) const = 0;
};

// Made with designated initializers; every field may be left out.
struct Plugin {
  std::string name{};
  std::optional<std::string> page_script{};
  // Answers false for a command name it does not know.
  std::function<bool(const Invocation&)> command_handler{};
  // Receives the service's entry of the configuration's plugins map (null
  // when there is none).
  std::function<Result<void>(AppHandle&, const Json& config)> setup{};
  std::function<void(AppHandle&, const AppEvent&)> event_hook{};
};

}  // namespace lw
