#include "lw/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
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
  // More than the pipe will hold: the read ends at end of file.
  std::thread reader([&] { got = read_up_to(in.get(), text.size() + 4096); });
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

  auto r = read_up_to(-1, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Bad file descriptor");

  EXPECT_EQ(os_error("", ENOENT), "No such file or directory");
  EXPECT_EQ(os_error("open /x", EACCES), "open /x: Permission denied");
  EXPECT_EQ(errno_error("", ENOENT).kind, ErrorKind::NotFound);
  EXPECT_EQ(errno_error("", EACCES).kind, ErrorKind::Forbidden);
}

// Only a regular file is read, and only up to its size at open; opening a
// FIFO or a device never waits and reads nothing.
TEST(RegularFile, OnlyARegularFileUpToItsSizeAtOpen) {
  char folder[] = "/tmp/lw-fd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string file = dir + "/f", fifo = dir + "/fifo", zero = dir + "/zero";
  ASSERT_TRUE(write_all(UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)).get(), "0123456789"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);

  auto f = open_regular(file);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->size, 10u);
  // It grows after the open: the read stops at the size found then.
  ASSERT_TRUE(write_all(UniqueFd(::open(file.c_str(), O_WRONLY | O_APPEND)).get(), "more"));
  auto text = read_up_to(f->fd.get(), f->size);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "0123456789");
  auto g = open_regular(file);
  std::string pieces;
  ASSERT_TRUE(read_up_to(g->fd.get(), g->size, [&](std::string_view b) -> Result<void> {
    pieces += b;
    return {};
  }));
  EXPECT_EQ(pieces, "0123456789more");
  // A shorter file than the size asked: what it has.
  auto h = open_regular(file);
  EXPECT_EQ(*read_up_to(h->fd.get(), 100), "0123456789more");

  const struct {
    std::string path;
    std::string text;
  } refused[] = {
      {fifo, "'" + fifo + "' is not a regular file"},     {zero, "'" + zero + "' is not a regular file"},
      {"/dev/null", "'/dev/null' is not a regular file"}, {dir, "Is a directory"},
      {dir + "/missing", "No such file or directory"},
  };
  for (const auto& c : refused) {
    auto r = open_regular(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.text);
  }
  EXPECT_EQ(open_regular(fifo).error().kind, ErrorKind::Unsupported);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lw
