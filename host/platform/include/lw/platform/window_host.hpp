// The window host: the main loop, the windows with their browser views, the
// serving of the embedded page files and the window transport of the bridge.
// GTK 3 and WebKitGTK stay behind this interface.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "lw/app.hpp"
#include "lw/embed/files.hpp"
#include "lw/result.hpp"

namespace lw::platform {

class WindowHost : public HostPort {
 public:
  // The program's own pieces the windows show.
  struct Assets {
    const embed::FileTable& files;        // served under the app's origin
    std::span<const unsigned char> icon;  // default window icon, RGBA rows
    int icon_size;                        // its width and height in pixels
    std::string content_policy;           // sent with every served file
    // The page runs a subcommand and shows nothing: its view draws without
    // hardware acceleration, which would only hold memory for drawing.
    bool command_mode = false;
  };

  // Opens the window system; fails when there is no display. The host
  // answers pages through `app`; both must outlive the host.
  static Result<std::unique_ptr<WindowHost>> create(App& app, Assets assets);

  // Creates the window with its browser view and navigates the view to the
  // window's page. Fails when the view's profile folder cannot be created.
  virtual Result<void> open_window(const WindowConfig& window) = 0;

  // Runs the main loop until the last window closes, then delivers the exit
  // event to every hook; returns the exit status. Under a WebDriver session
  // the loop goes on without windows: the driver ends the process.
  virtual int run() = 0;

  // Shows a start-up failure in a modal message dialog titled `title` and
  // returns when the user closes it.
  virtual void show_error(const std::string& title, const std::string& text) = 0;
};

}  // namespace lw::platform
