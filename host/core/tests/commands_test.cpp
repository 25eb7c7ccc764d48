#include "lw/commands.hpp"

#include <gtest/gtest.h>

#include "lw/args.hpp"
#include "lw/testing.hpp"

namespace lw {
namespace {

Plugin make_plugin() {
  auto table = std::make_shared<CommandTable>();
  table->on("echo", [](const Invocation& inv) { return Reply::value(inv.args()); });
  table->task("add", [](Invocation inv) -> asio::awaitable<Reply> {
    ArgReader r(inv);
    auto a = r.get<int32_t>("a");
    auto b = r.get<int32_t>("b");
    if (r.failed()) co_return r.reply();
    co_return Reply::value(a + b);
  });
  table->task("throws", [](Invocation) -> asio::awaitable<Reply> {
    throw std::runtime_error("boom");
    co_return Reply::null();
  });
  return Plugin{"demo", std::nullopt, CommandTable::handler(table), nullptr, nullptr};
}

TEST(CommandTable, InlineTaskAndUnknown) {
  testing::TestApp app;
  auto p = make_plugin();
  EXPECT_EQ(testing::call(p, app, "echo", {{"x", 1}}).text, R"({"x":1})");
  EXPECT_EQ(testing::call(p, app, "add", {{"a", 2}, {"b", 3}}).text, "5");
  auto bad = testing::call(p, app, "add", {{"a", 2}, {"b", 2.5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `b` for command `add`", 0), 0u);
  EXPECT_FALSE(testing::call(p, app, "throws").ok);
  Invocation inv("nope", std::make_shared<const Json>(Json::object()), [](Reply) {}, &app);
  EXPECT_FALSE(p.command_handler(inv));
}

TEST(CommandTable, ManyTasksAnswerOnce) {
  testing::TestApp app;
  auto p = make_plugin();
  std::atomic<int> answers{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 200; ++i) {
    auto pr = std::make_shared<std::promise<void>>();
    done.push_back(pr->get_future());
    Invocation inv("add", std::make_shared<const Json>(Json{{"a", i}, {"b", 1}}),
                   [&answers, pr](Reply r) {
                     answers++;
                     pr->set_value();
                   },
                   &app);
    inv.respond(Reply::null());  // an early answer wins; the task's is dropped
    ASSERT_TRUE(p.command_handler(inv));
  }
  for (auto& f : done) f.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.load(), 200);
}

}  // namespace
}  // namespace lw
