#include "lw/platform/window_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lw/bytes.hpp"
#include "lw/envelope.hpp"
#include "lw/json_text.hpp"
#include "lw/os_error.hpp"
#include "lw/utf8.hpp"
#include "relay.hpp"

namespace lw::platform {

namespace {

constexpr const char* kScheme = "ladlewise";
// The page's own address for requests that carry bytes (the page's bridge
// client names the same).
constexpr std::string_view kBytesPath = "/lw-bridge";
// The type of an answer that is a value of bytes, sent as they are.
constexpr const char* kBytesType = "application/octet-stream";
constexpr gint64 kReloadQuietMicros = 10 * G_USEC_PER_SEC;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Queues fn on the main loop after what is queued there already; safe from
// any thread.
void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Whether an address lies under the origin ("scheme://host" without "/").
bool under_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  auto rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_empty_document(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// The answer as the page's reply: in its ASCII form the text becomes a
// string of one byte a character, made in one copy and sent to the page's
// process at that size, where one with other characters is two bytes a
// character. Made where the answer is, off the main thread for a task.
std::string reply_text(Reply answer) { return ascii_json(answer_text(std::move(answer))); }

// One reply the page waits for. The GObjects it holds are released on the
// main thread only, whichever thread drops the last reference.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* reply = reply_;
    auto* context = context_;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }

  // Main thread. Success and failure both travel as a normal reply value,
  // the text of reply_text.
  void send(std::string text) {
    auto* held = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkWindowHost;

struct Window {
  GtkWindowHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Files of an outside drag, kept until the drop (the view asks for the
  // data while the drag moves, or only at the drop).
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_paths;
  bool dropped = false;
  // When the view was last reloaded after its web process ended (monotonic µs).
  gint64 reloaded_at = 0;
  std::string url;  // the window's page, relative to the origin
};

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost(App& app, Assets assets)
      : app_(app), assets_(assets), automation_(g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {}

  ~GtkWindowHost() override {
    for (auto& [label, w] : windows_) {
      if (w->drag) g_object_unref(w->drag);
    }
  }

  void show_error(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               lossy_utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), lossy_utf8(title).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  void post_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  void deliver_event(const std::string& window_label, uint32_t handler, const std::string& event_json) override {
    if (!on_main_thread()) {
      post_to_main([this, window_label, handler, event_json] { deliver_event(window_label, handler, event_json); });
      return;
    }
    auto it = windows_.find(window_label);
    if (it == windows_.end()) return;
    // The text is an argument of the function, never part of script text.
    call_in_bridge_world(it->second->view, relay::kEventBody, "text",
                         g_variant_new_string(event_text(handler, event_json).c_str()));
  }

  // Calls `body` in the bridge's world with one argument; what it gives back is dropped.
  static void call_in_bridge_world(WebKitWebView* view, const char* body, const char* name, GVariant* value) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, name, value);
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_dict_end(&args), relay::kWorld, nullptr,
                                                   nullptr, on_event_delivered, nullptr);
  }

  Result<void> open_window(const WindowConfig& config) override {
    if (!context_) {
      if (auto r = create_context(); !r) return r;
    }
    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = config.label;
    w->url = config.url;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, relay::kHandler,
                                                                                relay::kWorld)) {
      g_object_unref(content);
      return Error{"cannot register the bridge's message handler"};
    }
    g_signal_connect(content, "script-message-with-reply-received::lw", G_CALLBACK(on_message), w.get());
    const std::string allow = app_.config().origin + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        relay::script(kMaxRequestSize).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay::kWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, relay_script);
    webkit_user_script_unref(relay_script);
    if (std::string scripts = app_.page_scripts(); !scripts.empty()) {
      WebKitUserScript* page = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, page);
      webkit_user_script_unref(page);
    }

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           content, "is-controlled-by-automation", automation_, nullptr));
    g_object_unref(content);
    if (assets_.command_mode)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w->view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), w.get());
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
    if (config.file_drop) {
      g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
      g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
    }

    // Loading starts before the window is made and shown: the browser's
    // page process starts up meanwhile.
    webkit_web_view_load_uri(w->view, (app_.config().origin + "/" + config.url).c_str());
    warm_script_context(w->view);
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
    const auto [width, height] = fitting_size(config.width, config.height);
    gtk_window_set_default_size(GTK_WINDOW(w->window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(w->window), config.resizable);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroyed), w.get());

    Window* raw = w.get();
    windows_[config.label] = std::move(w);
    gtk_widget_show_all(raw->window);
    gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    return {};
  }

  // The window's first size, within the monitor's work area: on a scaled
  // display (GDK_SCALE=2) 1024 x 768 logical pixels may not fit the screen,
  // and a window beyond its edges cannot be used. Each side is cut to fit.
  static std::pair<int, int> fitting_size(int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {width, height};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return {width, height};
    return {std::min(width, area.width), std::min(height, area.height)};
  }

  // The browser turns the page's requests into script values of a context
  // it makes on first use and keeps while in use; made by the first request,
  // it delayed the first answer of the page's start. An argument of a call
  // into the bridge's world makes it now, while the page process starts. The
  // call does nothing.
  static void warm_script_context(WebKitWebView* view) {
    call_in_bridge_world(view, "", "unused", g_variant_new_int32(0));
  }

  int run() override {
    gtk_main();
    app_.deliver_event(AppEvent{AppEvent::Kind::Exit, {}, {}});
    return 0;
  }

  bool init_display() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    const int size = assets_.icon_size;
    if (size > 0 && assets_.icon.size() == static_cast<std::size_t>(size) * size * 4) {
      // The pixels are the program's own and live as long as it does.
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(assets_.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                 nullptr, nullptr);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    return true;
  }

 private:
  Result<void> create_context() {
    // The browser keeps its profile (cache, storage) in the local
    // application-data folder joined with the identifier. On Linux the XDG
    // data home is both the roaming and the local folder, so the profile
    // gets a "webview" folder of its own there, apart from the databases and
    // bundles that the services keep in the application-data folder.
    auto data = app_.resolve_directory(BaseDirectory::AppLocalData);
    if (!data) return Error{"the user's data folder is unknown, so the browser view has no profile folder"};
    const std::string profile = *data + "/webview";
    if (g_mkdir_with_parents(profile.c_str(), 0700) != 0)
      return Error{os_error("cannot create the browser view's profile folder " + profile, errno)};

    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", profile.c_str(), "base-cache-directory", profile.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
  }

  // Serves the embedded files to the view, and takes requests with bytes.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::string_view(path) == kBytesPath) {
      self->on_bytes_request(request);
      return;
    }
    embed::Response r = embed::serve(self->assets_.files, webkit_uri_scheme_request_get_uri(request),
                                     self->app_.config().origin, self->assets_.content_policy);
    finish(request, std::move(r));
  }

  static void finish(WebKitURISchemeRequest* request, embed::Response r) {
    auto* body = new std::string(std::move(r.body));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    // The stream's data lives as long as the stream.
    g_object_set_data_full(G_OBJECT(stream), "lw-body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static embed::Response answer_response(int status, std::string body, const char* type = "application/json") {
    embed::Response r;
    r.status = status;
    r.content_type = type;
    r.body = std::move(body);
    r.headers = {{"Content-Type", r.content_type}, {"Cache-Control", "no-store"}};
    return r;
  }

  // A POST from the page itself: the request's JSON text, a line end, then
  // the bytes of its parts (attach_byte_parts). Only a window's view showing
  // the application's page may send one, and only from its own origin; the
  // answer is the relay's JSON object, or a value of bytes as they are.
  void on_bytes_request(WebKitURISchemeRequest* request) {
    auto refuse = [&](int status, const std::string& why) {
      finish(request, answer_response(status, answer_text(Reply::error(why))));
    };
    const std::string& origin = app_.config().origin;
    Window* w = nullptr;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (auto& [label, candidate] : windows_) {
      if (candidate->view == view) w = candidate.get();
    }
    const gchar* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Another origin's request (a sandboxed frame's among them) carries its
    // Origin, which reaches here before any CORS check; the page's own come
    // without one.
    const char* sender = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (w == nullptr || page == nullptr || !under_origin(page, origin) || (sender != nullptr && origin != sender)) {
      refuse(403, "requests with bytes are taken from the application's own page only");
      return;
    }
    if (method == nullptr || std::string_view(method) != "POST") {
      refuse(405, "a request with bytes is a POST");
      return;
    }
    // Refused unread when it says it is longer than a request may be.
    const char* length = headers ? soup_message_headers_get_one(headers, "Content-Length") : nullptr;
    if (length != nullptr) {
      if (auto too_long = request_size_refusal(g_ascii_strtoull(length, nullptr, 10))) {
        refuse(413, *too_long);
        return;
      }
    }
    // The text is read first; the bytes after it then go into a buffer made
    // for the size its parts announce, which the last part takes as it is.
    std::vector<uint8_t> body;
    size_t nl = std::string::npos;
    PageRequest message;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      constexpr size_t kChunk = 65536;
      for (;;) {
        // Within the room made, so the buffer does not grow; a byte past the
        // announced ones shows the end.
        const size_t had = body.size();
        const size_t want = body.capacity() > had ? std::min(kChunk, body.capacity() - had) : kChunk;
        body.resize(had + want);
        gsize got = 0;
        GError* error = nullptr;
        const bool ok = g_input_stream_read_all(in, body.data() + had, want, &got, nullptr, &error);
        body.resize(had + got);
        if (!ok) {
          std::string why = std::string("cannot read the request's bytes: ") + error->message;
          g_error_free(error);
          g_object_unref(in);
          refuse(400, why);
          return;
        }
        // Read no further than a request may be.
        if (body.size() > kMaxRequestSize) {
          g_object_unref(in);
          refuse(413, *request_size_refusal(std::nullopt));
          return;
        }
        if (nl == std::string::npos) {
          auto at = std::find(body.begin() + had, body.end(), uint8_t('\n'));
          if (at != body.end()) {
            nl = static_cast<size_t>(at - body.begin());
            message = read_request(std::string_view(reinterpret_cast<const char*>(body.data()), nl));
            if (!message.error && message.parts.is_array()) {
              const uint64_t announced = announced_part_bytes(message.parts);
              if (announced <= kMaxRequestSize) body.reserve(nl + 1 + announced + 1);
            }
          }
        }
        if (got < want) break;
      }
      g_object_unref(in);
    }
    if (nl == std::string::npos || message.error) {
      refuse(400, nl == std::string::npos ? "the request's text has no line end after it" : *message.error);
      return;
    }
    if (auto r = attach_byte_parts(message.args, message.parts, std::move(body), nl + 1); !r) {
      refuse(400, r.error().message);
      return;
    }
    Request req;
    req.window_label = w->label;
    req.url = page;
    req.command = std::move(message.command);
    req.args = std::make_shared<const Json>(std::move(message.args));
    // The request is finished on the main thread, whichever thread answers.
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    req.responder = [held](Reply answer) {
      // Bytes go as they are, not as the JSON array the relay would carry.
      auto response = std::make_shared<embed::Response>(answer.ok && answer.bytes
                                                            ? answer_response(200, std::move(answer.text), kBytesType)
                                                            : answer_response(200, answer_text(std::move(answer))));
      auto done = [held, response] {
        finish(held, std::move(*response));
        g_object_unref(held);
      };
      if (on_main_thread()) {
        done();
      } else {
        post_to_main(done);
      }
    };
    app_.dispatch(std::move(req));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      pending->send(reply_text(Reply::error("the request is not a JSON text")));
      return TRUE;
    }
    // As bytes: a NUL inside would end a C string, and with it the text.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    PageRequest message = read_request(std::string_view(chars, size));
    g_bytes_unref(bytes);
    if (message.error) {
      // With the id where it was read: the relay does not parse a text over
      // the bound, and takes a reply that names its id as it is.
      pending->send(ascii_json(answer_text(Reply::error(*message.error), message.id ? json_text(*message.id) : "")));
      return TRUE;
    }
    Request req;
    req.window_label = w->label;
    const gchar* uri = webkit_web_view_get_uri(w->view);
    req.url = uri ? uri : "";
    req.command = std::move(message.command);
    req.args = std::make_shared<const Json>(std::move(message.args));
    req.responder = [pending](Reply answer) {
      std::string text = reply_text(std::move(answer));
      if (on_main_thread()) {
        pending->send(std::move(text));
      } else {
        post_to_main([pending, text = std::move(text)]() mutable { pending->send(std::move(text)); });
      }
    };
    w->host->app_.dispatch(std::move(req));
    return TRUE;
  }

  static void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // A page that is gone or loading has no listener left; nothing to do.
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
  }

  // Keeps the view on the application's own pages and in its own window.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Empty and srcdoc documents take the origin of the page that opens
        // them. The decision does not say which frame navigates, so they
        // are allowed here, and load-changed undoes one that became the
        // page itself.
        if (under_origin(uri, w->host->app_.config().origin) || is_empty_document(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
      default: return FALSE;
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // An empty document as the page itself would leave a blank window with
    // no way back (frames may have them): the window starts its page anew,
    // as after a reload, so the page and its listeners stay in step.
    if (event == WEBKIT_LOAD_COMMITTED) {
      const gchar* uri = webkit_web_view_get_uri(view);
      if (uri != nullptr && is_empty_document(uri))
        webkit_web_view_load_uri(view, (w->host->app_.config().origin + "/" + w->url).c_str());
    }
    // The old page is gone once the new one commits: its listeners go too.
    if (event == WEBKIT_LOAD_COMMITTED) w->host->app_.page_unloaded(w->label);
  }

  // A crashed or killed web process leaves an empty view: load the page again,
  // unless it ended again soon after the last such reload (a page that cannot
  // run would otherwise restart for ever).
  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->app_.page_unloaded(w->label);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the application";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::fprintf(stderr, "The web process of window %s %s.\n", w->label.c_str(), why);
      return FALSE;
    }
    const gint64 now = g_get_monotonic_time();
    if (w->reloaded_at != 0 && now - w->reloaded_at < kReloadQuietMicros) {
      std::fprintf(stderr, "The web process of window %s %s again; the page is not loaded again.\n", w->label.c_str(),
                   why);
      return FALSE;
    }
    std::fprintf(stderr, "The web process of window %s %s; loading the page again.\n", w->label.c_str(), why);
    w->reloaded_at = now;
    webkit_web_view_reload(view);
    return TRUE;
  }

  // The page or a WebDriver asked to close the view.
  static void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->window); }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkWindowHost* self = w->host;
    self->app_.page_unloaded(w->label);
    if (w->drag) g_object_unref(w->drag);
    w->drag = nullptr;
    // The view may outlive its window while others hold it; it must not
    // call back into a window that is gone.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
    self->windows_.erase(w->label);  // w is gone from here on
    if (self->windows_.empty() && !self->automation_) gtk_main_quit();
  }

  static void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                                    guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Drags inside the page (recipe cards) are the page's own business.
    if (gtk_drag_get_source_widget(drag) != nullptr) return;
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
    if (paths.empty()) return;
    if (w->drag != drag) {
      if (w->drag) g_object_unref(w->drag);
      w->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
      w->dropped = false;
    }
    w->drag_paths = std::move(paths);
    if (w->dropped) report_drop(w);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->drag == drag && !w->drag_paths.empty()) {
      report_drop(w);
    } else {
      if (w->drag) g_object_unref(w->drag);
      w->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
      w->drag_paths.clear();
      w->dropped = true;  // the data comes after the drop
    }
    return FALSE;  // the view handles the drop as well
  }

  static void report_drop(Window* w) {
    AppEvent event{AppEvent::Kind::FileDrop, w->label, std::move(w->drag_paths)};
    w->drag_paths.clear();
    w->dropped = false;
    if (w->drag) g_object_unref(w->drag);
    w->drag = nullptr;
    w->host->app_.deliver_event(event);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app_.config().product_name.c_str());
    const SemVer& v = self->app_.version();
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // The driver drives the window "main" that the application opened.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    if (self->windows_.empty()) return nullptr;
    return self->windows_.begin()->second->view;
  }

  App& app_;
  Assets assets_;
  // A WebDriver starts the application with its inspector server address in
  // the environment; only then may automation control the view.
  const bool automation_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> WindowHost::create(App& app, Assets assets) {
  auto host = std::make_unique<GtkWindowHost>(app, assets);
  if (!host->init_display()) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("cannot open the display") +
                 (display ? std::string(" ") + display : " (DISPLAY is not set)")};
  }
  return std::unique_ptr<WindowHost>(std::move(host));
}

}  // namespace lw::platform
