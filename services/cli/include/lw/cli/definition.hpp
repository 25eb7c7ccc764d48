// The command-line definition (commands and arguments, compiled into the
// configuration) and the parser of the process's arguments against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lw/json.hpp"
#include "lw/result.hpp"

namespace lw::cli {

// One argument of a command. Field order is the order of the array form.
struct Arg {
  std::optional<std::string> short_name;  // exactly one character
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> long_description;
  bool takes_value = false;
  bool multiple = false;
  std::optional<uint64_t> number_of_values;
  std::optional<std::vector<std::string>> possible_values;
  std::optional<uint64_t> min_values;
  std::optional<uint64_t> max_values;
  bool required = false;
  std::optional<std::string> required_unless_present;
  std::optional<std::vector<std::string>> required_unless_present_all;
  std::optional<std::vector<std::string>> required_unless_present_any;
  std::optional<std::string> conflicts_with;
  std::optional<std::vector<std::string>> conflicts_with_all;
  std::optional<std::string> requires_arg;
  std::optional<std::vector<std::string>> requires_all;
  std::optional<std::pair<std::string, std::string>> requires_if;     // [value, argument]
  std::optional<std::pair<std::string, std::string>> required_if_eq;  // [argument, value]
  std::optional<bool> require_equals;
  std::optional<uint64_t> index;  // 1-based position; makes it positional
};

struct Subcommand;

// One command (the top level or a subcommand).
struct Config {
  std::optional<std::string> description;
  std::optional<std::string> long_description;
  std::optional<std::string> before_help;
  std::optional<std::string> after_help;
  std::vector<Arg> args;
  // In the order the definition's object lists them.
  std::vector<Subcommand> subcommands;
};

struct Subcommand {
  std::string name;
  Config config;
};

// Reads a definition (object or array form, exact keys).
Result<Config> read_definition(const Json& definition);

// Parses a process's arguments (program name first) against a definition.
// Success, help and version requests answer the matches object; any other
// outcome fails with "failed to parse arguments: " and the error report.
Result<Json> parse_matches(const Config& definition, const std::vector<std::string>& args);

}  // namespace lw::cli
