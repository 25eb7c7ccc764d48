#include "lw/image/service.hpp"

#include <memory>

#include "lw/bytes.hpp"
#include "jpeg.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/async/object_pool.hpp"
#include "resample.hpp"

namespace lw::image {

namespace {

enum class ErrorKind {
  Base64DecodeError,
  InvalidBufferSize,
  InvalidHandle,
  InvalidFilterType,
  InvalidJpegQualityValue,
  ImageError,
};

// The display text that reaches the page; `detail` is the decoder's or the
// library's text, or the handle.
std::string text_of(ErrorKind kind, const std::string& detail = {}) {
  switch (kind) {
    case ErrorKind::InvalidBufferSize: return "invalid buffer size given";
    case ErrorKind::InvalidHandle:
      return "inavlid image handle " + detail +
             ". this is not expected and means you're trying to use an image that was already freed";
    case ErrorKind::InvalidFilterType: return "invalid filter type";
    case ErrorKind::InvalidJpegQualityValue: return "invalid jpeg quality value (should be between 1-100)";
    case ErrorKind::Base64DecodeError:
    case ErrorKind::ImageError: break;
  }
  return detail;
}

Reply fail(ErrorKind kind, const std::string& detail = {}) { return Reply::error(text_of(kind, detail)); }

struct StoredPicture {
  explicit StoredPicture(Picture p) : picture(std::move(p)) {}
  AsyncRwLock lock;
  Picture picture;
};

using Pool = ObjectPool<StoredPicture>;

struct State {
  std::unique_ptr<Pool> pictures;
};

using StateRef = std::shared_ptr<State>;

// The picture behind a handle, or the refusal for a number not in the table.
asio::awaitable<Result<Pool::Ref>> find(Pool& pool, Handle handle) {
  auto pic = co_await pool.get(handle);
  if (!pic) co_return Error{text_of(ErrorKind::InvalidHandle, std::to_string(handle))};
  co_return pic;
}

asio::awaitable<Reply> from_vec(Pool& pool, Invocation inv, Layout layout) {
  ArgReader r(inv);
  auto width = r.get<uint32_t>("width");
  auto height = r.get<uint32_t>("height");
  auto data = r.get<std::string>("data");
  if (r.failed()) co_return r.reply();

  auto bytes = base64_decode(data);
  if (!bytes) co_return fail(ErrorKind::Base64DecodeError, bytes.error().message);
  uint64_t row, needed;
  if (__builtin_mul_overflow(uint64_t(width), uint64_t(channels(layout)), &row) ||
      __builtin_mul_overflow(row, uint64_t(height), &needed) || bytes->size() < needed)
    co_return fail(ErrorKind::InvalidBufferSize);
  Picture p{width, height, layout, std::move(*bytes)};
  co_return Reply::value(co_await pool.put(std::make_shared<StoredPicture>(std::move(p))));
}

asio::awaitable<Reply> from_vec_rgb(Pool& pool, Invocation inv) { return from_vec(pool, std::move(inv), Layout::Rgb); }
asio::awaitable<Reply> from_vec_rgba(Pool& pool, Invocation inv) { return from_vec(pool, std::move(inv), Layout::Rgba); }

// For the commands whose one argument is the handle: the picture, or the
// refusal's text.
asio::awaitable<Result<Pool::Ref>> only_picture(Pool& pool, const Invocation& inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  if (r.failed()) co_return r.error();
  co_return co_await find(pool, handle);
}

asio::awaitable<Reply> image_info(Pool& pool, Invocation inv) {
  auto found = co_await only_picture(pool, inv);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  auto reading = co_await pic->lock.read();
  co_return Reply::value(Json{{"width", pic->picture.width}, {"height", pic->picture.height}});
}

asio::awaitable<Reply> image_bytes(Pool& pool, Invocation inv) {
  auto found = co_await only_picture(pool, inv);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  std::vector<uint8_t> copy;
  {
    auto reading = co_await pic->lock.read();
    copy = pic->picture.data;
  }
  co_return Reply::value(base64_encode(copy.data(), copy.size()));
}

asio::awaitable<Reply> jpeg_encode(Pool& pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  auto quality = r.get<uint8_t>("quality");
  if (r.failed()) co_return r.reply();
  if (quality > 100) co_return fail(ErrorKind::InvalidJpegQualityValue);
  auto found = co_await find(pool, handle);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  Result<std::vector<uint8_t>> jpeg = Error{};
  {
    auto reading = co_await pic->lock.read();
    jpeg = encode_jpeg(pic->picture, quality);
  }
  if (!jpeg) co_return fail(ErrorKind::ImageError, jpeg.error().message);
  co_return Reply::value(base64_encode(jpeg->data(), jpeg->size()));
}

asio::awaitable<Reply> resize_picture(Pool& pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  auto nwidth = r.get<uint32_t>("nwidth");
  auto nheight = r.get<uint32_t>("nheight");
  auto filter_name = r.get<std::string>("filter");
  if (r.failed()) co_return r.reply();
  auto filter = filter_named(filter_name);
  if (!filter) co_return fail(ErrorKind::InvalidFilterType);
  auto found = co_await find(pool, handle);
  if (!found) co_return Reply::error(found.error());
  auto& pic = *found;
  // Computed under the read lock, so readers of the picture go on meanwhile.
  Result<Picture> scaled = Error{};
  {
    auto reading = co_await pic->lock.read();
    scaled = resize(pic->picture, nwidth, nheight, *filter);
  }
  if (!scaled) co_return fail(ErrorKind::ImageError, scaled.error().message);
  auto writing = co_await pic->lock.write();
  pic->picture = std::move(*scaled);
  co_return Reply::null();
}

asio::awaitable<Reply> destroy_image(Pool& pool, Invocation inv) {
  ArgReader r(inv);
  auto handle = r.get<Handle>("imageHandle");
  if (r.failed()) co_return r.reply();
  // Commands still holding the picture finish with it; it dies after them.
  co_await pool.remove(handle);
  co_return Reply::null();
}

using Body = asio::awaitable<Reply> (*)(Pool&, Invocation);

asio::awaitable<Reply> with_pool(StateRef state, Invocation inv, Body body) {
  if (!state->pictures) co_return Reply::error("the image service is not set up");
  co_return co_await body(*state->pictures, std::move(inv));
}

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  const std::pair<const char*, Body> commands[] = {
      {"from_vec_rgb", &from_vec_rgb}, {"from_vec_rgba", &from_vec_rgba}, {"image_info", &image_info},
      {"image_bytes", &image_bytes},   {"jpeg_encode", &jpeg_encode},     {"resize", &resize_picture},
      {"destroy_image", &destroy_image},
  };
  for (const auto& [name, body] : commands)
    table->task(name, [state, body = body](Invocation inv) { return with_pool(state, std::move(inv), body); });
  return Plugin{
      .name = "image",
      .page_script = std::nullopt,
      .command_handler = CommandTable::handler(table),
      .setup = [state](AppHandle&, const Json&) -> Result<void> {
        state->pictures = std::make_unique<Pool>();
        return {};
      },
      .event_hook = nullptr,
  };
}

}  // namespace lw::image
