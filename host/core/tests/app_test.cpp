/*
 * Tests how App orders and replaces plugins, runs their set-up and hooks, reads its version, and
 * routes page commands. Each App gets test_config and temporary folders. The Dispatch fixture
 * registers a "demo" plugin whose commands echo, read an integer, throw, or answer later from a
 * task. Its cases then go through test::dispatch, which blocks until the reply arrives.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app_fixture.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"

namespace lw {
namespace {

using test::dispatch;

Plugin named(std::string name, std::string script = "") {
  Plugin p;
  p.name = std::move(name);
  if (!script.empty()) p.page_script = script;
  return p;
}

std::vector<std::string> names(const App& app) {
  std::vector<std::string> out;
  for (const auto& p : app.plugins()) out.push_back(p.name);
  return out;
}

// Re-registering "a" drops the first "a" and appends the new one, so both the plugin order and the
// page script order become b, c, a.
TEST(Registration, SecondOfANameReplacesTheFirstAtTheEnd) {
  App app(test::test_config(), {"ladlewise"}, testing::temp_folders());
  app.register_plugin(named("a", "first a"));
  app.register_plugin(named("b", "b"));
  app.register_plugin(named("c", "c"));
  app.register_plugin(named("a", "second a"));
  EXPECT_EQ(names(app), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(app.page_scripts(), "b\nc\nsecond a\n");
  app.add_page_script("host");
  EXPECT_EQ(app.page_scripts(), "host\nb\nc\nsecond a\n") << "the host's own scripts run first";
  ASSERT_TRUE(app.setup().ok());
  // The core services come last, after the registered ones.
  EXPECT_EQ(names(app), (std::vector<std::string>{"b", "c", "a", "path", "event"}));
}

// Each set-up receives its plugin's config entry or null when there is none. A plugin without a
// set-up is skipped, and the first failure stops the run with its message prefixed by the plugin's
// name.
TEST(Setup, RunsInOrderWithEntryOrNullAndStopsAtFirstFailure) {
  Config config = test::test_config();
  config.plugins["one"] = {{"x", 1}};
  config.plugins["three"] = {{"never", true}};
  App app(config, {"ladlewise"}, testing::temp_folders());
  std::vector<std::pair<std::string, Json>> seen;
  auto recorder = [&](std::string name, bool fail) {
    Plugin p = named(name);
    p.setup = [&seen, name, fail](AppHandle&, const Json& c) -> Result<void> {
      seen.emplace_back(name, c);
      if (fail) return Error{"no disk"};
      return {};
    };
    return p;
  };
  app.register_plugin(recorder("one", false));
  app.register_plugin(named("no-setup"));
  app.register_plugin(recorder("two", true));
  app.register_plugin(recorder("three", false));
  auto r = app.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "two: no disk");
  // Two calls are recorded: "no-setup" has no set-up function, and "three" comes after the
  // failure, so its config is never seen.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, (Json{{"x", 1}}));
  EXPECT_EQ(seen[1].first, "two");
  EXPECT_TRUE(seen[1].second.is_null());
}

// A bad version stops setup() before any plugin set-up runs. The error text repeats parse_semver's
// wording.
TEST(Setup, ReadsTheVersionAsASemanticVersionFirst) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // Covers each rejection in parse_semver: the core count, leading zeros or non-digits in the
  // core, empty and leading-zero pre-release identifiers, and empty or underscore build metadata.
  const Case cases[] = {
      {"0.1.0-alpha", ""},
      {"1.2.3", ""},
      {"1.0.0-rc.1+build.5", ""},
      {"10.20.30-alpha.beta-2", ""},
      {"1.2", "expected MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "expected MAJOR.MINOR.PATCH"},
      {"01.2.3", "each of MAJOR, MINOR and PATCH must be a number without leading zeros"},
      {"1.x.3", "each of MAJOR, MINOR and PATCH must be a number without leading zeros"},
      {"1.2.3-", "bad pre-release"},
      {"1.2.3-01", "bad pre-release"},
      {"1.2.3-a..b", "bad pre-release"},
      {"1.2.3+", "bad build metadata"},
      {"1.2.3+a_b", "bad build metadata"},
  };
  for (const auto& c : cases) {
    Config config = test::test_config();
    config.version = c.text;
    bool set_up = false;
    App app(config, {"ladlewise"}, testing::temp_folders());
    Plugin p = named("one");
    p.setup = [&set_up](AppHandle&, const Json&) -> Result<void> {
      set_up = true;
      return {};
    };
    app.register_plugin(std::move(p));
    auto r = app.setup();
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, "invalid version `" + c.text + "`: " + c.error);
      EXPECT_FALSE(set_up) << "no set-up runs after a bad version";
    }
  }
  App app(test::test_config(), {"ladlewise"}, testing::temp_folders());
  ASSERT_TRUE(app.setup().ok());
  // The default "0.1.0-alpha" gives minor 1 and pre "alpha".
  EXPECT_EQ(app.version().minor, 1u);
  EXPECT_EQ(app.version().pre, "alpha");
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<CommandTable>();
    table->on("echo", [this](const Invocation& inv) {
      reached++;
      return Reply::value(inv.args());
    });
    table->on("code", [](const Invocation& inv) {
      ArgReader r(inv);
      auto code = r.get<int32_t>("code");
      if (r.failed()) return r.reply();
      return Reply::value(code);
    });
    // The thrown exception becomes an error reply whose text contains "bad", as
    // ArgumentErrorsThrowsAndTasks checks.
    table->on("throws", [](const Invocation& inv) -> Reply { throw std::runtime_error("bad"); });
    table->task("later", [](Invocation inv) -> asio::awaitable<Reply> { co_return Reply::value("done"); });
    app.register_plugin(Plugin{"demo", std::nullopt, CommandTable::handler(table), nullptr, nullptr});
    ASSERT_TRUE(app.setup().ok());
  }
  App app{test::test_config(), {"ladlewise"}, testing::temp_folders()};
  std::atomic<int> reached{0};
};

// Commands take the form "plugin:<name>|<command>". A missing '|' leaves an empty command name,
// and text without the prefix is looked up whole as a command name.
TEST_F(Dispatch, Refusals) {
  struct Case {
    const char* command;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"plugin:nobody|echo", "plugin nobody not found"},
           {"plugin:demo|nope", "Command nope not found"},
           {"plugin:demo", "Command  not found"},
           {"plugin:", "plugin  not found"},
           {"demo|echo", "Command demo|echo not found"},
           {"", "Command  not found"},
       }) {
    auto r = dispatch(app, c.command);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.text, c.error) << c.command;
  }
  // No refusal may reach a handler, so the echo counter stays at zero.
  EXPECT_EQ(reached.load(), 0);
}

TEST_F(Dispatch, SplitsTheCommandText) {
  // All three spellings are expected to reach demo's echo: a segment after a second '|' is dropped
  // and a doubled "plugin:" prefix is accepted.
  for (const char* command : {"plugin:demo|echo", "plugin:demo|echo|ignored", "plugin:plugin:demo|echo"}) {
    auto r = dispatch(app, command, {{"k", "v"}});
    EXPECT_TRUE(r.ok) << command << " " << r.text;
    EXPECT_EQ(r.text, R"({"k":"v"})") << command;
  }
  // An absent arguments object reads as an empty one.
  std::promise<Reply> p;
  app.dispatch(Request{"main", test::kPageUrl, "plugin:demo|echo", nullptr, [&](Reply r) { p.set_value(r); }});
  EXPECT_EQ(p.get_future().get().text, "{}");
}

TEST_F(Dispatch, OnlyTheEmbeddedPageMayInvoke) {
  for (const char* url : {"https://example.com/index.html", "ladlewise://localhost.example.com/",
                          "ladlewise://localhost", "about:blank", ""}) {
    auto r = dispatch(app, "plugin:demo|echo", Json::object(), url);
    EXPECT_FALSE(r.ok) << url;
    EXPECT_NE(r.text.find("`main`"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(std::string("`") + url + "`"), std::string::npos) << r.text;
  }
  EXPECT_EQ(reached.load(), 0);
  EXPECT_TRUE(dispatch(app, "plugin:demo|echo", Json::object(), "ladlewise://localhost/assets/x.js").ok);
}

TEST_F(Dispatch, ArgumentErrorsThrowsAndTasks) {
  // 2147483648 is one above INT32_MAX, so reading it as int32_t fails with the prefixed message.
  // 2.5 fails because it is not an integer.
  auto r = dispatch(app, "plugin:demo|code", {{"code", 2147483648LL}});
  EXPECT_EQ(r.text.rfind("invalid args `code` for command `code`: ", 0), 0u) << r.text;
  EXPECT_FALSE(dispatch(app, "plugin:demo|code", {{"code", 2.5}}).ok);
  EXPECT_EQ(dispatch(app, "plugin:demo|code", {{"code", -1}}).text, "-1");
  auto t = dispatch(app, "plugin:demo|throws");
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.text.find("bad"), std::string::npos);
  // The task answers asynchronously, and the dispatch helper's wait of up to 30 seconds collects
  // the quoted JSON string.
  EXPECT_EQ(dispatch(app, "plugin:demo|later").text, "\"done\"");
}

// Exit hooks run in registration order, and "quiet", which has no hook, is passed over.
TEST(Events, HooksRunInListOrder) {
  App app(test::test_config(), {"ladlewise"}, testing::temp_folders());
  std::vector<std::string> order;
  for (std::string name : {"shell", "database"}) {
    Plugin p = named(name);
    p.event_hook = [&order, name](AppHandle&, const AppEvent& e) {
      if (e.kind == AppEvent::Kind::Exit) order.push_back(name);
    };
    app.register_plugin(p);
  }
  app.register_plugin(named("quiet"));
  app.deliver_event(AppEvent{AppEvent::Kind::Exit, "", {}});
  EXPECT_EQ(order, (std::vector<std::string>{"shell", "database"}));
}

}  // namespace
}  // namespace lw
