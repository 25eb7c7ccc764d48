// Extracting one 100 MB deflate entry through the zip service's
// extract_file, against `unzip -p archive entry > file` and
// `bsdtar -xOf archive entry > file` on the same archive (made by Info-ZIP's
// zip), each writing a file in the same folder. The three take turns in
// every round, so a drift of the machine's speed reaches all of them. The
// floor is the faster of the two tools in each round; the goal is at most
// 1.1 times that.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lw/testing.hpp"
#include "lw/zip/service.hpp"

// Handed to posix_spawnp so the tools run with this program's environment.
extern char** environ;

namespace {

// 100,000,000 bytes: the size the source is cut to and that every extracted file is checked
// against.
constexpr size_t kEntrySize = 100'000'000;
// An odd count gives median a single middle value: with 7 it is the fourth-smallest time.
constexpr int kRounds = 7;

// Text of words, about as compressible as a database dump.
void make_source(const std::string& path) {
  const char* words[] = {"flour", "sugar", "butter", "onion", "garlic", "pepper", "simmer", "whisk", "bake",
                         "chop",  "1",     "2",      "250",   "grams",  "cup",    "tbsp",   "salt",  "oil"};
  // A fixed seed makes the same text, and so the same archive, on every run.
  std::mt19937 rng(11);
  std::string chunk;
  FILE* f = std::fopen(path.c_str(), "wb");
  size_t written = 0;
  while (written < kEntrySize) {
    chunk.clear();
    // Builds chunks of at least 1 MiB (1 << 20 = 1,048,576 bytes), overshooting by at most one
    // word and separator.
    while (chunk.size() < (1 << 20)) {
      chunk += words[rng() % std::size(words)];
      // On average one separator in twelve is a newline, which gives the text lines.
      chunk += (rng() % 12 == 0) ? '\n' : ' ';
    }
    // The last write is cut short, so the file ends at exactly kEntrySize bytes.
    const size_t n = std::min(chunk.size(), kEntrySize - written);
    std::fwrite(chunk.data(), 1, n, f);
    written += n;
  }
  std::fclose(f);
}

// Runs argv[0], looked up on PATH, optionally with standard output sent to a file, and waits for
// it; returns its exit status, or -1 when it could not start or did not exit normally.
int spawn_wait(const std::vector<std::string>& argv, const char* stdout_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_TRUNC makes each tool replace the previous round's output instead of writing over only its
  // start.
  if (stdout_path) posix_spawn_file_actions_addopen(&fa, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers; the strings in argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

template <class F>
double seconds(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy to sort; with an even count it would return the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
  char tmpl[] = "/tmp/lw-zip-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string source = dir + "/entry.txt";
  const std::string archive = dir + "/archive.zip";
  make_source(source);
  // -j stores only the file name, so the entry is "entry.txt" as the tools ask for it; -6 sets the
  // deflate level.
  if (spawn_wait({"zip", "-q", "-j", "-6", archive, source}, nullptr) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  // Removed so that only the archive remains in the folder.
  std::filesystem::remove(source);

  lw::testing::TestApp app;
  const lw::Plugin plugin = lw::zip::plugin();
  lw::Reply opened = lw::testing::call(plugin, app, "read", {{"filePath", archive}});
  if (!opened.ok) {
    std::fprintf(stderr, "read: %s\n", opened.text.c_str());
    return 1;
  }
  // The archive is opened once, outside the timing; each round times only extract_file on this
  // handle.
  const uint64_t handle = std::stoull(opened.text);

  const std::string out = dir + "/theirs.txt";
  std::vector<double> ours, unzip, bsdtar, to_floor;
  bool failed = false;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(seconds([&] {
      lw::Reply r = lw::testing::call(
          plugin, app, "extract_file",
          {{"readerHandle", handle}, {"fileIndex", 0}, {"targetFile", dir + "/ours.txt"}, {"overwrite", true}});
      if (!r.ok) {
        std::fprintf(stderr, "extract_file: %s\n", r.text.c_str());
        failed = true;
      }
    }));
    unzip.push_back(seconds([&] {
      if (spawn_wait({"unzip", "-p", archive, "entry.txt"}, out.c_str()) != 0) failed = true;
    }));
    // Both tools write the same file, so its size is checked after each one, before the next tool
    // truncates it.
    if (std::filesystem::file_size(out) != kEntrySize) failed = true;
    bsdtar.push_back(seconds([&] {
      if (spawn_wait({"bsdtar", "-xOf", archive, "entry.txt"}, out.c_str()) != 0) failed = true;
    }));
    if (std::filesystem::file_size(out) != kEntrySize) failed = true;
    // Per-round ratio against that round's faster tool: 1.20 s against min(1.10 s, 1.15 s) gives
    // 1.09.
    to_floor.push_back(ours.back() / std::min(unzip.back(), bsdtar.back()));
  }
  // Only the last round's ours.txt is still there to check.
  const bool same = std::filesystem::file_size(dir + "/ours.txt") == kEntrySize;
  std::filesystem::remove_all(dir);
  if (failed || !same) {
    std::fprintf(stderr, "an extraction failed\n");
    return 1;
  }
  const double a = median(ours), u = median(unzip), b = median(bsdtar);
  std::printf("extract_file, 100 MB deflate entry: %.3f s (median of %d)\n", a, kRounds);
  std::printf("unzip -p > file, same archive:      %.3f s (%.2fx)\n", u, a / u);
  std::printf("bsdtar -xOf > file, same archive:   %.3f s (%.2fx)\n", b, a / b);
  // The median of the per-round ratios, not the ratio of the medians, so a round's drift stays
  // within that round.
  std::printf("ratio to the faster of the two: %.2fx (goal <= 1.1)\n", median(to_floor));
  // The exit status does not depend on the ratio; only a failed extraction returns 1.
  return 0;
}
