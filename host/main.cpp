// The process entry: builds the application with its services, opens the
// window "main" on the embedded page and runs the main loop.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lw/app.hpp"
#include "lw/cli/definition.hpp"
#include "lw/config.hpp"
#include "lw/embed/files.hpp"
#include "lw/platform/folders.hpp"
#include "lw/platform/graphics.hpp"
#include "lw/platform/instance_lock.hpp"
#include "lw/platform/memory.hpp"
#include "lw/platform/window_host.hpp"
#include "lw/registration.hpp"
#include "lw/streams.hpp"

namespace {

constexpr int kStartupFailure = 101;

// The text goes to standard error and, once the display is open, to a
// message dialog as well: a program started from the desktop has no
// terminal to show it.
int fail(const std::string& text, lw::platform::WindowHost* host = nullptr, const lw::App* app = nullptr) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (host != nullptr) host->show_error(app->config().product_name, text);
  return kStartupFailure;
}

// Command mode runs beside a window; only a second window on the same data
// folder is held back. A command line the parser refuses opens a window.
bool command_mode(const lw::App& app) {
  auto definition = lw::cli::read_definition(app.config().plugins.value("cli", lw::Json()));
  if (!definition) return false;
  auto matches = lw::cli::parse_matches(*definition, app.process_args());
  return matches && matches->contains("subcommand") && !(*matches)["subcommand"].is_null();
}

// The exit status when this start ends here: 0 when another process has the
// window on this data folder, 101 when the folder's lock cannot be taken (a
// window on an unlocked folder could overwrite another's saves); the user is
// told either way.
std::optional<int> first_window(const lw::App& app, lw::platform::WindowHost& host, bool commands) {
  if (commands) return std::nullopt;
  auto folder = app.resolve_directory(lw::BaseDirectory::AppData);
  if (!folder) return std::nullopt;
  auto lock = lw::platform::lock_folder(*folder, "instance.lock");
  if (!lock)
    return fail(
        app.config().product_name + " cannot lock its data folder, so it does not start: " + lock.error().message,
        &host, &app);
  // A folder that cannot be made fails later, where the window shows why.
  if (*lock != lw::platform::FolderLock::Busy) return std::nullopt;
  const std::string text = app.config().product_name + " is already running on " + *folder + ".";
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  host.show_error(app.config().product_name, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a standard stream left closed by the
  // caller would otherwise take the next file's number and receive the
  // service's output. Output to a closed pipe is discarded, never fatal.
  lw::prepare_standard_streams();
  // Before any thread starts: it sets the environment the browser's processes inherit.
  lw::platform::choose_painting();

  auto config = lw::compiled_config();
  if (!config) return fail(config.error().message);
  lw::App app(std::move(*config), std::vector<std::string>(argv, argv + argc), lw::platform::known_folder,
              lw::platform::executable_path());
  const bool commands = command_mode(app);
  // A run's pictures pass through every worker thread; the window's work is small.
  if (commands) lw::platform::share_heap_pools(2);
  lw::register_services(app);
  std::string bundle_host = lw::kDefaultBundleHost;
  if (const char* given = std::getenv("LADLEWISE_BUNDLE_HOST"); given && *given) {
    bundle_host = given;
    app.add_page_script(lw::page_settings_script(bundle_host));
  }

  auto host = lw::platform::WindowHost::create(
      app, {lw::embed::embedded_files(), lw::embed::window_icon_rgba(), lw::embed::kWindowIconSize,
            lw::embed::content_policy(bundle_host), commands});
  if (!host) return fail("Running the application failed: " + host.error().message);
  app.set_host(host->get());
  if (auto ended = first_window(app, **host, commands)) return *ended;

  if (auto setup = app.setup(); !setup)
    return fail("Running the application failed: " + setup.error().message, host->get(), &app);

  for (const lw::WindowConfig& window : app.config().windows) {
    if (auto opened = (*host)->open_window(window); !opened)
      return fail("Failed to setup app: " + opened.error().message, host->get(), &app);
  }

  int status = (*host)->run();
  // Tasks may still be running on the runtime; ending here, without
  // destructors, keeps service state alive under them to the end.
  std::fflush(nullptr);
  std::_Exit(status);
}
