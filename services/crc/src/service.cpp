/*
 * Registers the "crc" plugin with one task command, crc32_iscsi, which reads the string argument
 * data and replies with crc32c of its bytes, or with the argument reader's error reply.
 */
#include "lw/crc/service.hpp"

#include "crc32c.hpp"
#include "lw/args.hpp"
#include "lw/commands.hpp"

namespace lw::crc {

Plugin plugin() {
  auto table = std::make_shared<CommandTable>();
  table->task("crc32_iscsi", [](Invocation inv) -> asio::awaitable<Reply> {
    ArgReader r(inv);
    auto data = r.get<std::string>("data");
    if (r.failed()) co_return r.reply();
    co_return Reply::value(crc32c(data));
  });
  return Plugin{.name = "crc",
                .page_script = std::nullopt,
                .command_handler = CommandTable::handler(table),
                .setup = nullptr,
                .event_hook = nullptr};
}

}  // namespace lw::crc
