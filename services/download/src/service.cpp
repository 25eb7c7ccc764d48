#include "lw/download/service.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "errors.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/page_path.hpp"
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

void run(AppHandle& app, const TransferRequest& request) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::string cancel_event = kCancelEvent + request.id;
  const uint32_t listener = app.listen_native(cancel_event, [cancel](const std::string&) { cancel->store(true); });
  const std::string progress_event = kProgressEvent + request.id;
  auto failure = transfer(request, *cancel, [&](const Progress& p) { app.emit(progress_event, p.json()); });
  app.unlisten_native(cancel_event, listener);
  if (!failure) app.emit(kErrorEvent + request.id, failure.error().message);
}

struct State {
  std::chrono::seconds stall_limit{60};
};

// The stall limit: a minute, unless LADLEWISE_DOWNLOAD_STALL_SECONDS names
// another number of seconds (tests take a short one).
Result<void> setup(State& s) {
  const char* given = std::getenv("LADLEWISE_DOWNLOAD_STALL_SECONDS");
  if (given == nullptr || *given == '\0') return {};
  const std::string_view text = given;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 86400)
    return Error{"invalid LADLEWISE_DOWNLOAD_STALL_SECONDS '" + std::string(text) +
                     "': a whole number of seconds from 1 to 86400",
                 ErrorKind::Argument};
  s.stall_limit = std::chrono::seconds(seconds);
  return {};
}

// Blocks for the whole transfer, which may take hours.
Reply download(const State& s, const Invocation& inv) {
  ArgReader r(inv);
  TransferRequest request;
  request.uri = r.get<std::string>("uri");
  request.output_file = r.get<std::string>("outputFile");
  request.id = r.get<std::string>("downloadId");
  request.resume = r.get<bool>("resume");
  request.stall_limit = s.stall_limit;
  if (!r.failed() && !valid_download_id(request.id))
    r.fail("downloadId", "a download id holds only letters, digits, `-`, `:` and `_`");
  r.require("uri", refuse_nul(request.uri));
  r.require("outputFile", refuse_nul(request.output_file));
  if (r.failed()) return r.reply();

  auto folder = inv.app().resolve_directory(BaseDirectory::AppData);
  if (!folder) return Reply::error(folder.error());
  request.app_data = std::move(*folder);
  run(inv.app(), request);
  return Reply::value(0);
}

}  // namespace

Plugin plugin() {
  auto s = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  table->on("download", RunMode::Thread, [s](const Invocation& inv) { return download(*s, inv); });
  return Plugin{.name = "download",
                .command_handler = CommandTable::handler(table),
                .setup = [s](AppHandle&, const Json&) { return setup(*s); }};
}

}  // namespace lw::download
