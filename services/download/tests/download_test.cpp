/*
 * Tests the download command end to end: each test calls the plugin's "download" against a
 * loopback HTTP server, then checks three things. These are the events the app recorded, the
 * target and partial files in a temporary folder, and the Range headers the server logged.
 * DownloadApp records every emitted event and notes, at each event that reaches the total, whether
 * the target exists; DownloadTest::download clears that record first, so checks see only the
 * latest call. Bodies are compared with expected_body, which the server's /data answers follow, so
 * a file built from a cut and a resume can be checked byte for byte. Query strings on /data such
 * as ?drop=, ?hold=, ?shift=, ?norange= and ?chunked= shape how the server answers each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "curl_library.hpp"
#include "loopback.hpp"
#include "lw/download/service.hpp"
#include "lw/testing.hpp"

namespace lw::download {
namespace {

namespace fs = std::filesystem;
using test::expected_body;
using test::LoopbackServer;

// The total that the error texts quote as 1000000; it is large enough to hold cut points such as
// 65536 and 500001.
constexpr uint64_t kSize = 1'000'000;
// The id names the partial file (file.bin_42) and ends every event name, e.g.
// download:progress-42.
constexpr const char* kId = "42";

// Reads raw bytes so binary bodies compare exactly; it also reads /proc/self/maps below.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Equal bytes, or where they first differ (not the whole megabyte).
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the first differing index, or at the shorter length when one is a prefix of the
  // other; e.g. a 1000-byte file against a 1000000-byte body reports 1000.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Only the two sizes and the index go into the message, so a megabyte mismatch stays readable.
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

// Truncates, so a case replaces whatever an earlier case left with exactly its own content.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Records what the service sends and notes, at the event that reaches the
// total, whether the target was already in place.
class DownloadApp : public testing::TestApp {
 public:
  // Checks the target before recording the event, so expect_complete can tell whether the final
  // progress event came only after the file had its final name.
  void emit(const std::string& event, const Json& payload) override {
    // Any id matches, and each event at or past the total overwrites the note, so the last such
    // event decides; with a zero-size body even 0 of 0 counts.
    if (event.rfind("download:progress-", 0) == 0 && payload["totalDownloaded"] >= payload["totalSize"])
      target_in_place_at_end = fs::exists(target);
    testing::TestApp::emit(event, payload);
  }
  Result<std::string> resolve_directory(BaseDirectory dir) const override {
    // Makes every folder lookup fail, so a test can see what happens without a data folder.
    if (no_folders) return Error{"unknown path"};
    return testing::TestApp::resolve_directory(dir);
  }

  // Payloads for this test's id only, in the order they were emitted.
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (auto& [name, payload] : events)
      if (name == std::string("download:progress-") + kId) out.push_back(payload);
    return out;
  }
  // Error events carry a bare string payload, hence get<std::string>.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (auto& [name, payload] : events)
      if (name == std::string("download:error-") + kId) out.push_back(payload.get<std::string>());
    return out;
  }
  // Called before each download so neither events nor the end-of-download note carry over between
  // cases.
  void forget() {
    events.clear();
    target_in_place_at_end.reset();
  }

  // Set by DownloadTest::download to the path the current case expects.
  fs::path target;
  // Empty until an event reaches the total; tests compare it with true, so a missing final event
  // fails as well.
  std::optional<bool> target_in_place_at_end;
  bool no_folders = false;
};

class DownloadTest : public ::testing::Test {
 protected:
  // One server process serves every test of the suite, so its log is drained per test in SetUp.
  static void SetUpTestSuite() {
    // The loopback server is never reached through a proxy of the machine.
    setenv("no_proxy", "127.0.0.1", 1);
    server_ = new LoopbackServer();
  }
  // Deleting the server closes its stdin and waits for the process.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    dir_ = fs::path(tmp_.path());
    target_ = dir_ / "file.bin";
    // The partial file sits beside the target, named after it plus _ and the id.
    partial_ = dir_ / (std::string("file.bin_") + kId);
    // The server's log starts with this test.
    server_->ranges();
  }

  // One download; its events stay in app_ until the next one.
  Reply download(const std::string& uri, std::string output, bool resume) {
    // Clears the previous call's record so the checks see only this download.
    app_->forget();
    app_->target = target_;
    return testing::call(plugin_, *app_, "download",
                         Json{{"uri", uri}, {"outputFile", output}, {"downloadId", kId}, {"resume", resume}});
  }
  // The usual case: the output is the absolute target path.
  Reply download(const std::string& uri, bool resume) { return download(uri, target_.string(), resume); }

  // A download that completed: answered 0, no error, the target whole with
  // no partial file left, the last progress event at the total and sent
  // only once the target was in place.
  void expect_complete(const Reply& r, uint64_t size) {
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "0");
    // The streamed message runs only when the check fails, so front() is only reached when the
    // list is not empty.
    EXPECT_TRUE(app_->errors().empty()) << app_->errors().front();
    EXPECT_TRUE(same_bytes(read_file(target_), expected_body(size)));
    EXPECT_FALSE(fs::exists(partial_));
    auto p = app_->progress();
    ASSERT_FALSE(p.empty());
    // Compared as dumped JSON, so the last event must hold exactly these two keys with these
    // values.
    EXPECT_EQ(p.back().dump(), Json({{"totalSize", size}, {"totalDownloaded", size}}).dump());
    // Checks that the final event was sent only once the target existed.
    EXPECT_EQ(app_->target_in_place_at_end, true);
    // Every event before the last stays below the total; only the last may reach it.
    for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LT(p[i]["totalDownloaded"], p[i]["totalSize"]) << i;
  }

  // The command still succeeds when the transfer fails; the failure arrives as exactly one error
  // event, whose text is returned, or an empty string once the check has already failed.
  std::string error_of(const Reply& r) {
    EXPECT_TRUE(r.ok) << r.text;
    auto e = app_->errors();
    EXPECT_EQ(e.size(), 1u);
    return e.empty() ? std::string() : e.front();
  }

  static std::string data(uint64_t size, const std::string& query = "") {
    return server_->url("/data/" + std::to_string(size) + query);
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static LoopbackServer* server_;
  testing::TempDir tmp_;
  fs::path dir_;
  fs::path target_;
  fs::path partial_;
  // A new plugin and app for each test, so listeners and events never leak between tests.
  Plugin plugin_ = plugin();
  std::unique_ptr<DownloadApp> app_ = std::make_unique<DownloadApp>();
};

LoopbackServer* DownloadTest::server_ = nullptr;

TEST_F(DownloadTest, CompletesDirectlyThroughRedirectsAndWhenEmpty) {
  struct Case {
    std::string path;
    uint64_t size;
  };
  const std::vector<Case> cases = {
      {"/data/" + std::to_string(kSize), kSize},
      {"/redirect/10/data/" + std::to_string(kSize), kSize},
      {"/data/0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Removed so no case finds an old target to back up.
    fs::remove(target_);
    expect_complete(download(server_->url(c.path), false), c.size);
    // The cancel listener registered for the transfer is gone once it ends.
    EXPECT_EQ(app_->listeners(std::string("download:cancel-") + kId), 0u);
  }
  // Without resume no range is asked for.
  EXPECT_EQ(server_->ranges(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(DownloadTest, ResumedAfterACutIsByteIdentical) {
  // Cuts at 0, 1 and kSize - 1 cover the edges: an empty partial file and one missing only its
  // last byte.
  for (uint64_t cut : {uint64_t{0}, uint64_t{1}, uint64_t{4095}, uint64_t{65536}, uint64_t{500'001}, kSize - 1}) {
    SCOPED_TRACE(cut);
    fs::remove(target_);
    // drop=N makes the server stop after N bytes; even without resume, what came stays in the
    // partial file.
    Reply cutoff = download(data(kSize, "?drop=" + std::to_string(cut)), false);
    EXPECT_EQ(error_of(cutoff), "failed to read more data from URI, stopped at " + std::to_string(cut) + " of " +
                                    std::to_string(kSize) + " bytes");
    EXPECT_FALSE(fs::exists(target_));
    // The partial file holds exactly the first cut bytes of the body.
    EXPECT_TRUE(same_bytes(read_file(partial_), expected_body(cut)));

    expect_complete(download(data(kSize), true), kSize);
    // The resumed download's first event already counts the kept bytes, e.g. 500001 for that cut.
    EXPECT_EQ(app_->progress().front()["totalDownloaded"], cut);
    // The first request had no Range; the resume asks from the cut onward, e.g. bytes=65536-.
    EXPECT_EQ(server_->ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  }
}

// What the partial file holds before a resume, and how the server answers.
TEST_F(DownloadTest, ResumeTrustsOnlyAnAnswerThatContinuesThePartialFile) {
  struct Case {
    const char* name;
    std::string partial;  // nullopt: none
    bool has_partial;
    std::string query;
    std::string error;  // empty: completes
  };
  // 1000 bytes that are not the body, to show that a 200 answer replaces them instead of being
  // appended.
  const std::string garbage(1000, 'x');
  const std::vector<Case> cases = {
      {"no partial file asks from 0", "", false, "", ""},
      {"200 to a range request starts anew", garbage, true, "?norange=1", ""},
      {"416 for a complete partial file", expected_body(kSize), true, "", ""},
      {"206 from the wrong byte", expected_body(1000), true, "?shift=10",
       "server did not resume at byte 1000 (content range 'bytes 990-999999/1000000')"},
      {"416 for a partial file beyond the size", expected_body(kSize) + "extra", true, "",
       "server answered with HTTP status 416"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    fs::remove(partial_);
    // has_partial separates an absent partial file from an empty one, which the string alone
    // cannot.
    if (c.has_partial) write_file(partial_, c.partial);
    Reply r = download(data(kSize, c.query), true);
    if (c.error.empty()) {
      expect_complete(r, kSize);
    } else {
      EXPECT_EQ(error_of(r), c.error);
      EXPECT_FALSE(fs::exists(target_));
      // On error the partial file is left exactly as it was written before, so nothing from the
      // answer was appended.
      EXPECT_TRUE(same_bytes(read_file(partial_), c.partial));
    }
  }
}

TEST_F(DownloadTest, EveryFailureReachesThePageAsItsText) {
  struct Case {
    const char* name;
    std::string uri;
    std::string output;
    bool resume;
    std::function<void()> prepare;
    std::string text;
    bool exact = true;  // else a part of the HTTP client's own text
  };
  // A working URI, so each case fails only for the reason it sets up.
  const std::string ok = data(kSize);
  const std::string partial = partial_.string();
  // The name a replaced target is moved to; a folder placed there blocks that move.
  const std::string backup = target_.string() + "_backup";
  const std::string no_file = "no output file specified, don't know where to save the downloaded file";
  const std::vector<Case> cases = {
      {"empty output", ok, "", false, {}, no_file},
      {"root output", ok, "/", false, {}, no_file},
      {"output ending in ..", ok, (dir_ / "..").string(), false, {}, no_file},
      // As root too, though the system would let root write there.
      {"read-only folder", ok, (dir_ / "ro" / "file.bin").string(), false,
       [&] {
         fs::create_directories(dir_ / "ro");
         // 0555 leaves the folder readable and enterable but not writable.
         fs::permissions(dir_ / "ro", fs::perms(0555));
       },
       "'" + (dir_ / "ro").string() + "' is not writable"},
      {"missing folder",
       ok,
       (dir_ / "nope" / "file.bin").string(),
       false,
       {},
       "'" + (dir_ / "nope").string() + "' is not writable"},
      {"partial is a folder, resumed", ok, target_.string(), true, [&] { fs::create_directory(partial_); },
       "'" + partial + "' is not writable"},
      {"partial is a folder", ok, target_.string(), false, [&] { fs::create_directory(partial_); },
       "could not create file '" + partial + "': Is a directory"},
      {"no length",
       data(kSize, "?chunked=1"),
       target_.string(),
       false,
       {},
       "cannot get content length in HTTP response"},
      {"404 with a body",
       server_->url("/missing"),
       target_.string(),
       false,
       {},
       "server answered with HTTP status 404"},
      {"disk full", ok, target_.string(), true, [&] { fs::create_symlink("/dev/full", partial_); },
       "failed to write downloaded chunk to file, stopped at 0 of 1000000 bytes"},
      {"backup blocked", ok, target_.string(), false,
       [&] {
         // An existing target forces the backup step once the body is complete.
         write_file(target_, "old");
         // A non-empty folder at the backup name, so moving the old target there fails.
         fs::create_directories(fs::path(backup) / "keep");
       },
       "failed to backup existing file after download completed"},
      {"11 redirects",
       server_->url("/redirect/11/data/10"),
       target_.string(),
       false,
       {},
       "Maximum (10) redirects followed",
       false},
      {"redirect to ftp",
       server_->url("/ftp"),
       target_.string(),
       false,
       {},
       "redirect to 'ftp://127.0.0.1/file.bin' refused: the scheme 'ftp' is not allowed, only http and https"},
      {"redirect to file",
       server_->url("/file"),
       target_.string(),
       false,
       {},
       "redirect to 'file:///etc/hostname' refused: the scheme 'file' is not allowed, only http and https"},
      {"ftp address",
       "ftp://127.0.0.1/file.bin",
       target_.string(),
       false,
       {},
       "the scheme 'ftp' is not allowed, only http and https"},
      {"file address",
       "file:///etc/hostname",
       target_.string(),
       false,
       {},
       "the scheme 'file' is not allowed, only http and https"},
      {"no host", "http://", target_.string(), false, {}, "URL", false},
      {"nobody listening", "http://127.0.0.1:1/file.bin", target_.string(), false, {}, "127.0.0.1 port 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, because some cases leave folders at these paths.
    fs::remove_all(target_);
    fs::remove_all(partial_);
    fs::remove_all(backup);
    if (c.prepare) c.prepare();
    // Taken after prepare, so the backup case checks that its "old" target survives.
    const bool had_target = fs::exists(target_);
    Reply r = download(c.uri, c.output, c.resume);
    const std::string text = error_of(r);
    if (c.exact) {
      EXPECT_EQ(text, c.text);
    } else {
      // Inexact cases look only for a piece of the HTTP client's message, which reaches the page
      // as part of the text.
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // A failed download never stores the answer as the target.
    if (had_target) {
      EXPECT_EQ(read_file(target_), "old");
    } else {
      EXPECT_FALSE(fs::exists(target_));
    }
    // No failed case reports the whole megabyte as downloaded.
    EXPECT_TRUE(app_->progress().empty() || app_->progress().back()["totalDownloaded"] < kSize);
    EXPECT_EQ(app_->listeners(std::string("download:cancel-") + kId), 0u);
  }
}

TEST_F(DownloadTest, ReplacedTargetKeepsABackupAndRelativeNamesLandInTheDataFolder) {
  // A bare name goes to the application-data folder, its partial file beside it.
  const fs::path folder = *app_->resolve_directory(BaseDirectory::AppData);
  // The data folder may not exist yet in a fresh test app.
  fs::create_directories(folder);
  // Re-pointed so expect_complete and download() check the files in the data folder.
  target_ = folder / "file.bin";
  partial_ = folder / (std::string("file.bin_") + kId);
  const fs::path backup = folder / "file.bin_backup";
  write_file(target_, "first");
  // An older backup that the first download must overwrite.
  write_file(backup, "older");

  expect_complete(download(data(kSize), "file.bin", false), kSize);
  // The previous target became the backup, replacing "older".
  EXPECT_EQ(read_file(backup), "first");

  expect_complete(download(data(kSize), "file.bin", false), kSize);
  // The second run backs up the complete body written by the first.
  EXPECT_TRUE(same_bytes(read_file(backup), expected_body(kSize)));
}

TEST_F(DownloadTest, CancelStopsAStalledDownloadAndLeavesThePartialFile) {
  // An old target that a cancelled download must leave untouched.
  write_file(target_, "old");
  // Runs on another thread because download blocks until the transfer ends; hold=1000 makes the
  // server send 1000 bytes and then wait.
  auto answer = std::async(std::launch::async, [&] { return download(data(kSize, "?hold=1000"), false); });
  const std::string cancel = std::string("download:cancel-") + kId;
  // The server holds the rest after 1000 bytes; the stalled download still
  // reports them, once its interval has passed.
  const std::string progress = std::string("download:progress-") + kId;
  // Waits for an event reporting exactly 1000 bytes, which shows that progress is sent during the
  // stall.
  ASSERT_TRUE(app_->wait_events([&](const auto& events) {
    for (auto& [name, payload] : events)
      if (name == progress && payload["totalDownloaded"] == 1000) return true;
    return false;
  })) << "no report of the bytes that came before the stall";
  ASSERT_EQ(fs::file_size(partial_), 1000u);
  // Exactly one listener hears the cancel.
  EXPECT_EQ(app_->fire(cancel, Json()), 1u);
  // If the call has not returned within 60 seconds, the cancel was not acted on during the stall.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "cancel ignored while stalled";
  Reply r = answer.get();
  EXPECT_TRUE(r.ok);
  // A cancel reads as success, with no error event.
  EXPECT_EQ(r.text, "0");
  EXPECT_TRUE(app_->errors().empty());
  EXPECT_EQ(read_file(target_), "old");
  EXPECT_TRUE(same_bytes(read_file(partial_), expected_body(1000)));
  // The cancel listener is removed once the download returns.
  EXPECT_EQ(app_->listeners(cancel), 0u);
}

// A server that sends nothing for the stall limit ends the transfer with an
// error, whether before its answer's head or in the middle of the body; the
// partial file keeps what came, and a resumed download goes on from there.
TEST_F(DownloadTest, AStalledTransferEndsAtTheStallLimitAndResumes) {
  // Set only around setup and unset at once; the limit is taken at setup and applies to the
  // fixture plugin's later downloads.
  setenv("LADLEWISE_DOWNLOAD_STALL_SECONDS", "1", 1);
  auto set = plugin_.setup(*app_, Json());
  unsetenv("LADLEWISE_DOWNLOAD_STALL_SECONDS");
  ASSERT_TRUE(set) << set.error().message;

  // /silent never answers, so the limit is hit before the head; with nothing received, the text
  // has no "stopped at" part.
  EXPECT_EQ(error_of(download(server_->url("/silent"), false)), "the server sent nothing for 1 second");
  EXPECT_FALSE(fs::exists(target_));
  // Here the limit is hit mid-body, and the text adds how far the download got.
  EXPECT_EQ(error_of(download(data(kSize, "?hold=1000"), false)),
            "the server sent nothing for 1 second, stopped at 1000 of 1000000 bytes");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(same_bytes(read_file(partial_), expected_body(1000)));
  expect_complete(download(data(kSize), true), kSize);
  // The resume starts its progress at the 1000 bytes kept.
  EXPECT_EQ(app_->progress().front()["totalDownloaded"], 1000u);
  EXPECT_EQ(server_->ranges(), (std::vector<std::string>{"", "bytes=1000-"}));
}

TEST(DownloadSetup, TheStallLimitIsAMinuteOrAWholeNumberOfSecondsGiven) {
  testing::TestApp app;
  // Without the variable, setup succeeds with the default limit.
  EXPECT_TRUE(plugin().setup(app, Json()));
  // Refused values: zero, negative, fractional, non-numeric, one past 86400, and a unit suffix.
  for (const char* bad : {"0", "-1", "1.5", "x", "86401", "60s"}) {
    SCOPED_TRACE(bad);
    setenv("LADLEWISE_DOWNLOAD_STALL_SECONDS", bad, 1);
    auto r = plugin().setup(app, Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("invalid LADLEWISE_DOWNLOAD_STALL_SECONDS '") + bad +
                                     "': a whole number of seconds from 1 to 86400");
  }
  unsetenv("LADLEWISE_DOWNLOAD_STALL_SECONDS");
}

TEST_F(DownloadTest, FailedFinalRenameIsAnErrorTheListenersStillHear) {
  auto answer = std::async(std::launch::async, [&] { return download(data(kSize, "?hold=1000"), false); });
  // Polls every 10 ms, for at most 60 seconds, until the held download has written its first 1000
  // bytes.
  for (int i = 0; i < 6000 && !(fs::exists(partial_) && fs::file_size(partial_) == 1000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // With the partial file gone, the final rename has nothing to move.
  ASSERT_TRUE(fs::remove(partial_));
  // A control path of the server; after it, the held download goes on to its final rename.
  server_->get("/release");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(error_of(answer.get()), "failed to rename temp file " + partial_.string() + " to requested output file");
  EXPECT_FALSE(fs::exists(target_));
  // No event at the total: the page's listeners are still there for the error.
  for (const auto& p : app_->progress()) EXPECT_LT(p["totalDownloaded"], p["totalSize"]);
}

TEST_F(DownloadTest, ProgressIsLimitedToAFewEventsASecond) {
  // 64 << 20 is 67108864 bytes.
  constexpr uint64_t size = 64 << 20;
  const auto start = std::chrono::steady_clock::now();
  Reply r = download(data(size), false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(app_->errors().empty());
  auto p = app_->progress();
  // The first, the last, and at most four a second between them.
  EXPECT_LE(p.size(), 3 + static_cast<size_t>(seconds * 4)) << seconds << " s";
  // The first event goes out before the body.
  EXPECT_EQ(p.front()["totalDownloaded"], 0u);
  EXPECT_EQ(p.back()["totalDownloaded"], size);
  // Strictly increasing, so no two events report the same count.
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i]["totalDownloaded"], p[i - 1]["totalDownloaded"]);
}

TEST_F(DownloadTest, WithoutADataFolderTheCommandFailsAndNothingStarts) {
  app_->no_folders = true;
  Reply r = download(data(10), target_.string(), false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "unknown path");
  // Not even a progress event is sent when the folder lookup fails.
  EXPECT_TRUE(app_->events.empty());
  EXPECT_EQ(app_->listeners(std::string("download:cancel-") + kId), 0u);
  EXPECT_FALSE(fs::exists(partial_));
  // The server logged no /data request at all.
  EXPECT_EQ(server_->ranges(), std::vector<std::string>{});
}

TEST_F(DownloadTest, RefusesArgumentsThatWouldNameAnotherFile) {
  struct Case {
    Json args;
    std::string text;
  };
  // Each case breaks one argument: an id that looks like a path, a non-ASCII id, a NUL inside the
  // output path, and a missing resume flag.
  const std::vector<Case> cases = {
      {Json{{"uri", data(10)}, {"outputFile", target_.string()}, {"downloadId", "../x"}, {"resume", false}},
       "invalid args `downloadId` for command `download`: a download id holds only letters, digits, `-`, `:` and "
       "`_`"},
      {Json{{"uri", data(10)}, {"outputFile", target_.string()}, {"downloadId", "\u00e9"}, {"resume", false}},
       "invalid args `downloadId` for command `download`: a download id holds only letters, digits, `-`, `:` and "
       "`_`"},
      {Json{{"uri", data(10)},
            {"outputFile", target_.string() + std::string("\0.txt", 5)},
            {"downloadId", kId},
            {"resume", false}},
       "invalid args `outputFile` for command `download`: a NUL character is not allowed"},
      {Json{{"uri", data(10)}, {"outputFile", target_.string()}, {"downloadId", kId}},
       "invalid args `resume` for command `download`: missing required argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh app per case, so events from one refusal cannot hide those of another.
    DownloadApp app;
    Reply r = testing::call(plugin_, app, "download", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(app.events.empty());
  }
  // No refused call left any file in the test folder.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The HTTP library is loaded on the first download, not at start: ctest runs
// each test in a process of its own, so nothing before has downloaded.
TEST(CurlLibrary, IsLoadedOnlyByTheFirstDownload) {
  // Making the plugin alone must not load the library.
  Plugin made = plugin();
  // Reads the process's mapped files, where libcurl only appears once curl_library() has loaded
  // it.
  EXPECT_EQ(read_file("/proc/self/maps").find("libcurl"), std::string::npos);
  ASSERT_TRUE(curl_library());
  EXPECT_NE(read_file("/proc/self/maps").find("libcurl"), std::string::npos);
}

TEST(CurlLibrary, AMissingOrForeignLibraryIsAnErrorText) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"libnothing-here.so.9", "cannot load the HTTP client library: libnothing-here.so.9"},
      {"libz.so.1", "the HTTP client library libz.so.1 has no curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // load_curl reports both a file that cannot be opened and a library without the expected entry
    // point.
    auto lib = load_curl(c.name);
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().message.find(c.text), std::string::npos) << lib.error().message;
  }
}

}  // namespace
}  // namespace lw::download
