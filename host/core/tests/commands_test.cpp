/*
 * Tests CommandTable dispatch through the handler a Plugin carries: commands registered with on
 * and task, argument and exception errors turned into failed answers, one answer per invocation,
 * and the thread each RunMode runs on. Answers arrive through testing::call or through the
 * callback an Invocation is built with.
 */
#include "lw/commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "lw/args.hpp"
#include "lw/runtime.hpp"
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
    // Once any read fails, the reader's reply carries the argument error, and no sum is computed.
    if (r.failed()) co_return r.reply();
    co_return Reply::value(a + b);
  });
  table->task("throws", [](Invocation) -> asio::awaitable<Reply> {
    throw std::runtime_error("boom");
    co_return Reply::null();
  });
  // Answers early itself; the value it returns after that must be dropped.
  table->task("twice", [](Invocation inv) -> asio::awaitable<Reply> {
    // The early answer is the one that must reach the caller. The returned "late" value must be
    // dropped.
    inv.respond(Reply::value("early"));
    co_return Reply::value("late");
  });
  return Plugin{.name = "demo", .command_handler = CommandTable::handler(table)};
}

TEST(CommandTable, InlineTaskAndUnknown) {
  testing::TestApp app;
  auto p = make_plugin();
  EXPECT_EQ(testing::call(p, app, "echo", {{"x", 1}}).text, R"({"x":1})");
  EXPECT_EQ(testing::call(p, app, "add", {{"a", 2}, {"b", 3}}).text, "5");
  auto bad = testing::call(p, app, "add", {{"a", 2}, {"b", 2.5}});
  EXPECT_FALSE(bad.ok);
  // rfind with position 0 checks that the text starts with the prefix; 2.5 is not a 32-bit
  // integer.
  EXPECT_EQ(bad.text.rfind("invalid args `b` for command `add`", 0), 0u);
  EXPECT_FALSE(testing::call(p, app, "throws").ok);
  Invocation inv(
      "nope", std::make_shared<const Json>(Json::object()), [](Reply) {}, &app);
  // An unknown command makes the handler return false, and nothing is answered.
  EXPECT_FALSE(p.command_handler(inv));
}

TEST(CommandTable, ManyTasksAnswerOnceEachWithItsOwnAnswer) {
  testing::TestApp app;
  auto p = make_plugin();
  constexpr int kTasks = 200;
  std::mutex m;
  std::map<std::string, std::vector<std::string>> answers;  // command #i -> answer texts
  std::vector<std::future<void>> done;
  auto start = [&](const std::string& command, Json args, const std::string& key) {
    auto pr = std::make_shared<std::promise<void>>();
    done.push_back(pr->get_future());
    Invocation inv(
        command, std::make_shared<const Json>(std::move(args)),
        [&m, &answers, key, pr](Reply r) {
          std::lock_guard lock(m);
          answers[key].push_back(r.text);
          // Only the first answer completes the promise. Later answers are still recorded, so
          // duplicates show up in the check below.
          if (answers[key].size() == 1) pr->set_value();
        },
        &app);
    ASSERT_TRUE(p.command_handler(inv));
  };
  for (int i = 0; i < kTasks; ++i) start("add", {{"a", i}, {"b", 1}}, "add " + std::to_string(i));
  for (int i = 0; i < kTasks; ++i) start("twice", Json::object(), "twice " + std::to_string(i));
  for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Time for any second answer to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(m);
  ASSERT_EQ(answers.size(), size_t(2 * kTasks));
  for (int i = 0; i < kTasks; ++i) {
    // Each "add i, 1" is answered exactly once with i + 1, and each "twice" exactly once with
    // "early".
    EXPECT_EQ(answers["add " + std::to_string(i)], std::vector<std::string>{std::to_string(i + 1)});
    EXPECT_EQ(answers["twice " + std::to_string(i)], std::vector<std::string>{R"("early")"});
  }
}

// Each mode runs where it says: inline inside the dispatch on the caller's
// thread, a task on a runtime worker, a thread of its own on neither; a
// plain handler that throws still answers, in every mode.
TEST(CommandTable, RunModesRunWhereTheySay) {
  testing::TestApp app;
  auto table = std::make_shared<CommandTable>();
  const auto caller = std::this_thread::get_id();
  auto where = [caller](const Invocation& inv) {
    if (inv.args().contains("throw")) throw std::runtime_error("boom");
    if (std::this_thread::get_id() == caller) return Reply::value("caller");
    return Reply::value(runtime::executor().running_in_this_thread() ? "runtime" : "own");
  };
  table->on("inline", RunMode::Inline, where);
  // Registering without a mode gives Inline, as the case table checks.
  table->on("short", where);
  table->on("task", RunMode::Task, where);
  table->on("thread", RunMode::Thread, where);
  const Plugin p{.name = "modes", .command_handler = CommandTable::handler(table)};

  struct Case {
    const char* command;
    RunMode mode;
    const char* ran_on;
  };
  for (const Case& c : {Case{"inline", RunMode::Inline, R"("caller")"}, Case{"short", RunMode::Inline, R"("caller")"},
                        Case{"task", RunMode::Task, R"("runtime")"}, Case{"thread", RunMode::Thread, R"("own")"}}) {
    EXPECT_EQ(table->mode(c.command), c.mode) << c.command;
    EXPECT_EQ(testing::call(p, app, c.command).text, c.ran_on) << c.command;
    if (c.mode == RunMode::Inline) continue;  // the dispatch catches those
    auto thrown = testing::call(p, app, c.command, {{"throw", true}});
    EXPECT_FALSE(thrown.ok);
    // Task and Thread handlers that throw still answer, with "internal error: " followed by the
    // exception's message.
    EXPECT_EQ(thrown.text, "internal error: boom") << c.command;
  }
  EXPECT_EQ(table->mode("nope"), std::nullopt);
}

}  // namespace
}  // namespace lw
