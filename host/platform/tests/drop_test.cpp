// Files dragged from another program onto the real window: the window host's
// drop handler hands their paths to the fs service, whose scope then admits
// them, and only them. The drag is a real one between two X clients, on an
// X server of the test's own, whose screen size the drag's points assume.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "lw/config.hpp"
#include "lw/embed/files.hpp"
#include "lw/fs/service.hpp"
#include "lw/platform/graphics.hpp"
#include "lw/platform/window_host.hpp"
#include "lw/testing.hpp"

extern char** environ;

namespace {

constexpr auto kBound = std::chrono::seconds(120);

pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Its number comes once it listens.
struct Display {
  pid_t server = -1;
  Display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~Display() {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
};

// Runs fn on the main thread and waits for it.
template <class Fn>
auto on_main(lw::App& app, Fn fn) {
  auto done = std::make_shared<std::promise<decltype(fn())>>();
  auto answer = done->get_future();
  app.post_main([done, fn] { done->set_value(fn()); });
  return answer.get();
}

// Waits, within the bound, until test() holds.
template <class Test>
bool eventually(Test test) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!test()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

GtkWidget* main_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = list; l; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(l->data))))
      found = GTK_WIDGET(l->data);
  g_list_free(list);
  return found;
}

TEST(WindowDrop, ADroppedFileJoinsTheFsScopeAndNothingElseDoes) {
  Display display;
  lw::platform::choose_painting();
  lw::testing::TempDir t;
  const std::string dropped = t.path() + "/dropped.txt", beside = t.path() + "/beside.txt";
  std::ofstream(dropped) << "dropped";
  std::ofstream(beside) << "beside";

  auto config = lw::compiled_config();
  ASSERT_TRUE(config) << config.error().message;
  // No configured entry: only what is dropped is admitted.
  config->plugins["fs"] = nullptr;
  lw::App app(std::move(*config), {"ladlewise"}, lw::testing::temp_folders());
  const lw::Plugin fs = lw::fs::plugin();
  app.register_plugin(fs);
  auto host = lw::platform::WindowHost::create(app, {lw::embed::embedded_files(), lw::embed::window_icon_rgba(),
                                                     lw::embed::kWindowIconSize, lw::embed::content_policy("")});
  ASSERT_TRUE(host) << host.error().message;
  app.set_host(host->get());
  ASSERT_TRUE(app.setup());
  ASSERT_TRUE((*host)->open_window(app.config().windows.at(0)));

  auto exists = [&](const std::string& path) { return lw::testing::call(fs, app, "exists", {{"path", path}}).text; };
  std::string before, outside, after;
  int source_status = -1;
  std::thread driver([&] {
    // Shown with its page loaded, so the view takes part in the drag.
    eventually([&] {
      return on_main(app, [] {
        GtkWidget* w = main_window();
        return w && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))));
      });
    });
    before = exists(dropped);
    const pid_t source = spawn({LW_DROP_SOURCE, "300", "300", "file://" + dropped});
    if (source > 0) waitpid(source, &source_status, 0);
    eventually([&] { return exists(dropped) == "true"; });
    after = exists(dropped);
    outside = exists(beside);
    app.post_main([] {
      if (GtkWidget* w = main_window()) gtk_widget_destroy(w);
    });
  });
  (*host)->run();
  driver.join();
  EXPECT_EQ(before, "forbidden path: " + dropped);
  EXPECT_TRUE(WIFEXITED(source_status) && WEXITSTATUS(source_status) == 0) << "the drag ended without a drop";
  EXPECT_EQ(after, "true");
  EXPECT_EQ(outside, "forbidden path: " + beside);
}

}  // namespace
