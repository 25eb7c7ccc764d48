#include "lw/download/service.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <cctype>
#include <memory>
#include <thread>

#include "errors.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "transfer.hpp"

namespace lw::download {

namespace {

constexpr const char* kProgressEvent = "download:progress-";
constexpr const char* kErrorEvent = "download:error-";
constexpr const char* kCancelEvent = "download:cancel-";

// The id names events and, as a suffix, the partial file: it keeps to the
// event-name characters (ASCII only; std::isalnum in the C locale), and "/" (which event names allow) would put the
// partial file outside the target's folder.
bool valid_download_id(std::string_view id) {
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == ':' || c == '_') continue;
    return false;
  }
  return true;
}

// Runs fn on a thread of its own (the HTTP client blocks, and a download
// may take hours, so it must not hold a runtime worker) and resumes the
// caller afterwards through the main thread: behind every event the
// download posted there, so the command's answer never overtakes them.
// Not a coroutine itself, and the work passed as a plain function: both keep
// clear of the compiler's trouble with captures in coroutine frames.
inline auto on_own_thread(AppHandle& app, std::function<void()> fn) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&app](auto handler, std::function<void()> work) {
        std::thread([&app, work = std::move(work), handler = std::move(handler)]() mutable {
          work();
          auto done = std::make_shared<decltype(handler)>(std::move(handler));
          app.post_main([done] {
            auto ex = asio::get_associated_executor(*done);
            asio::post(ex, std::move(*done));
          });
        }).detach();
      },
      asio::use_awaitable, std::move(fn));
}

void run(AppHandle& app, const TransferRequest& request) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::string cancel_event = kCancelEvent + request.id;
  const uint32_t listener =
      app.listen_native(cancel_event, [cancel](const std::string&) { cancel->store(true); });
  const std::string progress_event = kProgressEvent + request.id;
  auto failure = transfer(request, *cancel, [&](const Progress& p) { app.emit(progress_event, p.json()); });
  app.unlisten_native(cancel_event, listener);
  if (failure) app.emit(kErrorEvent + request.id, display_text(*failure));
}

asio::awaitable<Reply> download(Invocation inv) {
  ArgReader r(inv);
  TransferRequest request;
  request.uri = r.get<std::string>("uri");
  request.output_file = r.get<std::string>("outputFile");
  request.id = r.get<std::string>("downloadId");
  request.resume = r.get<bool>("resume");
  if (!r.failed() && !valid_download_id(request.id))
    r.fail("downloadId", "a download id holds only letters, digits, `-`, `:` and `_`");
  // The client and the file system stop at a NUL: it would name another
  // address or file.
  if (!r.failed() && request.uri.find('\0') != std::string::npos) r.fail("uri", "a NUL character is not allowed");
  if (!r.failed() && request.output_file.find('\0') != std::string::npos)
    r.fail("outputFile", "a NUL character is not allowed");
  if (r.failed()) co_return r.reply();

  auto folder = inv.app().resolve_directory(BaseDirectory::AppData);
  if (!folder) co_return Reply::error(folder.error());
  request.app_data = std::move(*folder);
  AppHandle* app = &inv.app();
  auto shared = std::make_shared<TransferRequest>(std::move(request));
  std::function<void()> work = [app, shared] { run(*app, *shared); };
  co_await on_own_thread(*app, std::move(work));
  co_return Reply::value(0);
}

}  // namespace

Plugin plugin() {
  auto table = std::make_shared<CommandTable>();
  table->task("download", download);
  return Plugin{.name = "download", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw::download
