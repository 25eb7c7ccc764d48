/*
 * Exercises the headless host by running it as a child through HeadlessChild and exchanging
 * protocol lines with it. Each request is a JSON line with an id and a cmd, and each answer is a
 * line carrying that id with ok and either value or error. Raw bytes travel as a "bytes n" line,
 * then exactly n bytes, then a request whose parts name the argument and size they fill. The tests
 * check that refused, malformed or oversized input gets an answer or is skipped while the next
 * request is still served. The probe tests check the order of set-ups and exit hooks at end of
 * input and on a failed set-up.
 */
#include <gtest/gtest.h>

#include <set>

#include "lw/bytes.hpp"
#include "lw/envelope.hpp"
#include "lw/headless_child.hpp"

namespace lw {
namespace {

using testing::HeadlessChild;

TEST(Headless, AnswersAndRefusalsAsLines) {
  HeadlessChild child;
  // Ids come from call in sending order, so the first call is answered with id 1 and the second
  // with id 2.
  EXPECT_EQ(child.call("plugin:path|join", {{"paths", {"a", "b"}}}).dump(), R"({"id":1,"ok":true,"value":"a/b"})");
  EXPECT_EQ(child.call("plugin:nobody|x").dump(), R"({"id":2,"ok":false,"error":"plugin nobody not found"})");

  // A line that is no request is skipped, noted on standard error.
  child.send_line("not json");
  // The next line read carries id 3, which shows that "not json" produced no answer line of its
  // own.
  child.send_line(R"({"id": 3, "cmd": "plugin:path|join"})");
  auto a = child.read_line();
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["id"], 3);
  EXPECT_EQ((*a)["error"], "invalid args `paths` for command `join`: missing required argument");

  auto dir = child.call("plugin:path|resolve_directory", {{"directory", 14}});
  EXPECT_EQ(dir["value"], child.dir() + "/data/com.ladlewise.desktop");

  // End of input is how the child is asked to stop; it exits with 0 and its standard error keeps
  // the skipped line.
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_NE(child.stderr_text().find("not json"), std::string::npos);
}

TEST(Headless, LinesThatDoNotParseAreAnsweredWhenTheirIdIsRead) {
  HeadlessChild child;
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":11,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(60000, '[') +
           std::string(60000, ']') + "}}",
       "the request nests arrays and objects deeper than 512 levels"},
      {R"({"id":12,"cmd":"\ud800"})", "surrogate U+D800..U+DBFF"},
      {"{\"id\":13,\"cmd\":\"\xff\"}", "ill-formed UTF-8 byte"},
      {R"({"id":14,"cmd":"x","args":{"n":1e400}})", "number overflow parsing '1e400'"},
  };
  // After each bad line the same loop reads one answer, so a line that got no answer would leave
  // every later read off by one.
  for (const auto& c : cases) {
    child.send_line(c.line);
    auto a = child.read_line();
    ASSERT_TRUE(a) << c.error << "; stderr: " << child.stderr_text();
    EXPECT_EQ((*a)["ok"], false);
    EXPECT_NE((*a)["error"].get<std::string>().find(c.error), std::string::npos) << (*a)["error"];
  }
  // Still serving.
  EXPECT_EQ(child.call("plugin:path|join", {{"paths", {"a"}}})["value"], "a");
}

TEST(Headless, BytesBesideARequestArriveAsSentAndKeepTheStreamInStep) {
  HeadlessChild child;
  // Pre-incremented inside the lambda, so the requests carry ids 101, 102 and so on, and each
  // answer is checked against its own id.
  int64_t id = 100;
  // "bytes <n>", the bytes, then the request naming them as its part.
  auto send_pixels = [&](const std::string& bytes, const std::string& parts) {
    child.send_line("bytes " + std::to_string(bytes.size()));
    child.send_raw(bytes);
    child.send_line(R"({"id":)" + std::to_string(++id) +
                    R"(,"cmd":"plugin:image|from_vec_rgb","args":{"width":1,"height":1,"data":null},"parts":)" + parts +
                    "}");
    auto a = child.read_line();
    // A throw rather than ASSERT, because gtest's fatal assertions only work in functions
    // returning void.
    if (!a) throw std::runtime_error("no answer; stderr: " + child.stderr_text());
    EXPECT_EQ((*a)["id"], id);
    return *a;
  };
  auto part = [](size_t size) { return R"([{"key":"data","size":)" + std::to_string(size) + "}]"; };

  std::string every;  // each byte value, a line end and a would-be announcement among them
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  // The bytes hold all 256 values and text shaped like a line end, a "bytes 3" line and a request,
  // 274 bytes in all; a reader that took payload as lines would break on them.
  every += "\nbytes 3\n{\"id\":1}\n";
  // Size is 1,572,871 bytes, filled with values that change with position, so a shifted or dropped
  // byte would not compare equal.
  std::string large(1536 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const std::string& bytes : {std::string("abc"), every, large}) {
    auto made = send_pixels(bytes, part(bytes.size()));
    ASSERT_EQ(made["ok"], true) << made.dump();
    // image_bytes answers in base64, so decoding it and comparing with the sent string proves the
    // bytes arrived unchanged.
    auto back = child.call("plugin:image|image_bytes", {{"imageHandle", made["value"]}});
    auto decoded = base64_decode(back["value"].get<std::string>());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::string(decoded->begin(), decoded->end()) == bytes) << bytes.size() << " bytes";
  }
  // The service's own refusal, as for the same bytes in base64 text.
  for (const std::string& bytes : {std::string(), std::string("a")})
    EXPECT_EQ(send_pixels(bytes, part(bytes.size()))["error"], "invalid buffer size given");
  // Four bytes are sent while the part claims three; the leftover byte is refused rather than
  // spilling into the next line.
  EXPECT_EQ(send_pixels("abcd", part(3))["error"], "the request's byte parts are shorter than the bytes sent");

  // Parts without their bytes, bytes without parts: refused, and what follows is read as before.
  child.send_line(R"({"id":1,"cmd":"plugin:path|join","args":{"paths":null},"parts":[{"key":"paths","size":0}]})");
  EXPECT_EQ((*child.read_line())["error"], "headless: a request with byte parts needs a \"bytes n\" line before it");
  // The two newline bytes are payload; if they were read as lines, the request after them would be
  // out of step.
  child.send_line("bytes 2");
  child.send_raw("\n\n");
  child.send_line(R"({"id":2,"cmd":"plugin:path|join","args":{"paths":["a"]}})");
  EXPECT_EQ((*child.read_line())["error"], "headless: bytes came before a request without byte parts");
  EXPECT_EQ(child.call("plugin:path|join", {{"paths", {"a", "b"}}})["value"], "a/b");
}

TEST(Headless, RequestsOverTheBoundOrWithSomethingAfterThemAreRefusedAndTheNextIsServed) {
  HeadlessChild child;
  // Built from kMaxRequestSize, so the expected text follows the bound whatever its value.
  const std::string bound = std::to_string(kMaxRequestSize) + " bytes a request may hold";
  // A text over the bound, answered by the id at its head.
  std::string line = R"({"id":21,"cmd":"plugin:path|join","args":{"paths":[")";
  // Padding with 'x' up to kMaxRequestSize + 10 and then appending four closing characters makes
  // the line kMaxRequestSize + 14 bytes, which the error reports.
  line.resize(kMaxRequestSize + 10, 'x');
  line += "\"]}}";
  child.send_line(line);
  auto a = child.read_line();
  ASSERT_TRUE(a) << child.stderr_text();
  EXPECT_EQ((*a)["id"], 21);
  EXPECT_EQ((*a)["error"], "the request is " + std::to_string(line.size()) + " bytes, more than the " + bound);
  // Releasing the oversized buffer so it is not kept for the rest of the test.
  line.clear();
  line.shrink_to_fit();
  // Bytes over the bound are passed over, and their request refused.
  const size_t over = kMaxRequestSize + 1;
  child.send_line("bytes " + std::to_string(over));
  // Newlines as payload: if the child did not skip exactly these bytes, they would be read as
  // empty lines ahead of request 22.
  child.send_raw(std::string(over, '\n'));
  child.send_line(
      R"({"id":22,"cmd":"plugin:image|from_vec_rgb","args":{"width":1,"height":1,"data":null},"parts":[{"key":"data","size":)" +
      std::to_string(over) + "}]}");
  a = child.read_line();
  ASSERT_TRUE(a) << child.stderr_text();
  EXPECT_EQ((*a)["id"], 22);
  EXPECT_EQ((*a)["error"], "the request is " + std::to_string(over) + " bytes, more than the " + bound);
  // Something after the value; a part's key twice.
  child.send_raw(std::string("{\"id\":23,\"cmd\":\"plugin:path|join\",\"args\":{\"paths\":[\"a\"]}}\0text\n", 63));
  a = child.read_line();
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["id"], 23);
  EXPECT_NE((*a)["error"].get<std::string>().find("a NUL byte at offset 57"), std::string::npos) << *a;
  child.send_line("bytes 6");
  child.send_raw("abcdef");
  child.send_line(R"({"id":24,"cmd":"plugin:image|from_vec_rgb","args":{"width":1,"height":1,"data":null},)"
                  R"("parts":[{"key":"data","size":3},{"key":"data","size":3}]})");
  a = child.read_line();
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["id"], 24);
  EXPECT_EQ((*a)["error"], "the request's byte parts name the argument `data` twice");
  // After the four refusals a plain call is still answered correctly, showing the stream stayed in
  // step.
  EXPECT_EQ(child.call("plugin:path|join", {{"paths", {"a", "b"}}})["value"], "a/b");
}

TEST(Headless, PageEventsComeAsHandlerLines) {
  HeadlessChild child;
  // The listen answer's value is the listener id that the later handler line must echo.
  auto id = child.call("plugin:event|listen", {{"event", "ping"}, {"windowLabel", nullptr}, {"handler", 7}})["value"];
  auto emitted = child.call("plugin:event|emit", {{"event", "ping"}, {"windowLabel", nullptr}, {"payload", {1, "x"}}});
  EXPECT_EQ(emitted["value"], nullptr);
  // Expected right after emit returns, so the handler line has already been recorded by then; the
  // event shows the window label "main" although null was passed.
  ASSERT_EQ(child.events.size(), 1u);
  EXPECT_EQ(child.events[0].dump(),
            R"({"handler":7,"event":{"event":"ping","windowLabel":"main","payload":[1,"x"],"id":)" + id.dump() + "}}");
}

TEST(Headless, ServiceOutputStaysOffTheProtocol) {
  HeadlessChild child;
  // Many task answers in flight at once; every one comes back as a whole line.
  constexpr int kWrites = 300;
  // All 300 requests are sent before any answer is read, so the task answers are in flight
  // together.
  for (int i = 0; i < kWrites; ++i) child.send("plugin:stdout|write", {{"message", "line " + std::to_string(i)}}, i);
  std::set<int64_t> ids;
  for (int i = 0; i < kWrites; ++i) {
    auto line = child.read_line();
    ASSERT_TRUE(line) << child.stderr_text();
    EXPECT_EQ((*line)["value"], nullptr);
    ids.insert((*line)["id"].get<int64_t>());
  }
  // 300 distinct ids means no answer was lost, duplicated or cut into pieces.
  EXPECT_EQ(ids.size(), size_t(kWrites));
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
  std::string out = child.stdout_text();
  for (int i : {0, 150, kWrites - 1}) EXPECT_NE(out.find("line " + std::to_string(i) + "\n"), std::string::npos);
  // Once the child has exited, its standard output holds exactly 300 newlines, one per written
  // message, so no protocol line was mixed in.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kWrites);
}

TEST(HeadlessProbe, EndOfInputRunsEveryExitHookInOrder) {
  // The probe program registers first, second and third in that order; only first has a
  // configuration, {"n":1}.
  HeadlessChild child(HeadlessChild::Options{LW_PROBE_PATH, {}, {}, {}});
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.stderr_text(),
            "set up first with {\"n\":1}\nset up second with null\nset up third with null\n"
            "exit hook first\nexit hook second\nexit hook third\n");
}

TEST(HeadlessProbe, AFailedSetUpEndsWith101AndStopsLaterSetUps) {
  HeadlessChild child(HeadlessChild::Options{LW_PROBE_PATH, {}, {{"LW_PROBE_FAIL", "1"}}, {}});
  // Setting LW_PROBE_FAIL makes second's set-up fail: the run ends with 101, third is never set up
  // and no exit hook runs.
  EXPECT_EQ(child.wait_exit(), 101);
  EXPECT_EQ(child.stderr_text(),
            "set up first with {\"n\":1}\nerror while running the application: second: cannot start the probe\n");
}

}  // namespace
}  // namespace lw
