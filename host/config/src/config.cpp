/*
 * Builds the program's compiled configuration: product fields, one main window and each service's
 * JSON settings, parsed from embedded texts through parse_config_json so that a key given twice is
 * refused. parse_config_json runs the request parser and turns its result into plain JSON.
 * compiled_config calls it once per service text and stops at the first text that fails.
 * page_settings_script turns a bundle host into one line of script that assigns it to
 * window.LADLEWISE_BUNDLE_HOST.
 */
#include "lw/config.hpp"

#include <utility>

#include "lw/request_json.hpp"

namespace lw {

namespace {

// The command-line definition handed to the cli service.
const char* const kCliDefinition = R"json({
  "description": "Ladlewise",
  "args": [
    {"name": "databasePath", "takesValue": true},
    {"name": "test"}
  ],
  "subcommands": {
    "import-plated-database": {
      "description": "import plated pdfs into a Ladlewise database",
      "args": [
        {"name": "database", "takesValue": true},
        {"name": "output", "takesValue": true},
        {"name": "limit", "takesValue": true},
        {"name": "bail"}
      ]
    },
    "register-database": {
      "description": "register database through the CLI (mostly for development)",
      "args": [
        {"name": "database", "takesValue": true},
        {"name": "name", "takesValue": true},
        {"name": "desc", "takesValue": true}
      ]
    }
  }
})json";

}  // namespace

Result<Json> parse_config_json(std::string_view text) {
  auto parsed = parse_request_json(text);
  // The request parser reports a failure in a field instead of throwing, so its message is carried
  // over into the Error.
  if (parsed.error) return Error{*parsed.error};
  return plain_json(parsed.value);
}

Result<Config> compiled_config() {
  Config c;
  c.product_name = "Ladlewise";
  c.version = "0.1.0-alpha";
  c.identifier = "com.ladlewise.desktop";
  c.origin = "ladlewise://localhost";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Platewright";
  main.width = 1024;
  main.height = 768;
  c.windows.push_back(main);
  c.plugins = Json::object();
  const std::pair<const char*, const char*> plugins[] = {
      {"fs", R"({"scope": ["$APPDATA/*", "**"]})"}, {"shell", R"({"open": true})"}, {"cli", kCliDefinition}};
  for (const auto& [name, text] : plugins) {
    auto value = parse_config_json(text);
    // One unreadable text fails the whole configuration, and the error names the service, e.g.
    // "invalid configuration of the cli service: duplicate field `name`".
    if (!value)
      return Error{std::string("invalid configuration of the ") + name + " service: " + value.error().message};
    c.plugins[name] = std::move(*value);
  }
  return c;
}

std::string page_settings_script(const std::string& bundle_host) {
  // A JSON text in ASCII is a script literal, whatever the value holds.
  const std::string literal = Json(bundle_host).dump(-1, ' ', true, Json::error_handler_t::replace);
  return "window.LADLEWISE_BUNDLE_HOST = " + literal + ";";
}

}  // namespace lw
