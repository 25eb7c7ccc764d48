/*
 * Keeps pictures behind numbered handles in a shared object pool: commands create a picture from
 * raw pixel bytes or a compressed stream, then read, encode, resize or remove it by handle. Each
 * stored picture has its own async reader-writer lock. Reads and encodes hold it shared, and
 * resize computes under the shared lock and takes the write lock only to swap in its result.
 * Argument errors collected by ArgReader are answered before any pool lookup, and plugin()
 * registers each command under the name a caller invokes.
 */
#include "lw/image/service.hpp"

#include <memory>

#include "lw/bytes.hpp"
#include "decode.hpp"
#include "jpeg.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/async/object_pool.hpp"
#include "resample.hpp"

namespace lw::image {

namespace {

// The service's own texts; the decoder's and the library's pass on as they are.
Error invalid_buffer_size() { return Error{"invalid buffer size given", ErrorKind::Argument}; }
// Given the NotFound kind, unlike the Argument kind of the other refusals; this is what a handle
// gets after destroy_image has removed it.
Error invalid_handle(Handle handle) {
  return Error{"inavlid image handle " + std::to_string(handle) +
                   ". this is not expected and means you're trying to use an image that was already freed",
               ErrorKind::NotFound};
}
Error invalid_filter() { return Error{"invalid filter type", ErrorKind::Argument}; }
// Returned by jpeg_encode only when the quality it reads is above 100.
Error invalid_quality() { return Error{"invalid jpeg quality value (should be between 1-100)", ErrorKind::Argument}; }

// A pool entry pairing a picture with the lock that guards it; from_vec and decode_scaled make it
// behind a shared_ptr and move the picture in.
struct StoredPicture {
  explicit StoredPicture(Picture p) : picture(std::move(p)) {}
  AsyncRwLock lock;
  Picture picture;
};

using Pool = ObjectPool<StoredPicture>;

// The picture behind a handle, or the refusal for a number not in the table.
asio::awaitable<Result<Pool::Ref>> find(Pool& pool, Handle handle) {
  // The pool yields a falsy Ref for a number it does not hold, which becomes the NotFound error.
  auto pic = co_await pool.get(handle);
  if (!pic) co_return invalid_handle(handle);
  co_return pic;
}

// The pixels come as raw bytes beside the request, or as base64 text in it.
Result<std::vector<uint8_t>> data_of(const Invocation& inv, ArgReader& r) {
  // Raw bytes under "data" take priority; otherwise "data" is read through r as text, so a missing
  // or mistyped argument is recorded in r with the others.
  if (auto raw = inv.args().find("data"); raw != inv.args().end() && is_raw_bytes(*raw))
    return std::vector<uint8_t>(raw->get_binary());
  auto data = r.get<std::string>("data");
  // The empty Error is never sent: every caller checks r.failed() before it looks at this result.
  if (r.failed()) return Error{};
  return base64_decode(data);
}

// The buffer must hold at least width × channels × height bytes; extra bytes are kept with the
// picture. For example, 10 × 5 RGB needs 150 bytes, so 149 is refused while 160 is stored with 10
// trailing bytes.
asio::awaitable<Reply> from_vec(std::shared_ptr<Pool> pool, Invocation inv, Layout layout) {
  ArgReader r(inv);
  auto width = r.get<uint32_t>("width");
  auto height = r.get<uint32_t>("height");
  auto bytes = data_of(inv, r);
  if (r.failed()) co_return r.reply();
  if (!bytes) co_return Reply::error(bytes.error());
  uint64_t row, needed;
  // Both products are checked, so a huge width × height cannot wrap around to a small byte count
  // and let a short buffer pass.
  if (__builtin_mul_overflow(uint64_t(width), uint64_t(channels(layout)), &row) ||
      __builtin_mul_overflow(row, uint64_t(height), &needed) || bytes->size() < needed)
    co_return Reply::error(invalid_buffer_size());
  Picture p{width, height, layout, std::move(*bytes)};
  // The reply is the handle the pool assigned.
  co_return Reply::value(co_await pool->put(std::make_shared<StoredPicture>(std::move(p))));
}

// A picture from a compressed stream ("jpeg": a JPEG file; "deflate": zlib
// data of 8-bit samples, `components` a pixel, rows after `predictor`),
// decoded at a reduced scale and resized to nwidth x nheight, never whole.
asio::awaitable<Reply> decode_scaled(std::shared_ptr<Pool> pool, Invocation inv) {
  ArgReader r(inv);
  auto format = r.get<std::string>("format");
  auto nwidth = r.get<uint32_t>("nwidth");
  auto nheight = r.get<uint32_t>("nheight");
  // The samples' layout, which only a deflated stream needs.
  Deflated deflated;
  // Pairs each argument name with the Deflated field it fills, so one loop can read all four and
  // another can check them.
  const std::pair<const char*, uint32_t*> layout[] = {{"width", &deflated.width},
                                                      {"height", &deflated.height},
                                                      {"components", &deflated.components},
                                                      {"predictor", &deflated.predictor}};
  std::optional<uint32_t> given[std::size(layout)];
  // They are read as optionals, so a JPEG request need not send them.
  for (size_t i = 0; i < std::size(layout); ++i) given[i] = r.get<std::optional<uint32_t>>(layout[i].first);
  auto bytes = data_of(inv, r);
  if (r.failed()) co_return r.reply();
  if (format == "deflate") {
    for (size_t i = 0; i < std::size(layout); ++i) {
      // Every missing field is recorded before replying, so one reply names them all; value_or(0)
      // lets the loop finish.
      if (!given[i]) r.fail(layout[i].first, "missing required argument");
      *layout[i].second = given[i].value_or(0);
    }
    if (r.failed()) co_return r.reply();
  } else if (format != "jpeg") {
    co_return Reply::error(Error{"unknown picture format '" + format + "' (jpeg or deflate)", ErrorKind::Argument});
  }
  // Bad base64 is reported only after the format has been checked, so an unknown format wins over
  // undecodable data.
  if (!bytes) co_return Reply::error(bytes.error());
  auto decoded = format == "jpeg" ? decode_jpeg_scaled(*bytes, nwidth, nheight)
                                  : decode_deflated_scaled(*bytes, deflated, nwidth, nheight);
  if (!decoded) co_return Reply::error(decoded.error());
  co_return Reply::value(co_await pool->put(std::make_shared<StoredPicture>(std::move(*decoded))));
}

// Fixes the layout that from_vec checks the buffer against.
asio::awaitable<Reply> from_vec_rgb(std::shared_ptr<Pool> pool, Invocation inv) {
  return from_vec(std::move(pool), std::move(inv), Layout::Rgb);
}
asio::awaitable<Reply> from_vec_rgba(std::shared_ptr<Pool> pool, Invocation inv) {
  return from_vec(std::move(pool), std::move(inv), Layout::Rgba);
}

// For the commands whose one argument is the handle: the picture, or the
// refusal's text.
asio::awaitable<Result<Pool::Ref>> only_picture(Pool& pool, const Invocation& inv) {
  // Returns r.error() rather than a reply, because the caller wants a Result it can pass on.
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  if (r.failed()) co_return r.error();
  co_return co_await find(pool, handle);
}

asio::awaitable<Reply> image_info(std::shared_ptr<Pool> pool, Invocation inv) {
  auto found = co_await only_picture(*pool, inv);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  // The shared lock is held while both sizes are read, so a concurrent resize cannot swap the
  // picture between them.
  auto reading = co_await pic->lock.read();
  co_return Reply::value(Json{{"width", pic->picture.width}, {"height", pic->picture.height}});
}

asio::awaitable<Reply> image_bytes(std::shared_ptr<Pool> pool, Invocation inv) {
  auto found = co_await only_picture(*pool, inv);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  std::vector<uint8_t> copy;
  {
    auto reading = co_await pic->lock.read();
    // Only the copy happens under the lock, so base64 encoding runs without blocking a resize. Any
    // trailing bytes stored by from_vec are included.
    copy = pic->picture.data;
  }
  co_return Reply::value(base64_encode(copy.data(), copy.size()));
}

asio::awaitable<Reply> jpeg_encode(std::shared_ptr<Pool> pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  auto quality = r.get<uint8_t>("quality");
  if (r.failed()) co_return r.reply();
  // As a uint8_t only the upper bound needs checking; 0 goes through to encode_jpeg.
  if (quality > 100) co_return Reply::error(invalid_quality());
  auto found = co_await find(*pool, handle);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  // Starts as an Error so it can be assigned inside the locked block and outlive it.
  Result<std::vector<uint8_t>> jpeg = Error{};
  {
    auto reading = co_await pic->lock.read();
    jpeg = encode_jpeg(pic->picture, quality);
  }
  if (!jpeg) co_return Reply::error(jpeg.error());
  co_return Reply::value(base64_encode(jpeg->data(), jpeg->size()));
}

asio::awaitable<Reply> resize_picture(std::shared_ptr<Pool> pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  auto nwidth = r.get<uint32_t>("nwidth");
  auto nheight = r.get<uint32_t>("nheight");
  auto filter_name = r.get<std::string>("filter");
  if (r.failed()) co_return r.reply();
  auto filter = filter_named(filter_name);
  if (!filter) co_return Reply::error(invalid_filter());
  auto found = co_await find(*pool, handle);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  // Computed under the read lock, so readers of the picture go on meanwhile.
  Result<Picture> scaled = Error{};
  {
    auto reading = co_await pic->lock.read();
    // Two resizes of one handle may both compute from the same source; the one that takes the
    // write lock last leaves its result.
    scaled = resize(pic->picture, nwidth, nheight, *filter);
  }
  if (!scaled) co_return Reply::error(scaled.error());
  auto writing = co_await pic->lock.write();
  // The replacement is always RGBA, so image_bytes then returns 4 bytes a pixel even for a picture
  // made with from_vec_rgb.
  pic->picture = std::move(*scaled);
  co_return Reply::null();
}

asio::awaitable<Reply> destroy_image(std::shared_ptr<Pool> pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  if (r.failed()) co_return r.reply();
  // Commands still holding the picture finish with it; it dies after them.
  co_await pool->remove(handle);
  co_return Reply::null();
}

}  // namespace

// The "resize" command maps to resize_picture, which calls resample's resize.
Plugin plugin() {
  return task_plugin<Pool>("image", {{"from_vec_rgb", &from_vec_rgb},
                                     {"from_vec_rgba", &from_vec_rgba},
                                     {"decode_scaled", &decode_scaled},
                                     {"image_info", &image_info},
                                     {"image_bytes", &image_bytes},
                                     {"jpeg_encode", &jpeg_encode},
                                     {"resize", &resize_picture},
                                     {"destroy_image", &destroy_image}});
}

}  // namespace lw::image
