// The zip container: reading (end record search, zip64 records, local
// headers, entry checksums) and writing (stored, deflate, bzip2, Zstandard)
// over zlib, libbz2 and libzstd. Errors carry their display texts.
//
// Every number read from an archive is checked against the bytes that are
// really there before it is used, so a truncated or crafted file is an
// error, never a read past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lw/fd.hpp"
#include "lw/result.hpp"

namespace lw::zip {

// The archive library's texts.
Error invalid_archive(const std::string& detail);      // "invalid Zip archive: <detail>"
Error unsupported_archive(const std::string& detail);  // "unsupported Zip archive: <detail>"
Error entry_not_found();                               // "specified file not found in archive"

enum class Method : uint16_t { Stored = 0, Deflated = 8, Bzip2 = 12, Zstd = 93, Aes = 99 };

// One entry as the central directory describes it.
struct Entry {
  std::string name;  // UTF-8 (names without the UTF-8 flag are code page 437)
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t header_offset = 0;  // of the local header, from the start of the file
  bool encrypted() const { return (flags & 1) != 0; }
};

class EntryReader;

// An archive opened for reading; the central directory is read once here.
class ArchiveReader {
 public:
  static Result<std::unique_ptr<ArchiveReader>> open(const std::string& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  size_t size() const { return entries_.size(); }
  // The entry, when it exists, is not encrypted, has a method we read and
  // a declared size its data can hold.
  Result<const Entry*> entry(size_t index) const;
  // Its decompressed bytes; the reader must outlive it.
  Result<std::unique_ptr<EntryReader>> open_entry(size_t index) const;

 private:
  ArchiveReader(UniqueFd fd, uint64_t file_size) : fd_(std::move(fd)), file_size_(file_size) {}
  Result<void> read_directory();

  UniqueFd fd_;
  uint64_t file_size_;
  uint64_t data_end_ = 0;  // entries' data lies before the central directory
  std::vector<Entry> entries_;
};

class Decoder;

// Streams one entry's decompressed bytes. It never yields more than the
// entry's declared size (more is an error: a bomb stops here); ending short
// of it is an error too, and the CRC-32 is checked at the end.
class EntryReader {
 public:
  EntryReader(int fd, uint64_t data_offset, const Entry& entry, std::unique_ptr<Decoder> decoder);
  ~EntryReader();

  // Up to n bytes; 0 at the end, after the checks passed.
  Result<size_t> read(uint8_t* out, size_t n);
  uint64_t declared_size() const { return declared_size_; }

 private:
  Result<void> refill();

  int fd_;
  uint64_t next_;       // file offset of the next compressed byte
  uint64_t remaining_;  // compressed bytes not yet read from the file
  uint64_t produced_ = 0;
  uint64_t declared_size_;
  uint32_t expected_crc_;
  uint32_t crc_ = 0;
  bool done_ = false;
  std::unique_ptr<Decoder> decoder_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
};

class Encoder;

// Writes an archive into a file it owns. Each entry's local header is
// completed in place once its data is written, so no data descriptors.
class ArchiveWriter {
 public:
  struct Options {
    Method method = Method::Deflated;
    std::optional<int> level;
    uint16_t dos_time = 0;
    uint16_t dos_date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    uint32_t unix_mode = 0100644;
  };

  explicit ArchiveWriter(UniqueFd fd);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Ends the current entry and starts a new one. A refused level closes
  // the writer (its file ends without a central directory).
  Result<void> start_entry(const std::string& name, const Options& options);
  Result<void> write(const uint8_t* data, size_t n);
  // Forgets the current entry, cutting the file back to where it began, so
  // that finish seals only whole entries.
  Result<void> drop_entry();
  // Whether an entry of this many bytes fits without 64-bit size fields.
  static bool fits(uint64_t size) { return size < kMax32; }
  static Error large_file();
  // Ends the current entry, writes the central directory and the end
  // record, and closes the file.
  Result<void> finish();
  bool closed() const { return !fd_; }

  // Options::dos_time/dos_date for a moment, or 1980-01-01 00:00:00 when
  // the format's date fields cannot hold it.
  static void set_dos_time(Options& options, int64_t unix_seconds);

 private:
  struct Written {
    Entry entry;
    uint16_t version_needed;
    uint16_t dos_time;
    uint16_t dos_date;
    uint32_t external_attr;
  };

  Result<void> end_entry();
  Result<void> put(const uint8_t* data, size_t n);  // buffered, counts offset
  Result<void> flush();
  void close_file();

  static constexpr uint64_t kMax32 = 0xFFFFFFFF;

  UniqueFd fd_;
  uint64_t offset_ = 0;  // bytes written or buffered so far
  std::vector<uint8_t> out_;
  std::vector<Written> done_;
  std::optional<Written> current_;
  std::unique_ptr<Encoder> encoder_;
};

// The entry's name when it is safe as a relative path, else nothing.
std::optional<std::string> enclosed_name(const std::string& name);

}  // namespace lw::zip
