/*
 * Tests the event service through its commands "plugin:event|listen", "unlisten" and "emit", and
 * through App's own emit and native listeners. A FakeHost records each delivery with its handler,
 * window and event, and the fixture reads them back in delivery order. Each check compares the
 * handler numbers reached, or the event text delivered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.hpp"

namespace lw {
namespace {

using test::dispatch;

class EventService : public ::testing::Test {
 protected:
  // The host must be attached before setup, which must succeed before any dispatch.
  void SetUp() override {
    app.set_host(&host);
    ASSERT_TRUE(app.setup().ok());
  }
  // Registers a page listener for handler number handler and returns the id the service assigned,
  // which is parsed from the answer text.
  uint32_t listen(const std::string& event, uint32_t handler) {
    auto r = dispatch(app, "plugin:event|listen", {{"event", event}, {"windowLabel", nullptr}, {"handler", handler}});
    EXPECT_TRUE(r.ok) << r.text;
    return Json::parse(r.text).get<uint32_t>();
  }
  std::vector<uint32_t> handlers() const {
    std::vector<uint32_t> out;
    for (const auto& d : host.deliveries) out.push_back(d.handler);
    return out;
  }
  test::FakeHost host;
  App app{test::test_config(), {"ladlewise"}, testing::temp_folders()};
};

TEST_F(EventService, NamingRule) {
  const std::string name_reason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  const std::string label_reason = "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  struct Case {
    std::string command;
    Json args;
    std::string error;  // empty: accepted
  };
  // An empty name and non-ASCII letters and digits are accepted. A blank, a dot, '*' and a newline
  // are refused, in the event name and in the window label alike, and each message names the
  // argument and the command.
  std::vector<Case> cases = {
      {"listen", {{"event", "has blank"}, {"handler", 1}}, "invalid args `event` for command `listen`: " + name_reason},
      {"listen", {{"event", ""}, {"handler", 1}}, ""},
      {"listen", {{"event", "download:progress-42"}, {"handler", 1}}, ""},
      {"listen", {{"event", "Gr\u00fc\u00dfe/\u6570\u5b57_\u0663"}, {"handler", 1}}, ""},
      {"listen", {{"event", "dot.ted"}, {"handler", 1}}, "invalid args `event` for command `listen`: " + name_reason},
      {"listen",
       {{"event", "ok"}, {"windowLabel", "main window"}, {"handler", 1}},
       "invalid args `windowLabel` for command `listen`: " + label_reason},
      {"unlisten", {{"event", "a*"}, {"eventId", 1}}, "invalid args `event` for command `unlisten`: " + name_reason},
      {"emit", {{"event", "a\nb"}}, "invalid args `event` for command `emit`: " + name_reason},
      {"emit",
       {{"event", "ok"}, {"windowLabel", "x y"}},
       "invalid args `windowLabel` for command `emit`: " + label_reason},
  };
  for (const auto& c : cases) {
    auto r = dispatch(app, "plugin:event|" + c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.args.dump() << " " << r.text;
    } else {
      EXPECT_EQ(r.text, c.error) << c.args.dump();
    }
  }
  // Every emit here is refused, so nothing may have been delivered.
  EXPECT_TRUE(host.deliveries.empty());
}

TEST_F(EventService, PageEmitReachesEveryListenerNewestFirst) {
  uint32_t a = listen("tick", 10);
  uint32_t b = listen("tick", 11);
  listen("other", 12);
  uint32_t c = listen("tick", 13);
  EXPECT_TRUE(a != b && b != c && a != c);
  ASSERT_TRUE(
      dispatch(app, "plugin:event|emit", {{"event", "tick"}, {"windowLabel", nullptr}, {"payload", {{"n", 1}}}}).ok);
  // Only the three "tick" listeners are reached, newest first, and handler 12 listens to another
  // name.
  EXPECT_EQ(handlers(), (std::vector<uint32_t>{13, 11, 10}));
  const auto& first = host.deliveries[0];
  EXPECT_EQ(first.window, "main");
  // The delivery goes to window "main", and the event text ends with the listener's own id, here
  // that of handler 13.
  EXPECT_EQ(first.event.dump(),
            R"({"event":"tick","windowLabel":"main","payload":{"n":1},"id":)" + std::to_string(c) + "}");
  EXPECT_EQ(host.deliveries[2].event["id"], a);

  // No payload: null.
  host.deliveries.clear();
  // An emit without a payload delivers null as the payload.
  ASSERT_TRUE(dispatch(app, "plugin:event|emit", {{"event", "other"}}).ok);
  ASSERT_EQ(host.deliveries.size(), 1u);
  EXPECT_TRUE(host.deliveries[0].event["payload"].is_null());
}

TEST_F(EventService, WindowLabelsOfListenersAndEmits) {
  // Registers handler for event "e" under the given window label, where null means no window.
  auto listen_for = [&](const Json& label, uint32_t handler) {
    auto r = dispatch(app, "plugin:event|listen", {{"event", "e"}, {"windowLabel", label}, {"handler", handler}});
    EXPECT_TRUE(r.ok) << r.text;
  };
  listen_for(nullptr, 1);
  listen_for("main", 2);
  listen_for("other", 3);
  struct Case {
    Json target;
    std::vector<uint32_t> reached;
  };
  const Case cases[] = {
      {nullptr, {3, 2, 1}},  // no label: every listener of the name
      {"main", {2, 1}},      // the window's listeners that name it or none
      {"other", {}},         // no page of that window listens
  };
  for (const auto& c : cases) {
    host.deliveries.clear();
    ASSERT_TRUE(dispatch(app, "plugin:event|emit", {{"event", "e"}, {"windowLabel", c.target}}).ok);
    EXPECT_EQ(handlers(), c.reached) << c.target.dump();
  }
  host.deliveries.clear();
  // App's own emit carries no label, so it reaches every listener of the name.
  app.emit("e", 1);
  EXPECT_EQ(handlers(), (std::vector<uint32_t>{3, 2, 1})) << "a service's emit";
}

TEST_F(EventService, UnlistenAndUnload) {
  uint32_t a = listen("tick", 1);
  listen("tick", 2);
  // Unlisten answers null whether or not the id or name is known.
  EXPECT_EQ(dispatch(app, "plugin:event|unlisten", {{"event", "tick"}, {"eventId", a}}).text, "null");
  // Unknown ids and names are ignored.
  EXPECT_EQ(dispatch(app, "plugin:event|unlisten", {{"event", "tick"}, {"eventId", 999999}}).text, "null");
  EXPECT_EQ(dispatch(app, "plugin:event|unlisten", {{"event", "nothing"}, {"eventId", a}}).text, "null");
  app.emit("tick", 1);
  EXPECT_EQ(handlers(), (std::vector<uint32_t>{2}));

  // Unloading the page of "main" drops its listeners, so a later emit reaches no one.
  app.page_unloaded("main");
  host.deliveries.clear();
  app.emit("tick", 2);
  EXPECT_TRUE(host.deliveries.empty());
}

TEST_F(EventService, ServiceEmitsReachPagesAndNativeListeners) {
  listen("download:progress-7", 5);
  std::vector<std::string> native;
  uint32_t n1 = app.listen_native("download:progress-7", [&](const std::string& p) { native.push_back("n1 " + p); });
  uint32_t n2 = app.listen_native("download:progress-7", [&](const std::string& p) { native.push_back("n2 " + p); });
  EXPECT_NE(n1, n2);

  app.emit("download:progress-7", {{"totalSize", 10}, {"totalDownloaded", 4}});
  ASSERT_EQ(host.deliveries.size(), 1u);
  // A service's emit reaches the page with a null window label.
  EXPECT_TRUE(host.deliveries[0].event["windowLabel"].is_null());
  // Native listeners are also called newest first, each with the payload as JSON text.
  EXPECT_EQ(native, (std::vector<std::string>{R"(n2 {"totalSize":10,"totalDownloaded":4})",
                                              R"(n1 {"totalSize":10,"totalDownloaded":4})"}));

  // From another thread the delivery waits for the main loop.
  app.unlisten_native("download:progress-7", n2);
  native.clear();
  host.deliveries.clear();
  // An emit from another thread delivers nothing yet; the work runs only when the host pumps its
  // loop.
  std::thread([&] { app.emit("download:progress-7", "x"); }).join();
  EXPECT_TRUE(native.empty());
  EXPECT_TRUE(host.deliveries.empty());
  host.pump();
  // Only n1 remains after n2 was removed, and the page listener gets one delivery.
  EXPECT_EQ(native, (std::vector<std::string>{R"(n1 "x")"}));
  EXPECT_EQ(host.deliveries.size(), 1u);
}

}  // namespace
}  // namespace lw
