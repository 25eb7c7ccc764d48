#include "lw/cli/service.hpp"

#include <memory>

#include "lw/cli/definition.hpp"
#include "lw/commands.hpp"

namespace lw::cli {

namespace {

// Read once at set-up and kept unchanged; the set-up and the command both
// run on the main thread, so no lock is needed.
struct State {
  std::optional<Config> definition;
};

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();

  auto table = std::make_shared<CommandTable>();
  table->on("cli_matches", [state](const Invocation& inv) {
    if (!state->definition) return Reply::error("the command-line definition was not set up");
    auto matches = parse_matches(*state->definition, inv.app().process_args());
    return matches ? Reply::value(*matches) : Reply::error(matches.error());
  });

  return Plugin{
      .name = "cli",
      .command_handler = CommandTable::handler(table),
      .setup = [state](AppHandle&, const Json& config) -> Result<void> {
        auto read = read_definition(config);
        if (!read) return std::move(read).error();
        state->definition = std::move(*read);
        return {};
      },
  };
}

}  // namespace lw::cli
