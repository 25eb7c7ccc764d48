/*
 * Reads zip archives. `ArchiveReader::open` accepts only a regular file, then `read_directory`
 * finds the end record near the file's tail, swaps in the zip64 values when a locator precedes it,
 * and parses every central directory record into an `Entry`, with offsets corrected for any bytes
 * prepended to the archive. `entry` refuses entries that cannot be read or whose declared size is
 * impossible. `open_entry` then checks the local header and hands a borrowed descriptor to an
 * `EntryReader`, which pulls compressed input in chunks through a `Decoder` and enforces the
 * declared size and the CRC-32.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "archive.hpp"
#include "codecs.hpp"
#include "le.hpp"
#include "lw/utf8.hpp"

namespace lw::zip {

// Each error carries a kind as well as its text, so callers can tell a malformed archive from an
// unsupported one or a missing entry.
Error invalid_archive(const std::string& detail) { return Error{"invalid Zip archive: " + detail, ErrorKind::Format}; }
Error unsupported_archive(const std::string& detail) {
  return Error{"unsupported Zip archive: " + detail, ErrorKind::Unsupported};
}
Error entry_not_found() { return Error{"specified file not found in archive", ErrorKind::NotFound}; }

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xFFFF;
// This is the size of each `EntryReader`'s buffer for compressed input.
constexpr size_t kEntryInput = 64 * 1024;

// Reads exactly n bytes at offset; a short file is an invalid archive.
Result<void> read_at(int fd, uint64_t offset, uint8_t* out, size_t n) {
  while (n > 0) {
    // `pread` neither uses nor moves the file position, so several `EntryReader`s sharing the one
    // descriptor cannot disturb each other's offsets.
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_error("", errno);
    }
    // A read that returns 0 bytes means the file ends before the bytes that a header promised.
    if (got == 0) return invalid_archive("unexpected end of file");
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return {};
}

// Code page 437, the names' encoding when the UTF-8 flag is not set.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// With the UTF-8 flag set, the name is decoded leniently. Otherwise bytes below 0x80 are kept as
// they are, and each higher byte b is mapped through `kCp437High[b - 0x80]`, so byte 0x80 takes
// entry 0.
std::string decode_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag) return lossy_utf8(raw);
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  }
  return out;
}

// The zip64 extended information: only the fields whose 32-bit value is
// saturated are present, in this order.
Result<void> apply_zip64_extra(FieldView extra, Entry& e, bool size_sat, bool csize_sat, bool offset_sat) {
  // The loop walks records made of a 2-byte id, a 2-byte length and the body. It stops at the
  // first 0x0001 record, and a remainder shorter than 4 bytes is ignored.
  while (extra.size() >= 4) {
    const uint16_t id = le16(extra, 0);
    const uint16_t len = le16(extra, 2);
    // Each record's length is checked against the bytes left before `sub` takes the body.
    if (extra.size() < 4u + len) return invalid_archive("extra field extends past its entry");
    FieldView body = extra.sub(4, len);
    if (id == 0x0001) {
      size_t at = 0;
      // `take` reads consecutive 8-byte fields, and only for the saturated values. For example,
      // when only the offset is saturated, it is read from body bytes 0 to 7.
      auto take = [&](uint64_t& field) -> bool {
        if (body.size() < at + 8) return false;
        field = le64(body, at);
        at += 8;
        return true;
      };
      if ((size_sat && !take(e.size)) || (csize_sat && !take(e.compressed_size)) ||
          (offset_sat && !take(e.header_offset)))
        return invalid_archive("zip64 extra field is too short");
      return {};
    }
    extra = extra.sub(4u + len, extra.size() - 4u - len);
  }
  return {};
}

}  // namespace

ArchiveReader::~ArchiveReader() = default;

Result<std::unique_ptr<ArchiveReader>> ArchiveReader::open(const std::string& path) {
  // Read within its size at open; a FIFO or a device is never opened for good.
  auto file = open_regular(path);
  if (!file) return std::move(file).error();
  // The constructor is private, so a reader exists only through `open`, and only after its
  // directory has been read.
  std::unique_ptr<ArchiveReader> reader(new ArchiveReader(std::move(file->fd), file->size));
  if (auto r = reader->read_directory(); !r) return r.error();
  return reader;
}

Result<void> ArchiveReader::read_directory() {
  // A file smaller than the end record cannot hold one.
  if (file_size_ < kEndSize) return invalid_archive("Invalid zip header");

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const size_t tail_len = static_cast<size_t>(std::min<uint64_t>(file_size_, kEndSize + kMaxComment));
  const uint64_t tail_start = file_size_ - tail_len;
  std::vector<uint8_t> tail(tail_len);
  if (auto r = read_at(fd_.get(), tail_start, tail.data(), tail_len); !r) return r;
  FieldView t(tail);
  std::optional<size_t> found;
  // The scan runs backwards from the last possible start, `tail_len - 22`, so the record nearest
  // the end wins. A signature counts only when its comment length at +20 fits inside the tail, so
  // a signature that sits inside a comment is passed over.
  for (size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (le32(t, i) == kEndSig && i + kEndSize + le16(t, i + 20) <= tail_len) {
      found = i;
      break;
    }
  }
  if (!found) return invalid_archive("Could not find central directory end");
  const size_t e = *found;
  const uint64_t end_pos = tail_start + e;

  uint64_t disk = le16(t, e + 4);
  uint64_t cd_disk = le16(t, e + 6);
  uint64_t count = le16(t, e + 10);
  uint64_t cd_size = le32(t, e + 12);
  uint64_t cd_offset = le32(t, e + 16);
  uint64_t cd_end = end_pos;  // where the directory (and any zip64 records) stops

  // A zip64 locator right before the end record names the zip64 end record.
  if (end_pos >= kZip64LocatorSize) {
    uint8_t loc[kZip64LocatorSize];
    if (auto r = read_at(fd_.get(), end_pos - kZip64LocatorSize, loc, sizeof loc); !r) return r;
    FieldView l(loc, sizeof loc);
    if (le32(l, 0) == kZip64LocatorSig) {
      const uint64_t z64_pos = le64(l, 8);
      // The zip64 end record must fit entirely before the locator. The check is written with
      // subtractions that cannot wrap.
      if (z64_pos > end_pos - kZip64LocatorSize || end_pos - kZip64LocatorSize - z64_pos < kZip64EndSize)
        return invalid_archive("zip64 end record lies outside the file");
      uint8_t z[kZip64EndSize];
      if (auto r = read_at(fd_.get(), z64_pos, z, sizeof z); !r) return r;
      FieldView zr(z, sizeof z);
      if (le32(zr, 0) != kZip64EndSig) return invalid_archive("Invalid zip64 end record");
      disk = le32(zr, 16);
      cd_disk = le32(zr, 20);
      count = le64(zr, 32);
      cd_size = le64(zr, 40);
      cd_offset = le64(zr, 48);
      cd_end = z64_pos;
    }
  }
  if (disk != 0 || cd_disk != 0) return unsupported_archive("multi-disk archives are not supported");
  // The directory must end no later than `cd_end`, which is checked without computing `cd_offset +
  // cd_size`.
  if (cd_size > cd_end || cd_offset > cd_end - cd_size)
    return invalid_archive("central directory lies outside the file");
  // Bytes before the archive proper (a prepended program) shift every offset.
  const uint64_t shift = cd_end - cd_size - cd_offset;
  const uint64_t cd_start = cd_offset + shift;
  // Every record takes at least 46 bytes, so a huge count is refused before `reserve` can allocate
  // for it.
  if (count > cd_size / kCentralSize) return invalid_archive("central directory is shorter than its entry count");

  std::vector<uint8_t> cd(static_cast<size_t>(cd_size));
  if (auto r = read_at(fd_.get(), cd_start, cd.data(), cd.size()); !r) return r;
  FieldView c(cd);
  entries_.reserve(static_cast<size_t>(count));
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // `at` never exceeds `c.size()` here, so the subtraction cannot wrap.
    if (c.size() - at < kCentralSize || le32(c, at) != kCentralSig)
      return invalid_archive("Invalid Central Directory header");
    Entry en;
    en.version_made_by = le16(c, at + 4);
    en.flags = le16(c, at + 8);
    en.method = le16(c, at + 10);
    en.crc32 = le32(c, at + 16);
    en.compressed_size = le32(c, at + 20);
    en.size = le32(c, at + 24);
    const size_t name_len = le16(c, at + 28);
    const size_t extra_len = le16(c, at + 30);
    const size_t comment_len = le16(c, at + 32);
    en.header_offset = le32(c, at + 42);
    // This is the sum of three 16-bit lengths, so it is at most 196605 and cannot overflow.
    const size_t var_len = name_len + extra_len + comment_len;
    if (c.size() - at - kCentralSize < var_len) return invalid_archive("Invalid Central Directory header");
    FieldView name = c.sub(at + kCentralSize, name_len);
    FieldView extra = c.sub(at + kCentralSize + name_len, extra_len);
    // Flag bit 0x0800 marks the name as UTF-8.
    en.name = decode_name(name.view(), (en.flags & 0x0800) != 0);
    // 0xFFFFFFFF in a 32-bit field means the real value is in the zip64 extra field.
    if (auto r = apply_zip64_extra(extra, en, en.size == 0xFFFFFFFF, en.compressed_size == 0xFFFFFFFF,
                                   en.header_offset == 0xFFFFFFFF);
        !r)
      return r;
    // Bounding the unshifted offset by `cd_start - shift` keeps the shifted offset at or before
    // `cd_start`, which `open_entry`'s subtraction relies on.
    if (en.header_offset > cd_start - shift) return invalid_archive("local header lies outside the file");
    en.header_offset += shift;
    entries_.push_back(std::move(en));
    at += kCentralSize + var_len;
  }
  // Local headers and entry data must all lie before the central directory.
  data_end_ = cd_start;
  return {};
}

Result<const Entry*> ArchiveReader::entry(size_t index) const {
  if (index >= entries_.size()) return entry_not_found();
  const Entry& e = entries_[index];
  if (e.encrypted()) return unsupported_archive("Password required to decrypt file");
  // A method for which `make_decoder` yields nothing is refused here.
  if (!make_decoder(e.method)) return unsupported_archive("Compression method not supported");
  // The size the directory declares is what callers choose and plan by, so
  // one the data cannot hold is refused here, without reading the data:
  // stored data is the entry itself, and deflate's longest match gives at
  // most 1032 bytes per compressed byte (plus the first literal).
  if (e.method == static_cast<uint16_t>(Method::Stored) && e.size != e.compressed_size)
    return invalid_archive("stored entry's size differs from its stored data");
  // The first test keeps the multiplication from overflowing. For example, 10 compressed bytes
  // allow at most 10 * 1032 + 258 = 10578.
  if (e.method == static_cast<uint16_t>(Method::Deflated) &&
      (e.compressed_size > (UINT64_MAX - 258) / 1032 || e.size > e.compressed_size * 1032 + 258))
    return invalid_archive("entry declares more bytes than its compressed data can hold");
  return &e;
}

Result<std::unique_ptr<EntryReader>> ArchiveReader::open_entry(size_t index) const {
  auto found = entry(index);
  if (!found) return found.error();
  const Entry& e = **found;
  // `header_offset` is at most `data_end_`, as ensured while reading the directory, so this
  // difference never wraps.
  if (data_end_ - e.header_offset < kLocalSize) return invalid_archive("local header lies outside the file");
  uint8_t h[kLocalSize];
  if (auto r = read_at(fd_.get(), e.header_offset, h, sizeof h); !r) return r.error();
  FieldView lh(h, sizeof h);
  if (le32(lh, 0) != kLocalSig) return invalid_archive("Invalid local file header");
  // The data starts after the local header's own name and extra lengths, at offsets 26 and 28,
  // which may differ from the central directory's.
  const uint64_t data = e.header_offset + kLocalSize + le16(lh, 26) + le16(lh, 28);
  if (data > data_end_ || data_end_ - data < e.compressed_size)
    return invalid_archive("entry data extends past the end of the archive");
  return std::make_unique<EntryReader>(fd_.get(), data, e, make_decoder(e.method));
}

EntryReader::EntryReader(int fd, uint64_t data_offset, const Entry& entry, std::unique_ptr<Decoder> decoder)
    : fd_(fd),
      next_(data_offset),
      remaining_(entry.compressed_size),
      declared_size_(entry.size),
      expected_crc_(entry.crc32),
      decoder_(std::move(decoder)),
      in_(kEntryInput) {}

EntryReader::~EntryReader() = default;

// Unconsumed input is moved to the front, then the buffer is topped up with at most `remaining_`
// bytes. When it is already full of input the decoder would not take, or nothing remains, `n` is 0
// and this is an error.
Result<void> EntryReader::refill() {
  if (in_pos_ > 0) {
    std::memmove(in_.data(), in_.data() + in_pos_, in_len_ - in_pos_);
    in_len_ -= in_pos_;
    in_pos_ = 0;
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(in_.size() - in_len_, remaining_));
  if (n == 0) return Error{"the entry's compressed data does not decode"};
  if (auto r = read_at(fd_, next_, in_.data() + in_len_, n); !r) return r;
  in_len_ += n;
  next_ += n;
  remaining_ -= n;
  return {};
}

Result<size_t> EntryReader::read(uint8_t* out, size_t n) {
  // Once the end checks have passed, every later call returns 0 without decoding.
  if (done_ || n == 0) return size_t{0};
  // At most one byte past the declared size may come out: the proof that
  // the size lied, before anything past it reaches the caller.
  const uint64_t left = declared_size_ - produced_;
  const size_t want = left < n ? static_cast<size_t>(left + 1) : n;
  for (;;) {
    // Input is read only when the buffer is empty and compressed bytes remain.
    if (in_pos_ == in_len_ && remaining_ > 0) {
      if (auto r = refill(); !r) return r.error();
    }
    // `last` tells the decoder that no input exists beyond the current buffer.
    const bool last = remaining_ == 0;
    size_t consumed = 0;
    bool end = false;
    auto got = decoder_->decode(in_.data() + in_pos_, in_len_ - in_pos_, last, consumed, out, want, end);
    if (!got) return got.error();
    in_pos_ += consumed;
    if (*got > 0) {
      produced_ += *got;
      if (produced_ > declared_size_)
        return Error{"entry is larger than its declared size of " + std::to_string(declared_size_) + " bytes"};
      // The CRC is accumulated over each chunk before the chunk is returned.
      crc_ = static_cast<uint32_t>(crc32_z(crc_, out, *got));
      return *got;
    }
    // The stream has ended with no output in this call, so the size is checked first and then the
    // checksum.
    if (end) {
      done_ = true;
      if (produced_ < declared_size_)
        return Error{"entry is shorter than its declared size of " + std::to_string(declared_size_) + " bytes"};
      if (crc_ != expected_crc_) return Error{"Invalid checksum"};
      return size_t{0};
    }
    // When no input was consumed, the decoder needs more input. It can get more only through a
    // refill, and with no compressed bytes left the data is truncated.
    if (consumed == 0) {
      if (last) return Error{"unexpected end of the entry's compressed data"};
      if (auto r = refill(); !r) return r.error();
    }
  }
}

}  // namespace lw::zip
