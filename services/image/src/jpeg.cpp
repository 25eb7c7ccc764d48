#include "jpeg.hpp"

#include "decode.hpp"
#include "resample.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace lw::image {

namespace {

// The library's default error handler ends the process; this one jumps back
// to the encoder with the message instead.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];

  // The library's defaults with this exit, for a codec's `err`.
  jpeg_error_mgr* install();
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings would go to standard error; the encoder has none worth telling.
void on_message(j_common_ptr) {}

jpeg_error_mgr* ErrorManager::install() {
  jpeg_std_error(&mgr);
  mgr.error_exit = on_error;
  mgr.output_message = on_message;
  return &mgr;
}

// The file grows in a malloc'ed buffer that the caller owns, so a jump out
// of the library loses nothing and frees nothing twice.
struct Destination {
  jpeg_destination_mgr mgr;
  unsigned char* buf;
  size_t cap;
  size_t len;
};

void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->cap = 1 << 16;
  d->buf = static_cast<unsigned char*>(std::malloc(d->cap));
  if (!d->buf) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  d->mgr.next_output_byte = d->buf;
  d->mgr.free_in_buffer = d->cap;
}

boolean dest_grow(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  auto* bigger = static_cast<unsigned char*>(std::realloc(d->buf, d->cap * 2));
  if (!bigger) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  d->buf = bigger;
  d->mgr.next_output_byte = d->buf + d->cap;
  d->mgr.free_in_buffer = d->cap;
  d->cap *= 2;
  return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->len = d->cap - d->mgr.free_in_buffer;
}

// Only trivially destructible locals live here, so the jump skips no
// destructor. Answers true on success with the file in dest, or false with
// the message in err.
bool compress(const Picture& p, int quality, ErrorManager& err, Destination& dest) {
  jpeg_compress_struct cinfo;
  cinfo.err = err.install();
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.mgr.init_destination = dest_init;
  dest.mgr.empty_output_buffer = dest_grow;
  dest.mgr.term_destination = dest_term;
  cinfo.dest = &dest.mgr;
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  const bool rgba = p.layout == Layout::Rgba;
  cinfo.input_components = rgba ? 4 : 3;
  // The extended RGBA layout reads four bytes a pixel and ignores the fourth.
  cinfo.in_color_space = rgba ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // IJG scaling of the standard tables, forced to baseline (8-bit) values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(p.width) * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.data.data() + size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A file cut short is filled out by the library with grey and only warned
// of: that is not the picture, so it fails.
void on_warning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) on_error(cinfo);
}

// CMYK as Adobe's writers store it (inverted) or plain, to RGB in place.
void cmyk_to_rgb(uint8_t* row, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = row + size_t(x) * 4;
    int cc = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) cc = 255 - cc, m = 255 - m, y = 255 - y, k = 255 - k;
    row[size_t(x) * 3] = uint8_t(cc * k / 255);
    row[size_t(x) * 3 + 1] = uint8_t(m * k / 255);
    row[size_t(x) * 3 + 2] = uint8_t(y * k / 255);
  }
}

// As compress: only trivially destructible locals; `out` is the caller's.
bool decompress(std::span<const uint8_t> file, uint32_t width, uint32_t height, ErrorManager& err,
                std::vector<uint8_t>& out, uint32_t& out_w, uint32_t& out_h) {
  jpeg_decompress_struct cinfo;
  cinfo.err = err.install();
  err.mgr.emit_message = on_warning;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxDecodedPixels) {
    std::snprintf(err.message, sizeof err.message, "more than %llu pixels",
                  static_cast<unsigned long long>(kMaxDecodedPixels));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The smallest eighth of the size that still covers the wanted one.
  cinfo.scale_denom = 8;
  for (cinfo.scale_num = 1; cinfo.scale_num < 8; ++cinfo.scale_num) {
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width >= width && cinfo.output_height >= height) break;
  }
  jpeg_start_decompress(&cinfo);
  out_w = cinfo.output_width;
  out_h = cinfo.output_height;
  // A CMYK row is read four bytes a pixel and packed to three in place.
  out.resize(size_t(out_w) * out_h * 3 + (cmyk ? size_t(out_w) : 0));
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t y = cinfo.output_scanline;
    JSAMPROW row = out.data() + y * out_w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) cmyk_to_rgb(row, out_w, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<Picture> decode_jpeg_scaled(std::span<const uint8_t> file, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return Error{"cannot read the picture: it has no pixels", ErrorKind::Format};
  ErrorManager err{};
  Picture small{0, 0, Layout::Rgb, {}};
  bool ok = false;
  try {
    ok = decompress(file, width, height, err, small.data, small.width, small.height);
  } catch (const std::bad_alloc&) {
    return Error{"cannot read the picture: out of memory", ErrorKind::Format};
  }
  if (!ok) return Error{"cannot read the picture: " + std::string(err.message), ErrorKind::Format};
  small.data.resize(size_t(small.width) * small.height * 3);
  return resize(small, width, height, Filter::Lanczos3);
}

Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality) {
  if (picture.width > kMaxJpegDimension || picture.height > kMaxJpegDimension)
    return Error{"image of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                 " pixels is too large for JPEG (at most " + std::to_string(kMaxJpegDimension) + " pixels a side)"};
  // The library scales 0 to 1 itself; stated here so the rule is visible.
  if (quality < 1) quality = 1;
  ErrorManager err{};
  Destination dest{};
  const bool ok = compress(picture, quality, err, dest);
  std::vector<uint8_t> out;
  if (ok) out.assign(dest.buf, dest.buf + dest.len);
  std::free(dest.buf);
  if (!ok) return Error{std::string(err.message)};
  return out;
}

}  // namespace lw::image
