// What the shell service may start and open: its configuration entry, the
// scope built from it once at set-up, the check of an execute request and
// the open check.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lw/json.hpp"
#include "lw/base_directory.hpp"
#include "lw/platform/process.hpp"
#include "lw/result.hpp"
#include "pattern.hpp"

namespace lw::shell {

// The `args` of an execute request.
struct ExecuteArgs {
  std::variant<std::monostate, std::string, std::vector<std::string>> value;
  bool empty() const;
  // Its texts, none for None.
  std::vector<std::string> texts() const;
};

// A program ready to start: nothing runs until the service spawns it.
using Command = platform::SpawnOptions;

struct AllowedArg {
  std::optional<std::string> fixed;  // else the validator applies
  std::optional<Pattern> validator;
};

struct AllowedCommand {
  std::string command;
  std::optional<std::vector<AllowedArg>> args;  // nothing: any arguments
  bool sidecar = false;
};

struct ScopeConfig {
  std::optional<Pattern> open;
  std::map<std::string, AllowedCommand> scopes;
};

// Reads the service's configuration entry (null: the defaults) and compiles
// its patterns; a failure stops the application's start.
Result<ScopeConfig> read_scope_config(const Json& config);

// The names "open" accepts as its `with`, lower-cased, to the program run.
std::optional<std::string> program_for_name(const std::string& name);

class Scope {
 public:
  using Resolver = std::function<Result<std::string>(BaseDirectory)>;
  // Expands base-directory variables ("$APPDATA/...") in the commands'
  // paths; a side-car lies in the Resource folder (the executable's).
  Scope(ScopeConfig config, Resolver resolve);

  // The check of an execute request; for a side-car, the matching entry of
  // the external binaries and the folder the side-car lies in.
  Result<Command> prepare(const std::string& name, const ExecuteArgs& args) const;
  Result<Command> prepare_sidecar(const std::string& name, const std::string& binaries_entry,
                                  const ExecuteArgs& args) const;

  // Checks the link against the open pattern and opens it, with `program`
  // when given. The default handler's launcher is left running: the caller
  // waits for it with `opened`. Nothing when there is nothing to wait for.
  Result<std::optional<platform::Opener>> open(const std::string& link,
                                               const std::optional<std::string>& program) const;
  // Blocks until the launcher has ended; its failure is the opening's.
  static Result<void> opened(const platform::Opener& opener);

 private:
  Result<Command> check(const std::string& name, const ExecuteArgs& args, const std::string* sidecar_entry) const;
  ScopeConfig config_;
  Resolver resolve_;
};

}  // namespace lw::shell
