/*
 * Writes a zip archive to a file descriptor one entry at a time. start_entry buffers a local
 * header whose CRC and size fields are zero, write runs the entry's bytes through its method's
 * encoder into the same buffer, and end_entry finishes the encoder, flushes and patches the real
 * CRC and sizes into that header in place. Each ended entry is kept in done_, and finish writes
 * the central directory and end record from them before closing the file. offset_ counts every
 * byte handed to put, buffered or not, so it is the file position of the next byte. Any field that
 * would not fit 32 bits gives large_file.
 */
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>

#include "archive.hpp"
#include "codecs.hpp"
#include "le.hpp"

namespace lw::zip {

namespace {

// put flushes once the buffer reaches this size; one larger put can make it grow past it.
constexpr size_t kOutBuffer = 64 * 1024;
// Unix, format version 6.3 (the version that names the Zstandard method).
constexpr uint16_t kMadeBy = (3 << 8) | 63;

// Returned by start_entry, write and finish once closed() reports true.
Error writer_closed() { return Error{"ZipWriter was already closed"}; }

// Versions in tenths, as for kMadeBy: 10 is 1.0 and 20 is 2.0, which deflate and any unlisted
// method get.
uint16_t version_needed(Method m) {
  switch (m) {
    case Method::Stored: return 10;
    case Method::Bzip2: return 46;
    case Method::Zstd: return 63;
    default: return 20;
  }
}

// True when no byte has its high bit set; start_entry sets flag bit 11 (0x0800, a UTF-8 name)
// otherwise.
bool ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

Error ArchiveWriter::large_file() { return Error{"Large file option has not been set", ErrorKind::Unsupported}; }

// Packs UTC seconds into DOS fields in two-second steps: 13:45:31 gives (13 << 11) | (45 << 5) |
// 15 = 28079, the odd second lost. The seven-bit year holds 1980 to 2107; a year outside it, or a
// failed gmtime_r, gives midnight of the first of January 1980 (month 1 << 5, day 1).
void ArchiveWriter::set_dos_time(Options& o, int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) {
    o.dos_time = 0;
    o.dos_date = (1 << 5) | 1;
    return;
  }
  o.dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  o.dos_date = static_cast<uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

ArchiveWriter::ArchiveWriter(UniqueFd fd) : fd_(std::move(fd)) { out_.reserve(kOutBuffer); }

// Closes without a central directory, so a writer not finished leaves no readable archive.
ArchiveWriter::~ArchiveWriter() { close_file(); }

// Drops the file, any entry in progress and its encoder; bytes still in out_ are not written.
void ArchiveWriter::close_file() {
  fd_.reset();
  current_.reset();
  encoder_.reset();
}

// On failure out_ is kept, while offset_ already counts its bytes.
Result<void> ArchiveWriter::flush() {
  auto w = write_all(fd_.get(), std::string_view(reinterpret_cast<const char*>(out_.data()), out_.size()));
  if (!w) return w;
  out_.clear();
  return {};
}

Result<void> ArchiveWriter::put(const uint8_t* data, size_t n) {
  out_.insert(out_.end(), data, data + n);
  offset_ += n;
  if (out_.size() >= kOutBuffer) return flush();
  return {};
}

// Checks run before the header is buffered, and the encoder is made first, so a refusal leaves
// nothing of the entry in the file. The header is 30 bytes plus the name: signature, version,
// flags, method, time, date (14 bytes), then CRC and the two sizes, then the name and extra
// lengths.
Result<void> ArchiveWriter::start_entry(const std::string& name, const Options& o) {
  if (closed()) return writer_closed();
  if (auto r = end_entry(); !r) return r;
  if (o.method == Method::Aes) return unsupported_archive("AES compression is not supported for writing");
  const auto method = static_cast<uint16_t>(o.method);
  if (!level_accepted(method, o.level)) {
    // An unaccepted level closes the writer: later calls get writer_closed.
    close_file();
    return unsupported_archive("Unsupported compression level");
  }
  if (name.size() > 0xFFFF) return invalid_archive("entry name is longer than 65535 bytes");
  if (offset_ >= kMax32) return large_file();
  auto enc = make_encoder(method, o.level);
  if (!enc) return enc.error();

  Written w;
  w.entry.name = name;
  w.entry.version_made_by = kMadeBy;
  w.entry.flags = ascii(name) ? 0 : 0x0800;
  w.entry.method = method;
  w.entry.header_offset = offset_;
  w.version_needed = version_needed(o.method);
  w.dos_time = o.dos_time;
  w.dos_date = o.dos_date;
  // Unix readers take the mode from the upper 16 bits, matching kMadeBy's Unix host.
  w.external_attr = o.unix_mode << 16;

  std::vector<uint8_t> h;
  put32(h, 0x04034b50);
  put16(h, w.version_needed);
  put16(h, w.entry.flags);
  put16(h, method);
  put16(h, w.dos_time);
  put16(h, w.dos_date);
  put32(h, 0);  // CRC-32 and sizes: filled in when the entry ends
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, 0);
  h.insert(h.end(), name.begin(), name.end());
  if (auto r = put(h.data(), h.size()); !r) return r;
  // The entry counts as open only once its header is buffered.
  current_ = std::move(w);
  encoder_ = std::move(*enc);
  return {};
}

// The uncompressed size is checked before anything changes; the CRC and size cover the input,
// while the sink adds the encoder's output to compressed_size, which can pass the limit after part
// of the output was put.
Result<void> ArchiveWriter::write(const uint8_t* data, size_t n) {
  if (closed()) return writer_closed();
  if (!current_) return Error{"no entry has been started"};
  Entry& e = current_->entry;
  if (e.size + n >= kMax32) return large_file();
  e.crc32 = static_cast<uint32_t>(crc32_z(e.crc32, data, n));
  e.size += n;
  return encoder_->encode(data, n, [this](const uint8_t* p, size_t len) -> Result<void> {
    current_->entry.compressed_size += len;
    if (current_->entry.compressed_size >= kMax32) return large_file();
    return put(p, len);
  });
}

// Rewinds the file to the entry's header, so the next entry writes over it. errno is saved before
// close_file can change it.
Result<void> ArchiveWriter::drop_entry() {
  if (!current_) return {};
  // Everything buffered belongs to this entry: ending the one before flushed.
  const uint64_t start = current_->entry.header_offset;
  current_.reset();
  encoder_.reset();
  out_.clear();
  offset_ = start;
  if (::ftruncate(fd_.get(), static_cast<off_t>(start)) != 0 ||
      ::lseek(fd_.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    const int err = errno;
    close_file();
    return errno_error("", err);
  }
  return {};
}

// The encoder's last bytes go through the same sink as write's. The flush comes first so the whole
// entry is in the file; pwrite at header_offset + 14 reaches the CRC and two sizes without moving
// the file offset the next entry continues from. On failure the entry stays open.
Result<void> ArchiveWriter::end_entry() {
  if (!current_) return {};
  Entry& e = current_->entry;
  auto r = encoder_->finish([this](const uint8_t* p, size_t len) -> Result<void> {
    current_->entry.compressed_size += len;
    if (current_->entry.compressed_size >= kMax32) return large_file();
    return put(p, len);
  });
  if (!r) return r;
  if (auto f = flush(); !f) return f;
  std::vector<uint8_t> sizes;
  put32(sizes, e.crc32);
  put32(sizes, static_cast<uint32_t>(e.compressed_size));
  put32(sizes, static_cast<uint32_t>(e.size));
  if (::pwrite(fd_.get(), sizes.data(), sizes.size(), static_cast<off_t>(e.header_offset + 14)) !=
      static_cast<ssize_t>(sizes.size()))
    return errno_error("", errno);
  done_.push_back(std::move(*current_));
  current_.reset();
  encoder_.reset();
  return {};
}

// Each central record is 46 bytes plus the name, in the order entries ended; the end record then
// gives the count on this disk and in all, the directory's size and offset, and a zero comment
// length.
Result<void> ArchiveWriter::finish() {
  if (closed()) return writer_closed();
  if (auto r = end_entry(); !r) return r;
  const uint64_t cd_offset = offset_;
  for (const Written& w : done_) {
    const Entry& e = w.entry;
    std::vector<uint8_t> h;
    put32(h, 0x02014b50);
    put16(h, e.version_made_by);
    put16(h, w.version_needed);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, w.dos_time);
    put16(h, w.dos_date);
    put32(h, e.crc32);
    put32(h, static_cast<uint32_t>(e.compressed_size));
    put32(h, static_cast<uint32_t>(e.size));
    put16(h, static_cast<uint16_t>(e.name.size()));
    put16(h, 0);  // extra
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, w.external_attr);
    put32(h, static_cast<uint32_t>(e.header_offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    if (auto r = put(h.data(), h.size()); !r) return r;
  }
  const uint64_t cd_size = offset_ - cd_offset;
  // The entry counts are 16-bit fields, the directory's size and offset 32-bit.
  if (done_.size() > 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32) return large_file();
  std::vector<uint8_t> end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint16_t>(done_.size()));
  put16(end, static_cast<uint16_t>(done_.size()));
  put32(end, static_cast<uint32_t>(cd_size));
  put32(end, static_cast<uint32_t>(cd_offset));
  put16(end, 0);
  if (auto r = put(end.data(), end.size()); !r) return r;
  if (auto r = flush(); !r) return r;
  // The close of a written file may be the first to report a failed write.
  if (::close(fd_.release()) != 0) return errno_error("", errno);
  return {};
}

// Refuses a name that has a NUL, starts with a separator or a drive letter, or climbs above its
// start. Parts split on '/' or '\'; ".." lowers the depth, any other part but "" and "." raises
// it. "a/../b" goes 1, 0, 1 and is kept; "a/../../b" reaches -1 and is refused. An accepted name
// is returned unchanged.
std::optional<std::string> enclosed_name(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (!name.empty() && sep(name.front())) return std::nullopt;
  // A drive prefix ("C:") makes a name absolute where such paths exist.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return std::nullopt;
  long depth = 0;
  size_t i = 0;
  // "<=" visits the part after the last separator too, empty for a name ending in one.
  while (i <= name.size()) {
    size_t j = i;
    while (j < name.size() && !sep(name[j])) ++j;
    const std::string_view part(name.data() + i, j - i);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = j + 1;
  }
  return name;
}

}  // namespace lw::zip
