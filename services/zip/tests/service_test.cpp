// The zip service's commands on real archives in a temporary data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>

#include "archive.hpp"
#include "locked.hpp"
#include "lw/base_directory.hpp"
#include "lw/runtime.hpp"
#include "lw/testing_calls.hpp"
#include "lw/zip/service.hpp"
#include "tools.hpp"

namespace lw::zip {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::numbers_text;
using testing::read_file;
using testing::write_file;

// Exact reply text for a handle its table does not hold.
const char* kInvalidHandle = "unexpected: invalid handle found";
// A well-formed handle number that no table issues (they count up from 8).
constexpr uint64_t kNeverIssued = (uint64_t{1} << 53) - 8;

// ServiceCalls runs commands against the plugin. ok yields the reply's JSON, error the failure
// text, and call the raw Reply.
class ZipService : public ::testing::Test, public lw::testing::ServiceCalls {
 protected:
  ZipService() : ServiceCalls(plugin()) {
    // The service never creates the folder; the page's start-up does.
    fs::create_directories(kAppDir);
  }

  // Opens an archive with the read command and returns its reader handle. A bare name resolves
  // against the app data folder.
  uint64_t read(const std::string& path) { return ok("read", {{"filePath", path}}).get<uint64_t>(); }
  Json extract_args(uint64_t h, uint64_t index, const std::string& target, bool overwrite) {
    return {{"readerHandle", h}, {"fileIndex", index}, {"targetFile", target}, {"overwrite", overwrite}};
  }
  // Arguments for add_file: the file at source is added under name. A null method or level leaves
  // the choice to the service.
  Json add_args(uint64_t w, const std::string& source, const std::string& name, Json method = nullptr,
                Json level = nullptr) {
    return {{"writerHandle", w},
            {"targetFile", source},
            {"inZipPath", name},
            {"compressionMethod", method},
            {"compressionLevel", level}};
  }

  testing::TempDir tmp_;
  // Initialised before the constructor body runs, which then creates the folder.
  const std::string kAppDir = app_.resolve_directory(BaseDirectory::AppData).value();
};

TEST_F(ZipService, ReadsEntriesByBareNameAndAbsolutePath) {
  fs::copy_file(fixture("infozip-stored.zip"), kAppDir + "/bundle.zip");
  const uint64_t bare = read("bundle.zip");
  const uint64_t absolute = read(fixture("7z-deflate.zip"));
  EXPECT_NE(bare, absolute);
  // Reader handles are multiples of 8.
  EXPECT_EQ(bare % 8, 0u);
  // zip_len gives the entry count: three in the Info-ZIP stored fixture, one in the 7-Zip one.
  EXPECT_EQ(ok("zip_len", {{"readerHandle", bare}}), 3);
  EXPECT_EQ(ok("zip_len", {{"readerHandle", absolute}}), 1);

  struct Case {
    uint64_t handle;
    uint64_t index;
    std::string info;
  };
  // version_made_by splits the version byte into major and minor, so 30 becomes [3,0] and 63
  // becomes [6,3]. "dir/" with its trailing slash is a folder, not a file.
  const Case cases[] = {
      {bare, 0, R"({"version_made_by":[3,0],"enclosed_name":"hello.txt","size":10,"is_dir":false,"is_file":true})"},
      {bare, 2, R"({"version_made_by":[3,0],"enclosed_name":"dir/","size":0,"is_dir":true,"is_file":false})"},
      {absolute, 0,
       R"({"version_made_by":[6,3],"enclosed_name":"numbers.txt","size":2692,"is_dir":false,"is_file":true})"},
  };
  for (const auto& c : cases) {
    Reply r = call("zip_file_by_index", {{"readerHandle", c.handle}, {"fileIndex", c.index}});
    // The raw reply text is compared, so key order and spacing are part of the check.
    EXPECT_EQ(r.text, c.info);
  }
  EXPECT_EQ(error("zip_file_by_index", {{"readerHandle", bare}, {"fileIndex", 3}}),
            "specified file not found in archive");
}

// An entry whose name enclosed_name refuses is still listed, with null as its enclosed_name.
TEST_F(ZipService, UnsafeNamesHaveNoEnclosedName) {
  const uint64_t h = read(fixture("python-names.zip"));
  const Json expected = Json::array({nullptr, nullptr, "a/../b.db", nullptr, "./dot.db", "dir/", "back\\slash\\",
                                     nullptr, nullptr, "\u00e9t\u00e9.db"});
  ASSERT_EQ(ok("zip_len", {{"readerHandle", h}}), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    Json info = ok("zip_file_by_index", {{"readerHandle", h}, {"fileIndex", i}});
    EXPECT_EQ(info["enclosed_name"], expected[i]) << i;
    EXPECT_EQ(info["version_made_by"], Json::array({2, 0}));
  }
  // Index 6 is "back\\slash\\": a trailing backslash also marks a folder.
  EXPECT_EQ(ok("zip_file_by_index", {{"readerHandle", h}, {"fileIndex", 6}})["is_dir"], true);
}

TEST_F(ZipService, ReadAndEntryFailures) {
  struct Case {
    std::string file;
    std::string command;  // the command that fails
    std::string error;
  };
  const Case cases[] = {
      {"missing.zip", "read", "No such file or directory"},
      {"tiny.zip", "read", "invalid Zip archive: Invalid zip header"},
      {"truncated-end.zip", "read", "invalid Zip archive: Could not find central directory end"},
      {"infozip-encrypted.zip", "zip_file_by_index", "unsupported Zip archive: Password required to decrypt file"},
      {"infozip-encrypted.zip", "extract_file", "unsupported Zip archive: Password required to decrypt file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.command == "read") {
      EXPECT_EQ(error("read", {{"filePath", fixture(c.file)}}), c.error);
      continue;
    }
    const uint64_t h = read(fixture(c.file));
    // The extract case targets a fresh path without overwrite, so the only possible failure is the
    // entry's. The fetch case needs just the handle and index.
    Json args = c.command == "extract_file" ? extract_args(h, 0, tmp_ / "out", false)
                                            : Json{{"readerHandle", h}, {"fileIndex", 0}};
    EXPECT_EQ(error(c.command, args), c.error);
  }
  // The refused extraction left no file at its target.
  EXPECT_FALSE(fs::exists(tmp_ / "out"));
  // Never opened for good nor read without end: a FIFO, a device.
  const std::string fifo = tmp_ / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The error quotes the path as it was sent.
  for (const std::string& special : {fifo, std::string("/dev/zero")})
    EXPECT_EQ(error("read", {{"filePath", special}}), "'" + special + "' is not a regular file");
}

TEST_F(ZipService, ExtractsEveryMethodAndFolderEntries) {
  struct Case {
    const char* file;
    uint64_t index;
    std::string content;
  };
  const Case cases[] = {
      {"infozip-stored.zip", 0, "hello zip\n"},   {"infozip-stored.zip", 2, ""},
      {"infozip-deflate.zip", 0, numbers_text()}, {"7z-bzip2.zip", 0, numbers_text()},
      {"infozip-zip64.zip", 0, numbers_text()},   {"python-descriptor.zip", 0, numbers_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const uint64_t h = read(fixture(c.file));
    // A bare target lands in the app data folder. With overwrite on, each case replaces the
    // previous out.bin, and the folder entry at index 2 extracts as an empty file. A successful
    // command replies with JSON null.
    EXPECT_EQ(ok("extract_file", extract_args(h, c.index, "out.bin", true)), Json());
    EXPECT_EQ(read_file(kAppDir + "/out.bin"), c.content);
    // close releases the handle before the next case opens another.
    EXPECT_EQ(ok("close", {{"readerHandle", h}}), Json());
  }
}

// Several megabytes of words with a stretch of noise: more than one copy
// buffer, and pieces that decode to very different lengths.
std::string large_content() {
  const char* words[] = {"flour", "sugar", "butter", "onion", "whisk", "250", "grams", "salt"};
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < 1'500'000) s += std::string(words[rng() % std::size(words)]) + (rng() % 9 ? " " : "\n");
  while (s.size() < 2'000'000) s += static_cast<char>(rng());
  while (s.size() < 3'000'007) s += std::string(words[rng() % std::size(words)]) + " ";
  return s.substr(0, 3'000'007);
}

// Adds the same source once per method into one archive, then extracts by index. Index i is the
// entry added i-th.
TEST_F(ZipService, LargeEntriesExtractByteForByte) {
  const std::string content = large_content();
  const std::string source = tmp_ / "large.txt";
  write_file(source, content);
  const uint64_t w = ok("write", {{"targetFile", tmp_ / "large.zip"}, {"overwrite", false}}).get<uint64_t>();
  const char* methods[] = {"Stored", "Deflated", "Bzip2", "Zstd"};
  // The method's name serves as both the entry name and the method argument.
  for (const char* m : methods) EXPECT_EQ(ok("add_file", add_args(w, source, m, m)), Json());
  EXPECT_EQ(ok("finish", {{"writerHandle", w}}), Json());
  const uint64_t r = read(tmp_ / "large.zip");
  for (size_t i = 0; i < std::size(methods); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(ok("extract_file", extract_args(r, i, tmp_ / "back.txt", true)), Json());
    // == inside EXPECT_TRUE avoids printing three megabytes on a mismatch.
    EXPECT_TRUE(read_file(tmp_ / "back.txt") == content);
  }
}

TEST_F(ZipService, TargetChecks) {
  const uint64_t h = read(fixture("infozip-stored.zip"));
  write_file(kAppDir + "/out.txt", "previous content that is longer");
  // The check comes before the handle is looked up, and shows the text sent.
  EXPECT_EQ(error("extract_file", extract_args(12345, 0, "out.txt", false)),
            "cannot extract to 'out.txt', the file already exists");
  EXPECT_EQ(error("extract_file", extract_args(h, 0, "out.txt", false)),
            "cannot extract to 'out.txt', the file already exists");
  EXPECT_EQ(ok("extract_file", extract_args(h, 0, "out.txt", true)), Json());
  EXPECT_EQ(read_file(kAppDir + "/out.txt"), "hello zip\n");

  // A missing parent folder is named by its absolute path, and the refusal does not create it.
  EXPECT_EQ(error("extract_file", extract_args(h, 0, "nope/out.txt", true)), "'" + kAppDir + "/nope' is not writable");
  EXPECT_FALSE(fs::exists(kAppDir + "/nope"));
  EXPECT_EQ(error("extract_file", extract_args(h, 0, "/", true)), "'/' is not writable");
  fs::create_directories(tmp_ / "ro");
  ::chmod((tmp_ / "ro").c_str(), 0555);
  EXPECT_EQ(error("extract_file", extract_args(h, 0, tmp_ / "ro/x", true)), "'" + (tmp_ / "ro") + "' is not writable");
  // With every target check passed, the handle is looked up last and is not found.
  EXPECT_EQ(error("extract_file", extract_args(kNeverIssued, 0, tmp_ / "fresh.txt", true)), kInvalidHandle);
}

// The system would stop at a NUL and use another file.
TEST_F(ZipService, PathsWithNulAreRefusedAsArguments) {
  // The explicit length keeps the NUL and the ".zip" after it inside the string.
  const std::string nul("x\0.zip", 6);
  // "x" is the file a path cut at the NUL would reach, and its content must survive every case.
  write_file(kAppDir + "/x", "kept");
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  const Case cases[] = {
      {"read", {{"filePath", nul}}, "filePath"},
      {"write", {{"targetFile", nul}, {"overwrite", true}}, "targetFile"},
      {"extract_file", extract_args(kNeverIssued, 0, nul, true), "targetFile"},
      {"add_file", add_args(kNeverIssued, nul, "x"), "targetFile"},
  };
  // The text names the argument's key and the command.
  for (const auto& c : cases)
    EXPECT_EQ(error(c.command, c.args), std::string("invalid args `") + c.key + "` for command `" + c.command +
                                            "`: a NUL character is not allowed");
  EXPECT_EQ(read_file(kAppDir + "/x"), "kept");
}

// Every failed extraction removes its target, whatever it held before: a
// partial file is of no use and, left behind, takes the disk's space. An
// entry larger than the free space is refused before anything is written.
TEST_F(ZipService, FailedExtractionLeavesNoTarget) {
  const std::string numbers = numbers_text();
  // Deflated numbers declaring 2693 bytes, one more than they hold, with the CRC of the true
  // content.
  write_file(tmp_ / "short.zip",
             testing::crafted_zip(8, testing::deflated(numbers), numbers.size() + 1, testing::crc_of(numbers)));
  // Sizes that lie by one byte, on entries larger than the copy buffer.
  const std::string large = large_content();
  // Compressed once and shared by the three large archives.
  const std::string large_deflated = testing::deflated(large);
  write_file(tmp_ / "large-short.zip",
             testing::crafted_zip(8, large_deflated, large.size() + 1, testing::crc_of(large)));
  // Declares 3,000,006 bytes, one fewer than the data yields, so the data overruns the size.
  write_file(tmp_ / "large-long.zip",
             testing::crafted_zip(8, large_deflated, large.size() - 1, testing::crc_of(large)));
  // An honest entry, made to fail only by the file-size limit.
  write_file(tmp_ / "large.zip", testing::crafted_zip(8, large_deflated, large.size(), testing::crc_of(large)));
  // Refused unread: a bzip2 entry may hold that much.
  write_file(tmp_ / "huge.zip", testing::crafted_zip(12, "not read", uint64_t{1} << 60, 0));
  struct Case {
    std::string archive;
    rlim_t file_limit;  // RLIM_INFINITY: the disk as it is
    std::string error;  // a prefix
    bool target_kept;
  };
  // Only a prefix is compared: the "not enough space" text goes on after "(". A 1000-byte limit
  // stops the 2692-byte numbers. A 1.5 MB limit stops the 3 MB entry partway through the copy.
  // Only the refused-unread case keeps the earlier target.
  const Case cases[] = {
      {fixture("python-lying-size.zip"), RLIM_INFINITY, "entry is larger than its declared size of 100 bytes", false},
      {fixture("python-bad-crc.zip"), RLIM_INFINITY, "Invalid checksum", false},
      {fixture("python-corrupt-deflate.zip"), RLIM_INFINITY, "corrupt deflate stream: invalid bit length repeat",
       false},
      {tmp_ / "short.zip", RLIM_INFINITY, "entry is shorter than its declared size of 2693 bytes", false},
      {tmp_ / "large-short.zip", RLIM_INFINITY, "entry is shorter than its declared size of 3000008 bytes", false},
      {tmp_ / "large-long.zip", RLIM_INFINITY, "entry is larger than its declared size of 3000006 bytes", false},
      {fixture("infozip-deflate.zip"), 1000, "File too large", false},
      {tmp_ / "large.zip", 1'500'000, "File too large", false},
      {tmp_ / "huge.zip", RLIM_INFINITY,
       "not enough space to extract 1152921504606846976 bytes to '" + (tmp_ / "target.txt") + "' (", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string target = tmp_ / "target.txt";
    write_file(target, "old");
    const uint64_t h = read(c.archive);
    std::string text;
    {
      std::optional<testing::FileSizeLimit> limit;
      if (c.file_limit != RLIM_INFINITY) limit.emplace(c.file_limit);
      text = error("extract_file", extract_args(h, 0, target, true));
    }
    EXPECT_TRUE(text.starts_with(c.error)) << text;
    EXPECT_EQ(fs::exists(target), c.target_kept);
    if (c.target_kept) {
      EXPECT_EQ(read_file(target), "old");
    }
  }
}

// The size an entry's information shows is one its data can hold.
TEST_F(ZipService, EntryDeclaringMoreThanItHoldsIsRefused) {
  // (1 << 32) + 5 has low 32 bits equal to 5, the length of "hello". Only a full 64-bit comparison
  // sees the lie.
  write_file(tmp_ / "lying.zip", testing::crafted_zip(0, "hello", (uint64_t{1} << 32) + 5, testing::crc_of("hello")));
  const uint64_t h = read(tmp_ / "lying.zip");
  const std::string text = "invalid Zip archive: stored entry's size differs from its stored data";
  EXPECT_EQ(error("zip_file_by_index", {{"readerHandle", h}, {"fileIndex", 0}}), text);
  // Extraction refuses with the same text as the information command and creates no target.
  EXPECT_EQ(error("extract_file", extract_args(h, 0, tmp_ / "out.db", false)), text);
  EXPECT_FALSE(fs::exists(tmp_ / "out.db"));
}

// Extracting onto a symbolic link replaces the link itself with a regular file, and the file it
// pointed to keeps its content.
TEST_F(ZipService, SymbolicLinkTargetIsReplacedNotWrittenThrough) {
  const uint64_t h = read(fixture("infozip-stored.zip"));
  const std::string victim = tmp_ / "victim.txt";
  write_file(victim, "keep me");
  const std::string link = tmp_ / "link.txt";
  fs::create_symlink(victim, link);
  EXPECT_EQ(ok("extract_file", extract_args(h, 0, link, true)), Json());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "hello zip\n");
  EXPECT_EQ(read_file(victim), "keep me");

  // A link that leads nowhere is there all the same.
  const std::string dangling = tmp_ / "dangling.txt";
  fs::create_symlink(tmp_ / "nowhere.txt", dangling);
  // fs::exists follows links and would call this one absent, yet with overwrite off the link still
  // counts as an existing target.
  EXPECT_EQ(error("extract_file", extract_args(h, 0, dangling, false)),
            "cannot extract to '" + dangling + "', the file already exists");
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere.txt"));

  // The writer's target the same way.
  const uint64_t w = ok("write", {{"targetFile", link}, {"overwrite", true}}).get<uint64_t>();
  EXPECT_EQ(ok("finish", {{"writerHandle", w}}), Json());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(link));
}

TEST_F(ZipService, CloseAndHandles) {
  const uint64_t h = read(fixture("infozip-deflate.zip"));
  // 987654320 is a multiple of 8 that no open here returned. Closing it, and closing h twice, both
  // succeed.
  EXPECT_EQ(ok("close", {{"readerHandle", 987654320}}), Json());
  EXPECT_EQ(ok("close", {{"readerHandle", h}}), Json());
  EXPECT_EQ(ok("close", {{"readerHandle", h}}), Json());
  EXPECT_EQ(error("zip_len", {{"readerHandle", h}}), kInvalidHandle);
  EXPECT_EQ(error("zip_file_by_index", {{"readerHandle", h}, {"fileIndex", 0}}), kInvalidHandle);
  EXPECT_EQ(error("extract_file", extract_args(h, 0, tmp_ / "x", true)), kInvalidHandle);
  // Readers and writers are separate tables.
  const uint64_t w = ok("write", {{"targetFile", tmp_ / "w.zip"}, {"overwrite", false}}).get<uint64_t>();
  // A writer's handle does not serve as a reader's, nor a reader's as a writer's.
  EXPECT_EQ(error("zip_len", {{"readerHandle", w}}), kInvalidHandle);
  const uint64_t r = read(fixture("infozip-deflate.zip"));
  EXPECT_EQ(error("finish", {{"writerHandle", r}}), kInvalidHandle);
  // -1 fails argument parsing as a handle. Only the message's prefix is fixed.
  EXPECT_EQ(error("zip_len", {{"readerHandle", -1}}).rfind("invalid args `readerHandle` for command `zip_len`: ", 0),
            0u);
}

TEST_F(ZipService, WritesArchivesThatOtherToolsRead) {
  const std::string source = tmp_ / "numbers.txt";
  write_file(source, numbers_text());
  const std::string target = kAppDir + "/made.zip";
  write_file(target, "will be emptied");
  // The existing-target refusal for write uses the same "cannot extract to" wording as
  // extract_file.
  EXPECT_EQ(error("write", {{"targetFile", "made.zip"}, {"overwrite", false}}),
            "cannot extract to 'made.zip', the file already exists");
  const uint64_t w = ok("write", {{"targetFile", "made.zip"}, {"overwrite", true}}).get<uint64_t>();
  // With overwrite on, the target is emptied as soon as the writer opens, before any entry is
  // added.
  EXPECT_EQ(fs::file_size(target), 0u);

  struct Case {
    std::string name;
    Json method;
    Json level;
  };
  const Case cases[] = {{"default.txt", nullptr, nullptr},
                        {"stored.txt", "Stored", nullptr},
                        {"deflated.txt", "Deflated", 9},
                        {"folder/bzip2.txt", "Bzip2", 1},
                        {"zstd.txt", "Zstd", 19}};
  for (const auto& c : cases) EXPECT_EQ(ok("add_file", add_args(w, source, c.name, c.method, c.level)), Json());
  EXPECT_EQ(ok("finish", {{"writerHandle", w}}), Json());
  EXPECT_EQ(error("finish", {{"writerHandle", w}}), "ZipWriter was already closed");
  EXPECT_EQ(error("add_file", add_args(w, source, "late.txt")), "ZipWriter was already closed");

  auto listing = testing::run({"unzip", "-Z", "-v", target});
  // unzip names each method in its verbose listing and shows Zstandard as unknown method 93.
  for (const char* method : {"deflated", "none (stored)", "bzipped", "unknown (93)"})
    EXPECT_NE(listing.out.find(method), std::string::npos) << method << "\n" << listing.out;
  // -x leaves out the Zstandard entry, which unzip cannot test.
  auto t = testing::run({"unzip", "-t", target, "-x", "zstd.txt"});
  EXPECT_EQ(t.status, 0) << t.out;
  auto z = testing::run({"bsdtar", "-xOf", target, "zstd.txt"});
  EXPECT_TRUE(z.out == numbers_text()) << z.out.size();

  const uint64_t r = read("made.zip");
  for (size_t i = 0; i < std::size(cases); ++i) {
    Json info = ok("zip_file_by_index", {{"readerHandle", r}, {"fileIndex", i}});
    EXPECT_EQ(info["enclosed_name"], cases[i].name);
    EXPECT_EQ(ok("extract_file", extract_args(r, i, tmp_ / "back.txt", true)), Json());
    EXPECT_EQ(read_file(tmp_ / "back.txt"), numbers_text()) << cases[i].name;
  }
}

TEST_F(ZipService, WriterRefusals) {
  const std::string source = tmp_ / "numbers.txt";
  write_file(source, numbers_text());
  auto writer = [&](const std::string& name) {
    return ok("write", {{"targetFile", tmp_ / name}, {"overwrite", false}}).get<uint64_t>();
  };
  const uint64_t w = writer("a.zip");
  struct Case {
    std::string source;
    Json method;
    Json level;
    std::string error;
  };
  const Case cases[] = {
      {"nofile.txt", nullptr, nullptr, "'nofile.txt' does not exist"},
      {source, "stored", nullptr, "invalid compression method requested: 'stored'"},
      {source, "", nullptr, "invalid compression method requested: ''"},
      {source, "Aes", nullptr, "unsupported Zip archive: AES compression is not supported for writing"},
      {source, "Deflated", 10, "unsupported Zip archive: Unsupported compression level"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("add_file", add_args(w, c.source, "x", c.method, c.level)), c.error);
  // Only the last case, a level refusal, closed writer w. Even a valid add fails now.
  EXPECT_EQ(error("add_file", add_args(w, source, "x", "Deflated", 0)), "ZipWriter was already closed");
  // The source check comes before the handle is looked up.
  EXPECT_EQ(error("add_file", add_args(kNeverIssued, "nofile.txt", "x")), "'nofile.txt' does not exist");
  EXPECT_EQ(error("add_file", add_args(kNeverIssued, source, "x")), kInvalidHandle);

  const uint64_t s = writer("b.zip");
  // Stored with any level is a level refusal, and it closes this writer too.
  EXPECT_EQ(error("add_file", add_args(s, source, "x", "Stored", 1)),
            "unsupported Zip archive: Unsupported compression level");
  EXPECT_EQ(error("finish", {{"writerHandle", s}}), "ZipWriter was already closed");
  // 3000000000 is more than 2147483647, the largest 32-bit signed int, so the level fails argument
  // parsing.
  EXPECT_EQ(error("add_file",
                  {{"writerHandle", s}, {"targetFile", source}, {"inZipPath", "x"}, {"compressionLevel", 3000000000LL}})
                .rfind("invalid args `compressionLevel` for command `add_file`: ", 0),
            0u);
}

// A failed add_file leaves no entry behind: the archive that finish seals
// holds only the entries that were added whole.
TEST_F(ZipService, FailedAddLeavesNoEntry) {
  const std::string source = tmp_ / "numbers.txt";
  write_file(source, numbers_text());
  // Sparse: 4 GiB that take no disk.
  const std::string large = tmp_ / "large.bin";
  write_file(large, "");
  // 4 << 30 is 4294967296 bytes, one past 4294967295, the largest size a 32-bit field holds.
  ASSERT_EQ(::truncate(large.c_str(), int64_t{4} << 30), 0);
  const std::string noise = tmp_ / "noise.bin";
  {
    std::string bytes(300'000, '\0');
    uint32_t x = 1;
    // Each byte is the top byte of a linear congruential sequence. 300,000 of them, stored, cannot
    // fit under the 100,000-byte limit below.
    for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    write_file(noise, bytes);
  }
  const std::string fifo = tmp_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const uint64_t w = ok("write", {{"targetFile", tmp_ / "a.zip"}, {"overwrite", false}}).get<uint64_t>();
  EXPECT_EQ(ok("add_file", add_args(w, source, "first.txt")), Json());
  struct Case {
    std::string source;
    Json method;
    rlim_t file_limit;
    std::string error;
  };
  const Case cases[] = {
      {tmp_.path(), nullptr, RLIM_INFINITY, "Is a directory"},
      {fifo, nullptr, RLIM_INFINITY, "'" + fifo + "' is not a regular file"},
      {large, "Stored", RLIM_INFINITY, "Large file option has not been set"},
      {large, nullptr, RLIM_INFINITY, "Large file option has not been set"},
      // The disk fills while the entry is copied.
      {noise, "Stored", 100'000, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::optional<testing::FileSizeLimit> limit;
    if (c.file_limit != RLIM_INFINITY) limit.emplace(c.file_limit);
    // Each failure must leave writer w open for the next case.
    EXPECT_EQ(error("add_file", add_args(w, c.source, "failed.bin", c.method)), c.error);
  }
  // After every failure the writer still takes entries, and finish seals them.
  EXPECT_EQ(ok("add_file", add_args(w, source, "last.txt")), Json());
  EXPECT_EQ(ok("finish", {{"writerHandle", w}}), Json());
  auto t = testing::run({"unzip", "-t", tmp_ / "a.zip"});
  EXPECT_EQ(t.status, 0) << t.out;
  // Only the two whole entries are listed.
  EXPECT_EQ(testing::run({"unzip", "-Z", "-1", tmp_ / "a.zip"}).out, "first.txt\nlast.txt\n");
  EXPECT_EQ(testing::run({"unzip", "-p", tmp_ / "a.zip", "last.txt"}).out, numbers_text());
}

// An exception while a command holds an object's lock leaves the object in
// no known state: that command fails, the next one drops the handle, and
// every later one finds it gone. Other objects go on as before.
TEST(ZipBrokenLock, AnExceptionUnderTheLockDropsTheHandle) {
  // A table of readers, each behind a lock. with_locked runs a callback on the object a handle
  // names.
  ObjectPool<Guarded<std::unique_ptr<ArchiveReader>>> table;
  auto open = [&table] {
    auto reader = ArchiveReader::open(fixture("infozip-stored.zip"));
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
    // put stores the reader and yields its handle. block_on waits for the result.
    return runtime::block_on(table.put(std::make_shared<Guarded<std::unique_ptr<ArchiveReader>>>(std::move(*reader))));
  };
  const Handle broken = open();
  const Handle other = open();
  int ran = 0;
  // ran counts callback runs, to show that none runs on a dropped handle.
  auto len = [&](Handle h) {
    return runtime::block_on(with_locked(table, h, [&ran](std::unique_ptr<ArchiveReader>& a) {
      ++ran;
      return Reply::value(a->size());
    }));
  };
  const Reply thrown = runtime::block_on(with_locked(
      table, broken, [](std::unique_ptr<ArchiveReader>&) -> Reply { throw std::runtime_error("injected"); }));
  EXPECT_FALSE(thrown.ok);
  // The exception becomes a failed reply whose text is its message prefixed with "internal error:
  // ".
  EXPECT_EQ(thrown.text, "internal error: injected");
  // Both calls give the same reply, whether they drop the handle or find it already gone.
  for (int i = 0; i < 2; ++i) {
    const Reply after = len(broken);
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.text, kInvalidHandle);
  }
  EXPECT_EQ(ran, 0);
  // The table no longer holds the broken handle.
  EXPECT_EQ(runtime::block_on(table.get(broken)), nullptr);
  const Reply fine = len(other);
  ASSERT_TRUE(fine.ok) << fine.text;
  // The other reader is untouched and still reports its three entries.
  EXPECT_EQ(Json::parse(fine.text), 3);
}

}  // namespace
}  // namespace lw::zip
