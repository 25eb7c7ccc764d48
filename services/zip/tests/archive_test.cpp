// The container against archives made by other tools, broken archives, and
// its own archives checked by other tools.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>

#include "archive.hpp"
#include "tools.hpp"

namespace lw::zip {
namespace {

using testing::fixture;
using testing::numbers_text;
using testing::read_file;

// Every byte of the entry through an 8 KiB buffer, or the error's text.
Result<std::string> read_entry(const ArchiveReader& a, size_t index) {
  // open_entry gives a reader for the entry's decoded bytes. An error from opening or from any
  // read is returned in place of the partial data, so callers get either the whole entry or the
  // failure message.
  auto r = a.open_entry(index);
  if (!r) return r.error();
  std::string out;
  uint8_t buf[8192];
  for (;;) {
    auto n = (*r)->read(buf, sizeof buf);
    if (!n) return n.error();
    // A read of zero bytes marks the end of the entry, and every earlier piece has been appended
    // in order.
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

// One entry as the reader should report it: its name as stored, the bytes it decodes to, and the
// low byte of its version-made-by field. In the Zip format that byte is the specification version
// times ten, so 30 is 3.0 and 63 is 6.3.
struct Expected {
  std::string name;
  std::string content;
  uint16_t made_by_low;
};

// Each fixture was made by another program. The reader must list the entries in the order the
// archive gives them, report each one's name, size and version, and decode its bytes.
TEST(ArchiveReader, ReadsArchivesOfOtherTools) {
  const std::string numbers = numbers_text();
  const Expected n30{"numbers.txt", numbers, 30};
  struct Case {
    const char* file;
    std::vector<Expected> entries;
  };
  // Names are compared as stored, so the Info-ZIP zip64 entry is expected as "-" and the folder
  // "dir/" as an entry with empty content. Expected sizes are the lengths of the expected content.
  const Case cases[] = {
      {"infozip-stored.zip", {{"hello.txt", "hello zip\n", 30}, n30, {"dir/", "", 30}}},
      {"infozip-deflate.zip", {n30}},
      {"infozip-bzip2.zip", {n30}},
      {"infozip-zip64.zip", {{"-", numbers, 30}}},
      {"7z-deflate.zip", {{"numbers.txt", numbers, 63}}},
      {"7z-bzip2.zip", {{"numbers.txt", numbers, 63}}},
      {"bsdtar-descriptor.zip", {{"numbers.txt", numbers, 20}}},
      {"bsdtar-zip64.zip", {{"numbers.txt", numbers, 45}}},
      {"python-descriptor.zip", {{"numbers.txt", numbers, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto a = ArchiveReader::open(fixture(c.file));
    ASSERT_TRUE(a) << a.error().message;
    // ASSERT rather than EXPECT, so that a wrong count stops this fixture before entries are
    // indexed past its end.
    ASSERT_EQ((*a)->size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      auto e = (*a)->entry(i);
      ASSERT_TRUE(e) << e.error().message;
      EXPECT_EQ((*e)->name, c.entries[i].name);
      EXPECT_EQ((*e)->size, c.entries[i].content.size());
      // Masking with 0xFF keeps only the low byte, and the high byte is not checked.
      EXPECT_EQ((*e)->version_made_by & 0xFF, c.entries[i].made_by_low);
      // The data goes through open_entry, apart from the information that entry(i) returned, so
      // both paths are exercised on every entry.
      auto data = read_entry(**a, i);
      ASSERT_TRUE(data) << data.error().message;
      EXPECT_EQ(*data, c.entries[i].content);
    }
  }
}

// Each broken fixture names the first step that must fail (opening the archive, fetching entry 0,
// or reading its data) and the exact text of that failure. Each step before it must succeed.
TEST(ArchiveReader, BrokenArchivesAreErrors) {
  enum Step { Open, Entry, Read };
  struct Case {
    const char* file;
    Step step;
    std::string error;
  };
  const Case cases[] = {
      {"missing.zip", Open, "No such file or directory"},
      {"tiny.zip", Open, "invalid Zip archive: Invalid zip header"},
      {"truncated-end.zip", Open, "invalid Zip archive: Could not find central directory end"},
      {"truncated-middle.zip", Open, "invalid Zip archive: central directory lies outside the file"},
      {"infozip-encrypted.zip", Entry, "unsupported Zip archive: Password required to decrypt file"},
      {"python-bad-crc.zip", Read, "Invalid checksum"},
      {"python-corrupt-deflate.zip", Read, "corrupt deflate stream: invalid bit length repeat"},
      {"python-lying-size.zip", Read, "entry is larger than its declared size of 100 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto a = ArchiveReader::open(fixture(c.file));
    if (c.step == Open) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().message;
    auto e = (*a)->entry(0);
    if (c.step == Entry) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, c.error);
      // An entry whose information is refused cannot be opened for reading either.
      EXPECT_FALSE((*a)->open_entry(0));
      continue;
    }
    ASSERT_TRUE(e) << e.error().message;
    auto data = read_entry(**a, 0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message, c.error);
    // After a failed read the archive still answers. Index 1 is out of range in these fixtures, so
    // the not-found text is expected rather than the earlier failure.
    EXPECT_EQ((*a)->entry(1).error().message, "specified file not found in archive");
  }
}

// Reads the lying entry directly, so each read's result can be checked. Every call must return
// some bytes or an error, and the bytes delivered before the error may not pass the declared 100.
TEST(ArchiveReader, LyingSizeStopsAtTheDeclaredSize) {
  auto a = ArchiveReader::open(fixture("python-lying-size.zip"));
  ASSERT_TRUE(a);
  auto r = (*a)->open_entry(0);
  ASSERT_TRUE(r);
  size_t total = 0;
  uint8_t buf[8192];
  for (;;) {
    auto n = (*r)->read(buf, sizeof buf);
    if (!n) break;
    // A zero-byte read would be a clean end of the entry, which must not happen when the data runs
    // past its declared size. The loop may end only at the error.
    ASSERT_GT(*n, 0u) << "ended without noticing the size";
    total += *n;
  }
  EXPECT_LE(total, 100u);
}

// Callers choose and plan by the declared size: one the data cannot hold
// is refused before any data is read, and data that ends short of it fails
// the read.
TEST(ArchiveReader, DeclaredSizeMustBeTrue) {
  testing::TempDir dir;
  const std::string hello = "hello";
  const std::string text27 = "twenty-seven bytes of text.";
  const std::string numbers = numbers_text();
  const std::string zeros(10'000'000, '\0');
  // For a stored entry the held bytes are the content, so any declared size other than their
  // length is refused when the entry is fetched.
  const std::string stored_lies = "invalid Zip archive: stored entry's size differs from its stored data";
  // For deflate, the declared size is compared with the most that the compressed bytes could
  // expand to. 27 compressed bytes cannot yield a million.
  const std::string deflate_lies = "invalid Zip archive: entry declares more bytes than its compressed data can hold";
  struct Case {
    const char* name;
    uint16_t method;
    std::string held;  // as the method stores it
    std::string content;
    uint64_t declared;
    std::string entry_error;  // empty: the entry opens
    std::string read_error;   // empty: reads back as content
  };
  // (1 << 32) + 5 is 4294967301, and its low 32 bits equal 5, the length of "hello". The first
  // case therefore passes only if the full 64-bit size is compared. In the one-byte-short case
  // numbers is 2692 bytes, so 2693 is declared and named in the error. Ten million zeros compress
  // extremely well, and that true size must still be accepted.
  const Case cases[] = {
      {"stored, 4 GiB more than it holds", 0, hello, hello, (uint64_t{1} << 32) + 5, stored_lies, ""},
      {"stored, 27 bytes declaring 1000000", 0, text27, text27, 1'000'000, stored_lies, ""},
      {"deflate, 27 bytes declaring 1000000", 8, testing::deflated(text27), text27, 1'000'000, deflate_lies, ""},
      {"deflate, one byte short", 8, testing::deflated(numbers), numbers, numbers.size() + 1, "",
       "entry is shorter than its declared size of 2693 bytes"},
      {"deflate, zeros at its highest ratio", 8, testing::deflated(zeros), zeros, zeros.size(), "", ""},
      {"stored, true", 0, text27, text27, text27.size(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "crafted.zip";
    // crafted_zip builds a one-entry archive from the method, the bytes as held, the declared
    // size, and the CRC of the intended content. Only the size can be wrong.
    testing::write_file(path, testing::crafted_zip(c.method, c.held, c.declared, testing::crc_of(c.content)));
    auto a = ArchiveReader::open(path);
    ASSERT_TRUE(a) << a.error().message;
    auto e = (*a)->entry(0);
    if (!c.entry_error.empty()) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, c.entry_error);
      EXPECT_FALSE((*a)->open_entry(0));
      continue;
    }
    ASSERT_TRUE(e) << e.error().message;
    // The size reported is the declared one, not a length measured from the data.
    EXPECT_EQ((*e)->size, c.declared);
    auto data = read_entry(**a, 0);
    if (c.read_error.empty()) {
      ASSERT_TRUE(data) << data.error().message;
      // == inside EXPECT_TRUE keeps gtest from printing both strings, ten million bytes in one
      // case, when they differ.
      EXPECT_TRUE(*data == c.content);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().message, c.read_error);
    }
  }
}

// Damaged copies of real archives, opened and read in full: every outcome
// is a value. Under the address sanitizer a read past a buffer fails here.
TEST(ArchiveReader, DamagedCopiesNeverReadPastTheirBuffers) {
  testing::TempDir dir;
  const char* sources[] = {"infozip-stored.zip", "infozip-zip64.zip",     "bsdtar-zip64.zip",
                           "7z-bzip2.zip",       "python-descriptor.zip", "python-names.zip"};
  // A fixed seed makes the damaged copies the same on every run, so a failure reproduces.
  std::mt19937 rng(17);
  for (const char* src : sources) {
    const std::string original = read_file(fixture(src));
    for (int round = 0; round < 300; ++round) {
      std::string copy = original;
      // rng() % 4 is 0 to 3, so each copy gets one to four byte edits.
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits; ++k) {
        // Mostly the headers at both ends, where the numbers live.
        size_t at = rng() % copy.size();
        // About half the edits land in the last 200 bytes, or anywhere when the file is shorter.
        // min keeps the modulus no larger than the copy's size, so `at` stays inside it.
        if (rng() % 2) at = copy.size() - 1 - (rng() % std::min<size_t>(copy.size(), 200));
        // The extremes of a byte read as signed or unsigned, plus one random value.
        const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, static_cast<uint8_t>(rng())};
        copy[at] = static_cast<char>(values[rng() % 5]);
      }
      // Every tenth round also cuts the copy to a random length, from empty up to one byte short
      // of its size.
      if (round % 10 == 0) copy.resize(rng() % copy.size());
      const std::string path = dir / "damaged.zip";
      testing::write_file(path, copy);
      auto a = ArchiveReader::open(path);
      // A refused archive is an accepted outcome, and so is a failed read: the results are
      // discarded. Only a crash or a sanitizer report fails this test.
      if (!a) continue;
      for (size_t i = 0; i < (*a)->size(); ++i) (void)read_entry(**a, i);
    }
  }
}

// enclosed_name keeps a name only if it cannot resolve outside the folder it is extracted into. It
// refuses a leading "..", a leading slash or backslash, a drive prefix such as "C:", an embedded
// NUL, and more ".." steps than the components before them. "a/b/../../.." climbs three steps
// after two components.
TEST(EnclosedName, KeepsOnlyNamesThatStayInside) {
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {"a.db", true},
      {"a/../b.db", true},
      {"./dot.db", true},
      {"dir/", true},
      {"back\\slash\\", true},
      {"", true},
      {"../x.db", false},
      {"..\\win.db", false},
      {"/abs", false},
      {"\\abs", false},
      {"a/../../up.db", false},
      {"C:drive.db", false},
      {std::string("a\0b", 3), false},
      {"a/b/../../..", false},
      {"a//b", true},
  };
  for (const auto& c : cases) {
    auto got = enclosed_name(c.name);
    EXPECT_EQ(got.has_value(), c.kept) << c.name;
    if (got) {
      // A kept name comes back byte for byte: "a//b", "./dot.db" and the backslashes are not
      // normalised.
      EXPECT_EQ(*got, c.name);
    }
  }
}

// The reader reports every name as stored, including those enclosed_name refuses, and leaves
// filtering to its callers.
TEST(ArchiveReader, NamesAsStored) {
  auto a = ArchiveReader::open(fixture("python-names.zip"));
  ASSERT_TRUE(a) << a.error().message;
  std::vector<std::string> names;
  for (size_t i = 0; i < (*a)->size(); ++i) names.push_back((*a)->entry(i).value()->name);
  EXPECT_EQ(names, (std::vector<std::string>{"../x.db", "/abs", "a/../b.db", "a/../../up.db", "./dot.db", "dir/",
                                             "back\\slash\\", "..\\win.db", "C:drive.db", "\u00e9t\u00e9.db"}));
}

// Our archives, one entry per method, checked by other tools.
class Written : public ::testing::Test {
 protected:
  // One entry to write. A level of nullopt leaves the writer's default for the method.
  struct Item {
    std::string name;
    Method method;
    std::optional<int> level;
  };

  // Creates or truncates ours.zip in the fixture's folder and adds every item with the same
  // content and timestamp, then finishes. Failures are EXPECTs, so the remaining steps still run
  // and report.
  std::string write(const std::vector<Item>& items, const std::string& content) {
    const std::string path = dir_ / "ours.zip";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // The descriptor passes into the writer by UniqueFd.
    ArchiveWriter w{UniqueFd(fd)};
    for (const auto& item : items) {
      ArchiveWriter::Options o;
      o.method = item.method;
      o.level = item.level;
      // One fixed timestamp for every entry keeps the archive's date fields the same on each run.
      ArchiveWriter::set_dos_time(o, 1700000000);
      EXPECT_TRUE(w.start_entry(item.name, o));
      // In uneven pieces, as a copy loop would hand them over.
      for (size_t at = 0; at < content.size(); at += 5000) {
        const size_t n = std::min<size_t>(5000, content.size() - at);
        EXPECT_TRUE(w.write(reinterpret_cast<const uint8_t*>(content.data() + at), n));
      }
    }
    auto f = w.finish();
    // The ternary calls error() only when finish failed.
    EXPECT_TRUE(f) << (f ? "" : f.error().message);
    return path;
  }

  testing::TempDir dir_;
};

// Twenty thousand lines from a fixed seed: the same text on every run, and repetitive enough that
// each method compresses it.
std::string sample_content() {
  std::string s;
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(rng() % 1000) + " of the sample\n";
  return s;
}

// Checks one archive three ways with unzip (a test pass, a name listing in order, and a bzip2
// entry printed to standard output), then reads every entry back with the archive's own reader.
TEST_F(Written, PassesUnzipTestAndReadsBack) {
  const std::string content = sample_content();
  const std::vector<Item> items = {
      {"stored.txt", Method::Stored, std::nullopt},    {"deflate-0.txt", Method::Deflated, 0},
      {"deflate.txt", Method::Deflated, std::nullopt}, {"deflate-9.txt", Method::Deflated, 9},
      {"folder/bzip2.txt", Method::Bzip2, 1},          {"\u00e9t\u00e9.txt", Method::Bzip2, std::nullopt}};
  const std::string path = write(items, content);
  auto t = testing::run({"unzip", "-t", path});
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  auto listing = testing::run({"unzip", "-Z", "-1", path});
  EXPECT_EQ(listing.out,
            "stored.txt\ndeflate-0.txt\ndeflate.txt\ndeflate-9.txt\nfolder/bzip2.txt\n\u00e9t\u00e9.txt\n");
  auto p = testing::run({"unzip", "-p", path, "folder/bzip2.txt"});
  EXPECT_EQ(p.out, content);

  auto a = ArchiveReader::open(path);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_EQ((*a)->size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*a)->entry(i).value()->name, items[i].name);
    auto data = read_entry(**a, i);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, content);
  }
}

// Debian's unzip does not read Zstandard entries; bsdtar (libarchive) does.
TEST_F(Written, ZstdEntriesReadBackWithBsdtar) {
  const std::string content = sample_content();
  const std::string path =
      write({{"a.txt", Method::Zstd, std::nullopt}, {"b.txt", Method::Zstd, 19}, {"c.txt", Method::Zstd, -5}}, content);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    auto x = testing::run({"bsdtar", "-xOf", path, name});
    EXPECT_EQ(x.status, 0) << name;
    EXPECT_TRUE(x.out == content) << name << ": " << x.out.size() << " bytes";
  }
  auto a = ArchiveReader::open(path);
  ASSERT_TRUE(a);
  for (size_t i = 0; i < 3; ++i) {
    // 93 is the Zip method number for Zstandard.
    EXPECT_EQ((*a)->entry(i).value()->method, 93);
    EXPECT_EQ(read_entry(**a, i).value(), content);
  }
}

// Each case starts one entry on a fresh writer over the same file, then checks whether the writer
// closed and how finish answers.
TEST_F(Written, RefusalsAndClosing) {
  const std::string path = dir_ / "refused.zip";
  struct Case {
    Method method;
    std::optional<int> level;
    std::string error;  // empty: accepted
  };
  // The boundary cases give the accepted levels: Deflated up to 9 but not 10 or -1, Bzip2 1 to 9
  // but not 0, and Zstd -131072 to 22. Stored takes no level at all. AES is refused as a method,
  // not as a level.
  const Case cases[] = {
      {Method::Stored, std::nullopt, ""},
      {Method::Deflated, 9, ""},
      {Method::Bzip2, 9, ""},
      {Method::Zstd, 22, ""},
      {Method::Zstd, -131072, ""},
      {Method::Aes, std::nullopt, "unsupported Zip archive: AES compression is not supported for writing"},
      {Method::Stored, 1, "unsupported Zip archive: Unsupported compression level"},
      {Method::Deflated, 10, "unsupported Zip archive: Unsupported compression level"},
      {Method::Deflated, -1, "unsupported Zip archive: Unsupported compression level"},
      {Method::Bzip2, 0, "unsupported Zip archive: Unsupported compression level"},
      {Method::Zstd, 23, "unsupported Zip archive: Unsupported compression level"},
      {Method::Zstd, -131073, "unsupported Zip archive: Unsupported compression level"},
  };
  for (const auto& c : cases) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ArchiveWriter w{UniqueFd(fd)};
    ArchiveWriter::Options o;
    o.method = c.method;
    o.level = c.level;
    auto r = w.start_entry("x", o);
    // Only level refusals contain "level". The AES refusal does not, so the writer must stay open
    // after it.
    const bool level_refused = c.error.find("level") != std::string::npos;
    if (c.error.empty()) {
      EXPECT_TRUE(r) << static_cast<int>(c.method) << " " << c.level.value_or(99) << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
    // Only a refused level closes the writer.
    EXPECT_EQ(w.closed(), level_refused);
    // After a level refusal, finish and a new entry both report the closed writer. Otherwise the
    // first finish succeeds and only a second one reports it.
    auto f = w.finish();
    if (level_refused) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().message, "ZipWriter was already closed");
      EXPECT_EQ(w.start_entry("y", {}).error().message, "ZipWriter was already closed");
    } else {
      EXPECT_TRUE(f);
      EXPECT_EQ(w.finish().error().message, "ZipWriter was already closed");
    }
  }
}

// A DOS date packs years since 1980 in bits 9 and up, the month in bits 5 to 8 and the day in bits
// 0 to 4. A DOS time packs the hour from bit 11, the minute from bit 5, and seconds halved in bits
// 0 to 4, so the 20 seconds are stored as 10.
TEST(DosTime, OutsideTheFieldsIs1980) {
  ArchiveWriter::Options o;
  ArchiveWriter::set_dos_time(o, 1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(o.dos_date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  EXPECT_EQ(o.dos_time, (22 << 11) | (13 << 5) | 10);
  // Time 0 is in 1970, before the earliest DOS date. It becomes 1 January 1980 at midnight: year
  // field 0, month 1, day 1, and a time of 0.
  ArchiveWriter::set_dos_time(o, 0);
  EXPECT_EQ(o.dos_date, (1 << 5) | 1);
  EXPECT_EQ(o.dos_time, 0);
}

}  // namespace
}  // namespace lw::zip
