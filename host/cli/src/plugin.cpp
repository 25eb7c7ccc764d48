#include <memory>

#include "lw/cli/cli.hpp"
#include "lw/commands.hpp"

namespace lw::cli {

Plugin plugin() {
  // Read once at set-up and kept unchanged; the set-up and the command both
  // run on the main thread, so no lock is needed.
  auto definition = std::make_shared<std::optional<Config>>();

  auto table = std::make_shared<CommandTable>();
  table->on("cli_matches", [definition](const Invocation& inv) {
    if (!*definition) return Reply::error("the command-line definition was not set up");
    auto matches = parse_matches(**definition, inv.app().process_args());
    return matches ? Reply::value(*matches) : Reply::error(matches.error());
  });

  Plugin p;
  p.name = "cli";
  p.command_handler = CommandTable::handler(table);
  p.setup = [definition](AppHandle&, const Json& config) -> Result<void> {
    auto read = read_definition(config);
    if (!read) return std::move(read).error();
    *definition = std::move(*read);
    return {};
  };
  return p;
}

}  // namespace lw::cli
