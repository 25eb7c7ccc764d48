/*
 * Puts stored, raw deflate, bzip2 and Zstandard behind two interfaces. Decoders are pulled: each
 * call takes an input piece and an output buffer and reports bytes taken, bytes written and
 * whether the stream ended; the three library decoders share LibraryDecoder, which handles a
 * failed start and an ended stream before calling their step. Encoders push: encode and finish
 * hand every piece of output to a Sink, and finish must come last to flush the stream's end. zlib
 * and bzip2 count in unsigned int, so their encoders slice the input and their decoders take at
 * most UINT_MAX bytes a call. level_accepted and make_encoder pick the levels and classes.
 */
#include "codecs.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "archive.hpp"

namespace lw::zip {

namespace {

// Output buffer of the deflate and bzip2 encoders; each pass of their loop sinks at most this
// much.
constexpr size_t kCodecBuffer = 64 * 1024;

// Library interfaces count in unsigned int; larger pieces go in slices.
unsigned int clamp_uint(size_t n) { return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX)); }

// Copies as much as both buffers allow. The stream ends only when the last input is copied whole:
// with 10 bytes left and room for 4, 4 are copied and end stays false.
class StoredDecoder final : public Decoder {
 public:
  Result<size_t> decode(const uint8_t* in, size_t in_len, bool last, size_t& consumed, uint8_t* out, size_t out_len,
                        bool& end) override {
    const size_t n = std::min(in_len, out_len);
    if (n > 0) std::memcpy(out, in, n);
    consumed = n;
    end = last && n == in_len;
    return n;
  }
};

// A library's decoder: one that did not start fails every call, and once its stream has ended
// every call answers 0 with `end` set.
class LibraryDecoder : public Decoder {
 public:
  // consumed and end are set before any check, so a failed start or an ended stream reports
  // nothing taken.
  Result<size_t> decode(const uint8_t* in, size_t in_len, bool last, size_t& consumed, uint8_t* out, size_t out_len,
                        bool& end) final {
    consumed = 0;
    end = ended_;
    if (!ok_) return Error{std::string("cannot start the ") + name_ + " decoder"};
    if (ended_) return size_t{0};
    auto written = step(in, in_len, last, consumed, out, out_len);
    end = ended_;
    return written;
  }

 protected:
  explicit LibraryDecoder(const char* name) : name_(name) {}
  // Decodes what fits; sets ended_ at the end of the stream.
  virtual Result<size_t> step(const uint8_t* in, size_t in_len, bool last, size_t& consumed, uint8_t* out,
                              size_t out_len) = 0;
  // Set by a derived constructor when its library started; the destructors end the library's
  // stream only then.
  bool ok_ = false;
  bool ended_ = false;

 private:
  const char* name_;
};

class DeflateDecoder final : public LibraryDecoder {
 public:
  // Negative window bits select raw deflate, with no zlib header or trailer, as zip entries hold
  // it.
  DeflateDecoder() : LibraryDecoder("deflate") { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }

 private:
  // Taken and written bytes come from the drop in avail_in and avail_out, so a piece above
  // UINT_MAX is taken in part and the caller passes the rest again. Z_BUF_ERROR only means no
  // progress could be made and yields 0 written; `last` plays no part.
  Result<size_t> step(const uint8_t* in, size_t in_len, bool, size_t& consumed, uint8_t* out, size_t out_len) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = clamp_uint(in_len);
    z_.next_out = out;
    z_.avail_out = clamp_uint(out_len);
    const unsigned int in_before = z_.avail_in;
    const unsigned int out_before = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    consumed = in_before - z_.avail_in;
    if (rc == Z_STREAM_END)
      ended_ = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Error{std::string("corrupt deflate stream") + (z_.msg ? std::string(": ") + z_.msg : "")};
    return static_cast<size_t>(out_before - z_.avail_out);
  }
  z_stream z_{};
};

class Bzip2Decoder final : public LibraryDecoder {
 public:
  // Verbosity 0, and 0 for the library's normal, faster memory mode.
  Bzip2Decoder() : LibraryDecoder("bzip2") { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }

 private:
  // Works as the deflate step; any code other than BZ_OK or BZ_STREAM_END is corruption.
  Result<size_t> step(const uint8_t* in, size_t in_len, bool, size_t& consumed, uint8_t* out, size_t out_len) override {
    s_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    s_.avail_in = clamp_uint(in_len);
    s_.next_out = reinterpret_cast<char*>(out);
    s_.avail_out = clamp_uint(out_len);
    const unsigned int in_before = s_.avail_in;
    const unsigned int out_before = s_.avail_out;
    const int rc = BZ2_bzDecompress(&s_);
    consumed = in_before - s_.avail_in;
    if (rc == BZ_STREAM_END)
      ended_ = true;
    else if (rc != BZ_OK)
      return Error{"corrupt bzip2 stream (error " + std::to_string(rc) + ")"};
    return static_cast<size_t>(out_before - s_.avail_out);
  }
  bz_stream s_{};
};

class ZstdDecoder final : public LibraryDecoder {
 public:
  ZstdDecoder() : LibraryDecoder("zstd"), d_(ZSTD_createDStream()) { ok_ = d_ != nullptr; }
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }

 private:
  // The zstd buffers count in size_t, so no clamping is needed.
  Result<size_t> step(const uint8_t* in, size_t in_len, bool last, size_t& consumed, uint8_t* out,
                      size_t out_len) override {
    ZSTD_inBuffer ib{in, in_len, 0};
    ZSTD_outBuffer ob{out, out_len, 0};
    const size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    if (ZSTD_isError(rc)) return Error{std::string("corrupt zstd stream: ") + ZSTD_getErrorName(rc)};
    consumed = ib.pos;
    // Frames may follow one another; the entry ends with its input, at the
    // end of a frame (0: decoded and fully flushed).
    ended_ = last && ib.pos == in_len && rc == 0;
    return ob.pos;
  }
  ZSTD_DStream* d_;
};

// Output equals input, so an entry's compressed size equals its size; finish has nothing to add.
class StoredEncoder final : public Encoder {
 public:
  Result<void> encode(const uint8_t* in, size_t n, const Sink& sink) override { return sink(in, n); }
  Result<void> finish(const Sink&) override { return {}; }
};

// zlib and bzip2 take their input in slices of at most UINT_MAX bytes: each slice, and then the
// end of the stream, is run through the library until it has taken all of it.
class SlicedEncoder : public Encoder {
 public:
  // 10 bytes more than UINT_MAX go as a UINT_MAX slice and then 10; no input makes no library
  // call.
  Result<void> encode(const uint8_t* in, size_t n, const Sink& sink) final {
    while (n > 0) {
      const unsigned int piece = clamp_uint(n);
      if (auto r = run(in, piece, false, sink); !r) return r;
      in += piece;
      n -= piece;
    }
    return {};
  }
  // Marks the end with no further input.
  Result<void> finish(const Sink& sink) final { return run(nullptr, 0, true, sink); }

 protected:
  // Gives the library `n` bytes, the stream's last when `last`, and sinks what it writes.
  virtual Result<void> run(const uint8_t* in, unsigned int n, bool last, const Sink& sink) = 0;
};

class DeflateEncoder final : public SlicedEncoder {
 public:
  // Window bits as in the decoder, memory level 8, default strategy; a failed start makes every
  // run fail.
  explicit DeflateEncoder(int level) : out_(kCodecBuffer) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateEncoder() override {
    if (ok_) deflateEnd(&z_);
  }

 private:
  // Each pass gives the library the whole output buffer again and sinks what it wrote. Z_BUF_ERROR
  // is no failure here; the loop simply runs again.
  Result<void> run(const uint8_t* in, unsigned int n, bool last, const Sink& sink) override {
    if (!ok_) return Error{"cannot start the deflate encoder"};
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = n;
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      z_.next_out = out_.data();
      z_.avail_out = clamp_uint(out_.size());
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return Error{"deflate encoder failed"};
      const size_t have = out_.size() - z_.avail_out;
      if (have > 0) {
        if (auto r = sink(out_.data(), have); !r) return r;
      }
      // Before the end, a full output buffer may mean more is pending, so the loop stops only once
      // all input is taken and room was left; at the end it runs until the stream is closed.
      if (last ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
    }
  }
  z_stream z_{};
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

class Bzip2Encoder final : public SlicedEncoder {
 public:
  // The level is the block size in units of 100k, 1 to 9 as level_accepted asks; verbosity 0 and
  // work factor 30.
  explicit Bzip2Encoder(int level) : out_(kCodecBuffer) { ok_ = BZ2_bzCompressInit(&s_, level, 0, 30) == BZ_OK; }
  ~Bzip2Encoder() override {
    if (ok_) BZ2_bzCompressEnd(&s_);
  }

 private:
  // Before the end the loop stops once all input is taken, the library keeping the rest for later;
  // with BZ_FINISH it runs until BZ_STREAM_END. Negative codes are failures.
  Result<void> run(const uint8_t* in, unsigned int n, bool last, const Sink& sink) override {
    if (!ok_) return Error{"cannot start the bzip2 encoder"};
    s_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    s_.avail_in = n;
    const int action = last ? BZ_FINISH : BZ_RUN;
    for (;;) {
      s_.next_out = reinterpret_cast<char*>(out_.data());
      s_.avail_out = clamp_uint(out_.size());
      const int rc = BZ2_bzCompress(&s_, action);
      if (rc < 0) return Error{"bzip2 encoder failed (error " + std::to_string(rc) + ")"};
      const size_t have = out_.size() - s_.avail_out;
      if (have > 0) {
        if (auto r = sink(out_.data(), have); !r) return r;
      }
      if (last ? rc == BZ_STREAM_END : s_.avail_in == 0) return {};
    }
  }
  bz_stream s_{};
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

class ZstdEncoder final : public Encoder {
 public:
  // The output buffer has the library's suggested size; ok_ stays false if the context was not
  // made or the level was refused.
  explicit ZstdEncoder(int level) : c_(ZSTD_createCCtx()), out_(ZSTD_CStreamOutSize()) {
    if (c_) ok_ = !ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level));
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(c_); }
  // Runs until the library has taken every byte; no input makes no call.
  Result<void> encode(const uint8_t* in, size_t n, const Sink& sink) override {
    ZSTD_inBuffer ib{in, n, 0};
    while (ib.pos < ib.size) {
      if (auto r = step(ib, ZSTD_e_continue, sink); !r) return r.error();
    }
    return {};
  }
  // With ZSTD_e_end the code is the number of bytes still to flush; 0 means the frame is complete.
  Result<void> finish(const Sink& sink) override {
    ZSTD_inBuffer ib{nullptr, 0, 0};
    for (;;) {
      auto r = step(ib, ZSTD_e_end, sink);
      if (!r) return r.error();
      if (*r == 0) return {};
    }
  }

 private:
  // Returns the library's code so finish can see what is left to flush.
  Result<size_t> step(ZSTD_inBuffer& ib, ZSTD_EndDirective mode, const Sink& sink) {
    if (!ok_) return Error{"cannot start the zstd encoder"};
    ZSTD_outBuffer ob{out_.data(), out_.size(), 0};
    const size_t rc = ZSTD_compressStream2(c_, &ob, &ib, mode);
    if (ZSTD_isError(rc)) return Error{std::string("zstd encoder failed: ") + ZSTD_getErrorName(rc)};
    if (ob.pos > 0) {
      if (auto r = sink(out_.data(), ob.pos); !r) return r.error();
    }
    return rc;
  }
  ZSTD_CCtx* c_;
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

}  // namespace

// AES and any unknown method give null.
std::unique_ptr<Decoder> make_decoder(uint16_t method) {
  switch (static_cast<Method>(method)) {
    case Method::Stored: return std::make_unique<StoredDecoder>();
    case Method::Deflated: return std::make_unique<DeflateDecoder>();
    case Method::Bzip2: return std::make_unique<Bzip2Decoder>();
    case Method::Zstd: return std::make_unique<ZstdDecoder>();
    default: return nullptr;
  }
}

// With no level every method but AES is accepted, unknown ones too, which make_encoder then
// refuses. Stored takes no level, and bzip2 has no level 0.
bool level_accepted(uint16_t method, std::optional<int> level) {
  if (!level) return method != static_cast<uint16_t>(Method::Aes);
  const int l = *level;
  switch (static_cast<Method>(method)) {
    case Method::Deflated: return l >= 0 && l <= 9;
    case Method::Bzip2: return l >= 1 && l <= 9;
    case Method::Zstd: return l >= ZSTD_minCLevel() && l <= ZSTD_maxCLevel();
    default: return false;
  }
}

// Defaults are 6 for deflate and bzip2 and 3 for Zstandard; stored ignores the level. An encoder
// whose library did not start is still returned, and fails on its first encode or finish.
Result<std::unique_ptr<Encoder>> make_encoder(uint16_t method, std::optional<int> level) {
  std::unique_ptr<Encoder> e;
  switch (static_cast<Method>(method)) {
    case Method::Stored: e = std::make_unique<StoredEncoder>(); break;
    case Method::Deflated: e = std::make_unique<DeflateEncoder>(level.value_or(6)); break;
    case Method::Bzip2: e = std::make_unique<Bzip2Encoder>(level.value_or(6)); break;
    case Method::Zstd: e = std::make_unique<ZstdEncoder>(level.value_or(3)); break;
    default: return unsupported_archive("Compression method not supported");
  }
  return e;
}

}  // namespace lw::zip
