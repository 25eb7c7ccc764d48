/*
 * Tests for the stdout plugin, which point fd 1 or 2 at a temporary file or a pipe and then
 * compare the bytes that arrive with the replies that come back. `Redirect` swaps a descriptor
 * with `dup2` and restores it when it goes out of scope, and `TempFile` supplies the file that
 * receives the output. The cases cover line ends and refused arguments, writing to a pipe whose
 * read end is closed, and many large lines sent at once that must not interleave.
 */
#include "lw/stdout/service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lw/streams.hpp"
#include "lw/testing.hpp"

namespace lw {
namespace {

// Points fd at another file for the life of the object.
class Redirect {
 public:
  // `dup` keeps the original target so that the destructor can restore it. Any pending stdio
  // buffers are flushed first so that they reach the old target and not the new one.
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(target, fd);
  }
  ~Redirect() {
    // The original target is restored before the saved copy is closed, so the descriptor number is
    // never left pointing at nothing.
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempFile {
  TempFile() {
    // `mkstemp` replaces the XXXXXX in place, so `path` is read from `name` only after the call.
    char name[] = "/tmp/lw-stdout-XXXXXX";
    fd = mkstemp(name);
    path = name;
  }
  ~TempFile() {
    close(fd);
    unlink(path.c_str());
  }
  int fd;
  std::string path;
};

TEST(Stdout, WritesTheMessageAndOneLineEnd) {
  lw::testing::TestApp app;
  Plugin p = stdout::plugin();
  for (auto [command, fd] : {std::pair{"write", STDOUT_FILENO}, std::pair{"ewrite", STDERR_FILENO}}) {
    TempFile file;
    std::vector<Reply> replies;
    {
      // The redirect ends with this block and before any EXPECT, so gtest's own output never lands
      // in the file.
      Redirect to(fd, file.fd);
      for (const char* m : {"", "two\nlines", "\xc3\xa9t\xc3\xa9", "last"}) {
        replies.push_back(testing::call(p, app, command, {{"message", m}}));
      }
      // Refused before anything is written.
      replies.push_back(testing::call(p, app, command, {{"message", 5}}));
      replies.push_back(testing::call(p, app, command, Json::object()));
    }
    // Each of the four accepted messages is followed by exactly one '\n'. The empty message gives
    // a lone '\n', and the embedded newline passes through unchanged. The two refused calls add no
    // bytes.
    EXPECT_EQ(read_file(file.path), "\ntwo\nlines\n\xc3\xa9t\xc3\xa9\nlast\n") << command;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[i].text, "null") << command;
    // `rfind` with position 0 is a prefix test on the reply text.
    EXPECT_EQ(replies[4].text.rfind(std::string("invalid args `message` for command `") + command + "`: ", 0), 0u)
        << replies[4].text;
    EXPECT_FALSE(replies[5].ok);
  }
}

TEST(Stdout, ClosedPipeAnswersAnErrorAndTheProcessGoesOn) {
  prepare_standard_streams();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, any write to `fds[1]` fails with a broken pipe. The test reaching
  // its EXPECTs shows that the write did not end the process.
  close(fds[0]);
  lw::testing::TestApp app;
  Reply r;
  {
    Redirect to(STDOUT_FILENO, fds[1]);
    r = testing::call(stdout::plugin(), app, "write", {{"message", "lost"}});
  }
  close(fds[1]);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("standard output"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("Broken pipe"), std::string::npos) << r.text;
}

TEST(Stdout, ConcurrentLinesNeverMix) {
  // Lines far larger than a pipe's buffer go out in several writes each.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  // The pipe is drained concurrently, because otherwise every writer would block once the pipe's
  // buffer fills.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  lw::testing::TestApp app;
  Plugin p = stdout::plugin();
  constexpr int kLines = 16;
  constexpr size_t kSize = 300000;
  {
    Redirect to(STDOUT_FILENO, fds[1]);
    std::vector<std::future<Reply>> answers;
    for (int i = 0; i < kLines; ++i) {
      auto pr = std::make_shared<std::promise<Reply>>();
      answers.push_back(pr->get_future());
      // Replies arrive through the callback, so each one is routed into its own promise and
      // collected as a future.
      Invocation inv(
          "write", std::make_shared<const Json>(Json{{"message", std::string(kSize, char('a' + i))}}),
          [pr](Reply r) { pr->set_value(std::move(r)); }, &app);
      ASSERT_TRUE(p.command_handler(inv));
    }
    for (auto& a : answers) EXPECT_EQ(a.get().text, "null");
  }
  // `Redirect` has already put fd 1 back, so closing `fds[1]` closes the last write end and `read`
  // returns 0.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // 16 lines of 300000 bytes plus a newline each give 4800016 bytes in total.
  ASSERT_EQ(got.size(), kLines * (kSize + 1));
  std::string seen;
  // The loop steps through records of kSize + 1 bytes. A line mixed with another would contain a
  // second letter, which `find_first_not_of(line[0])` would find.
  for (size_t at = 0; at < got.size(); at += kSize + 1) {
    std::string_view line(got.data() + at, kSize);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string_view::npos) << "line " << at / (kSize + 1) << " mixed";
    EXPECT_EQ(got[at + kSize], '\n');
    seen.push_back(line[0]);
  }
  // Lines use 'a' + i for i from 0 to 15, so after sorting the letters must read a through p,
  // which shows that each line arrived once in any order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, "abcdefghijklmnop");
}

}  // namespace
}  // namespace lw
