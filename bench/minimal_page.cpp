// The yardstick for the window's start: a bare WebKitGTK window with the
// bridge's world, message handler and relay script, loading a one-line page
// from memory. It prints the page's load event time (milliseconds since the
// epoch) on standard output and ends; started by a WebDriver (its inspector
// server address in the environment) it lets the driver control the view, as
// the application does, and stays until the driver ends it. Its bridge
// answers every request at once with the request's arguments, or, when they
// hold "answerBytes", with one row of that many characters: the transport's
// floor for the bridge benchmark.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "lw/platform/graphics.hpp"
#include "relay.hpp"

namespace relay = lw::platform::relay;

namespace {

// Its bridge takes a request of any size: the relay parses every text.
constexpr uint64_t kNoBound = uint64_t(1) << 52;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title></head><body>minimal"
    "<script>addEventListener('load', () => setTimeout(() => "
    "webkit.messageHandlers.loaded.postMessage(String(performance.timing.loadEventStart))))</script>"
    "</body></html>";

void on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  char* text = jsc_value_to_string(message);
  JSCValue* request = jsc_value_new_from_json(context, text);
  g_free(text);
  JSCValue* args = jsc_value_is_object(request) ? jsc_value_object_get_property(request, "args") : nullptr;
  JSCValue* bytes = args && jsc_value_is_object(args) ? jsc_value_object_get_property(args, "answerBytes") : nullptr;
  std::string answer;
  if (bytes && jsc_value_is_number(bytes)) {
    answer = R"({"ok":true,"value":[{"text":")" + std::string(size_t(jsc_value_to_double(bytes)), 'x') + R"("}]})";
  } else if (args) {
    char* json = jsc_value_to_json(args, 0);
    answer = std::string(R"({"ok":true,"value":)") + (json ? json : "null") + "}";
    g_free(json);
  } else {
    answer = R"({"ok":false,"error":"not a request"})";
  }
  JSCValue* value = jsc_value_new_string(context, answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  for (JSCValue* v : {bytes, args, request})
    if (v) g_object_unref(v);
}

const bool kAutomated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
GtkWidget* the_view = nullptr;

void on_loaded(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  if (!kAutomated) gtk_main_quit();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return WEBKIT_WEB_VIEW(the_view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // "--paint-as-app": paints as the application chooses on this machine;
  // without it, as WebKitGTK does by default.
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]) == "--paint-as-app") lw::platform::choose_painting();
  if (!gtk_init_check(&argc, &argv)) return 101;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, relay::kHandler, relay::kWorld);
  g_signal_connect(content, "script-message-with-reply-received::lw", G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "loaded");
  g_signal_connect(content, "script-message-received::loaded", G_CALLBACK(on_loaded), nullptr);
  const std::string relay_script = relay::script(kNoBound);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay::kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitWebContext* context = webkit_web_context_new();
  if (kAutomated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", kAutomated, nullptr));
  the_view = view;
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://minimal.invalid/");
  gtk_main();
  return 0;
}
