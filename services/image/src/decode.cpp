/*
 * Turns zlib-deflated 8-bit grey or RGB samples into an RGB picture of the wanted size without
 * ever holding the full-size picture. Rows are inflated one at a time. Each row's TIFF or PNG
 * predictor is undone, using the previous unfiltered row kept in `above`. The row is then summed
 * into k-by-k blocks, and each finished band of k rows becomes one output row. The reduced picture
 * is then resized exactly with Lanczos-3, and every failure becomes a Format error via unreadable.
 */
#include "decode.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "resample.hpp"

namespace lw::image {

namespace {

Error unreadable(const std::string& why) { return Error{"cannot read the picture: " + why, ErrorKind::Format}; }

// Undoes a row's PNG filter against the row above (zeros for the first).
bool unfilter_png(uint8_t type, uint8_t* row, const uint8_t* above, size_t length, uint32_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + above[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + above[i]) / 2);
      return true;
    case 4:
      for (size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        // Paeth takes the neighbour nearest a+b-c, preferring a, then b, on ties: a=10, b=20, c=15
        // gives p=15, pa=5, pb=5, pc=0, so c.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        row[i] = uint8_t(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      return true;
  }
  return false;
}

// Inflates exactly `length` more bytes into `out`; false once the stream has
// no more to give.
struct Inflater {
  z_stream z{};
  bool open = false;
  int status = Z_OK;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
  // Points the output window at `length` bytes and inflates until it is full; false if the stream
  // ends first, input runs out, or zlib reports an error, in which case z.msg may hold the reason.
  bool next(uint8_t* out, size_t length) {
    z.next_out = out;
    z.avail_out = static_cast<uInt>(length);
    while (z.avail_out > 0) {
      if (status == Z_STREAM_END) return false;
      status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR && z.avail_in == 0) return false;
      if (status != Z_OK && status != Z_STREAM_END) return false;
    }
    return true;
  }
};

}  // namespace

Result<Picture> decode_deflated_scaled(std::span<const uint8_t> data, const Deflated& f, uint32_t width,
                                       uint32_t height) {
  if (f.components != 1 && f.components != 3)
    return unreadable(std::to_string(f.components) + " samples a pixel (only 1 or 3 are read)");
  if (f.predictor != 1 && f.predictor != 2 && (f.predictor < 10 || f.predictor > 15))
    return unreadable("unknown predictor " + std::to_string(f.predictor));
  if (f.width == 0 || f.height == 0 || width == 0 || height == 0) return unreadable("it has no pixels");
  if (uint64_t(f.width) * f.height > kMaxDecodedPixels)
    return unreadable("more than " + std::to_string(kMaxDecodedPixels) + " pixels");
  const uint32_t c = f.components;
  // A whole factor that keeps at least the wanted size on both sides.
  const uint32_t k = std::max<uint32_t>(1, std::min(f.width / width, f.height / height));
  const uint32_t ow = (f.width + k - 1) / k, oh = (f.height + k - 1) / k;
  const size_t row_bytes = size_t(f.width) * c;
  const bool png = f.predictor >= 10;

  // avail_in is a uInt, so a larger span could not be described to zlib.
  if (data.size() > UINT32_MAX) return unreadable("its data is too large");
  Inflater in;
  in.z.next_in = const_cast<Bytef*>(data.data());
  in.z.avail_in = static_cast<uInt>(data.size());
  if (inflateInit(&in.z) != Z_OK) return unreadable("cannot start inflating");
  in.open = true;

  Picture small{ow, oh, Layout::Rgb, {}};
  // The extra byte holds a PNG row's filter byte; `above` starts as zeros for the first row.
  std::vector<uint8_t> row(row_bytes + 1), above(row_bytes, 0);
  std::vector<uint64_t> sums(size_t(ow) * c, 0);
  try {
    small.data.resize(size_t(ow) * oh * 3);
  } catch (const std::bad_alloc&) {
    return unreadable("out of memory");
  }
  uint32_t rows_summed = 0, out_y = 0;
  for (uint32_t y = 0; y < f.height; ++y) {
    uint8_t* samples = png ? row.data() + 1 : row.data();
    if (!in.next(row.data(), row_bytes + (png ? 1 : 0))) {
      const std::string why = in.z.msg ? std::string(in.z.msg) : "its data ends";
      return unreadable(why + " after " + std::to_string(y) + " of " + std::to_string(f.height) + " rows");
    }
    if (png) {
      if (!unfilter_png(row[0], samples, above.data(), row_bytes, c))
        return unreadable("unknown row filter " + std::to_string(row[0]) + " in row " + std::to_string(y));
      // The next row's filter needs this row after unfiltering, not as stored.
      std::copy(samples, samples + row_bytes, above.begin());
    } else if (f.predictor == 2) {
      for (size_t i = c; i < row_bytes; ++i) samples[i] = uint8_t(samples[i] + samples[i - c]);
    }
    // bx moves on every k columns, so the last block may be narrower.
    for (uint32_t x = 0, bx = 0, in_block = 0; x < f.width; ++x) {
      for (uint32_t s = 0; s < c; ++s) sums[size_t(bx) * c + s] += samples[size_t(x) * c + s];
      if (++in_block == k) in_block = 0, ++bx;
    }
    // The final band may have fewer than k rows.
    if (++rows_summed == k || y + 1 == f.height) {
      uint8_t* out = small.data.data() + size_t(out_y) * ow * 3;
      for (uint32_t bx = 0; bx < ow; ++bx) {
        // With width 1000 and k=3, block 333 covers only 1000-999=1 column; adding n/2 rounds the
        // average to nearest.
        const uint64_t cols = std::min<uint64_t>(k, f.width - uint64_t(bx) * k);
        const uint64_t n = cols * rows_summed;
        for (uint32_t s = 0; s < 3; ++s) {
          // A grey sample fills all three channels.
          const uint64_t sum = sums[size_t(bx) * c + (c == 1 ? 0 : s)];
          out[size_t(bx) * 3 + s] = uint8_t((sum + n / 2) / n);
        }
      }
      std::fill(sums.begin(), sums.end(), 0);
      rows_summed = 0;
      ++out_y;
    }
  }
  return resize(small, width, height, Filter::Lanczos3);
}

}  // namespace lw::image
