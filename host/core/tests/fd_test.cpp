#include "lw/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace lw {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int r = fds[0];
  {
    UniqueFd a(r);
    UniqueFd w(fds[1]);
    EXPECT_TRUE(a);
    UniqueFd b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), r);
    int raw = w.release();
    EXPECT_FALSE(w);
    EXPECT_TRUE(is_open(raw));
    w.reset(raw);
    b = std::move(b);  // self-move keeps it
    EXPECT_TRUE(is_open(r));
  }
  EXPECT_FALSE(is_open(r));
  EXPECT_FALSE(is_open(fds[1]));
}

// A pipe's buffer is far smaller than the text, so both loops see short
// reads and writes; the reader runs on its own thread.
TEST(FdLoops, MoveEveryByteThroughShortTransfers) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd in(fds[0]), out(fds[1]);
  fcntl(out.get(), F_SETPIPE_SZ, 4096);
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) text += std::to_string(i) + ',';
  Result<std::string> got = Error{"not read"};
  std::thread reader([&] { got = read_all(in.get()); });
  auto w = write_all(out.get(), text);
  out.reset();
  reader.join();
  ASSERT_TRUE(w.ok()) << w.error().message;
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->size(), text.size());
  EXPECT_TRUE(*got == text);
}

TEST(FdLoops, FailuresCarryTheSystemsTextAndKind) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  UniqueFd out(fds[1]);
  auto w = write_all(out.get(), "x");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, "Broken pipe");
  EXPECT_EQ(w.error().kind, ErrorKind::Io);

  auto r = read_all(-1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Bad file descriptor");

  EXPECT_EQ(os_error("", ENOENT), "No such file or directory");
  EXPECT_EQ(os_error("open /x", EACCES), "open /x: Permission denied");
  EXPECT_EQ(errno_error("", ENOENT).kind, ErrorKind::NotFound);
  EXPECT_EQ(errno_error("", EACCES).kind, ErrorKind::Forbidden);
}

}  // namespace
}  // namespace lw
