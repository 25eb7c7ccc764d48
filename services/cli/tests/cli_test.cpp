/*
 * Tests the command-line service's two halves: read_definition, which turns a JSON definition
 * (object or positional-array form) into a Config or an error that names where it failed, and
 * parse_matches, which turns process arguments into a matches object holding a value and an
 * occurrence count for each argument, plus a nested subcommand. Most tests go through parse, which
 * puts a program path first, and run_table, which checks each case against an exact matches
 * object, a bare success, or the head of the error report. compiled() reads the shipped "cli"
 * definition once, and all tests share it. The plugin tests show that cli_matches fails before
 * set-up, parses anew on each call, and that a bad definition fails the application's set-up with
 * the service name in front.
 */
#include "lw/cli/definition.hpp"
#include "lw/cli/service.hpp"

#include <gtest/gtest.h>

#include "lw/app.hpp"
#include "lw/config.hpp"
#include "lw/testing.hpp"

namespace lw::cli {
namespace {

// Every parse failure message starts with this text, and head() strips it before comparing.
const std::string kPrefix = "failed to parse arguments: ";

// Reads a definition that the test expects to be valid. On failure it records a non-fatal
// expectation and returns an empty Config, so the calling test keeps running and still reports its
// later mismatches.
Config definition(const Json& j) {
  auto r = read_definition(j);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r ? std::move(*r) : Config{};
}

// The function-local static reads the compiled "cli" definition on first use only, so every test
// shares one Config, and a read failure is reported only in the first test that reaches it.
const Config& compiled() {
  static const Config c = definition(compiled_config()->plugins["cli"]);
  return c;
}

// args is taken by value so that a program path can be put in front as the first element.
// parse_matches treats that element as the program name (ReportLayout shows the usage line uses
// its file name), so test arguments are written as if they came after it.
Result<Json> parse(const Config& def, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/ladlewise");
  return parse_matches(def, args);
}

// The report's head: "error: ..." and any tip line, without the usage part.
std::string head(const Error& e) {
  std::string s = e.message;
  // rfind at position 0 tests only for a prefix at the start. A message without it is returned
  // marked, so the case fails with readable output instead of being cut at a wrong offset.
  if (s.rfind(kPrefix, 0) != 0) return "(no prefix) " + s;
  s = s.substr(kPrefix.size());
  // Cuts at the blank line before the usage part, so "error: unrecognized subcommand
  // 'import'\ntip: ...\n\nUsage: ..." keeps its first two lines. When there is no usage part, find
  // gives npos and substr keeps the whole rest.
  return s.substr(0, s.find("\n\nUsage: "));
}

// One table row: the arguments after the program path and what the parse must give.
struct Case {
  std::vector<std::string> args;
  // A matches object as JSON text, "ok" for any success, or the report's head.
  std::string expect;
};

// Chooses the check from the text of expect, which must not be empty, since its first character is
// read. "ok" means any success, a leading '{' means an exact matches object, and anything else is
// an error head.
void run_table(const Config& def, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    // Renders the arguments in brackets, so {"--x", ""} shows as "[--x][]" and empty or spaced
    // arguments stay visible in failure output.
    for (const auto& a : c.args) line += "[" + a + "]";
    auto r = parse(def, c.args);
    if (c.expect == "ok") {
      EXPECT_TRUE(r.ok()) << line << ": " << (r ? "" : r.error().message);
    } else if (c.expect.front() == '{') {
      // ASSERT rather than EXPECT, because r-> below needs a success. A failure returns from
      // run_table and skips the rest of this table.
      ASSERT_TRUE(r.ok()) << line << ": " << r.error().message;
      // The expected text is parsed and dumped through the same Json type, so both sides are
      // printed the same way whatever spacing the literal uses.
      EXPECT_EQ(r->dump(), Json::parse(c.expect).dump()) << line;
    } else {
      // r.error() below needs a failure. A wrong success prints the unexpected matches and ends
      // the table.
      ASSERT_FALSE(r.ok()) << line << " succeeded: " << r->dump();
      EXPECT_EQ(head(r.error()), c.expect) << line;
    }
  }
}

// Matches of the compiled definition, with every argument not given.
std::string top(std::string db = R"({"value":null,"occurrences":0})",
                std::string test = R"({"value":false,"occurrences":0})", std::string sub = "null") {
  // Absent arguments have fixed shapes: an option that takes a value has a null value, a flag has
  // false, both have zero occurrences, and no subcommand is null. For example, top(text("a.db"))
  // sets databasePath to {"value":"a.db","occurrences":1} and leaves the rest absent.
  return R"({"args":{"databasePath":)" + db + R"(,"test":)" + test + R"(},"subcommand":)" + sub + "}";
}

// Builds the subcommand entry {"name", "matches"} for import-plated-database, with its four
// arguments absent unless given. It is passed as top's sub argument.
std::string import_sub(std::string database = R"({"value":null,"occurrences":0})",
                       std::string output = R"({"value":null,"occurrences":0})",
                       std::string limit = R"({"value":null,"occurrences":0})",
                       std::string bail = R"({"value":false,"occurrences":0})") {
  return R"({"name":"import-plated-database","matches":{"args":{"database":)" + database + R"(,"output":)" + output +
         R"(,"limit":)" + limit + R"(,"bail":)" + bail + R"(},"subcommand":null}})";
}

// One string value given once. v is pasted in without JSON escaping, so it must hold no quote or
// backslash, while raw UTF-8 bytes such as "caf\xc3\xa9" pass through.
std::string text(const std::string& v) { return R"({"value":")" + v + R"(","occurrences":1})"; }

// Covers the compiled definition: databasePath takes a value, test is a flag, and there are two
// subcommands. The cases show that a flag's count stops at 255, that a value may be empty or look
// like a subcommand, that top-level options are refused after a subcommand, that a value starting
// with '-' needs '=', that close misspellings get a tip line, that "--" makes later words
// positional (which the top level refuses), and that bytes that are not UTF-8 are rejected.
TEST(CliParse, CompiledDefinition) {
  const std::string once = R"({"value":true,"occurrences":1})";
  // 300 repetitions of the flag, which the case below expects to be reported as 255 occurrences.
  std::vector<std::string> many(300, "--test");
  run_table(
      compiled(),
      {
          {{}, top()},
          {{"--test", "--test"}, top(R"({"value":null,"occurrences":0})", R"({"value":true,"occurrences":2})")},
          {many, top(R"({"value":null,"occurrences":0})", R"({"value":true,"occurrences":255})")},
          {{"--databasePath=a.db"}, top(text("a.db"))},
          {{"--databasePath", "a.db"}, top(text("a.db"))},
          {{"--databasePath="}, top(text(""))},
          {{"--databasePath", "a.db", "--databasePath", "b.db"},
           "error: the argument '--databasePath <databasePath>' cannot be used multiple times"},
          {{"--databasePath"}, "error: a value is required for '--databasePath <databasePath>' but none was supplied"},
          {{"--databasePath", "--test"},
           "error: a value is required for '--databasePath <databasePath>' but none was supplied"},
          // A value that names a subcommand is still a value.
          {{"--databasePath", "register-database"}, top(text("register-database"))},
          {{"import-plated-database", "--databasePath", "a.db"}, "error: unexpected argument '--databasePath' found"},
          {{"--databasePath", "a.db", "import-plated-database"},
           top(text("a.db"), R"({"value":false,"occurrences":0})", import_sub())},
          {{"import-plated-database"},
           top(R"({"value":null,"occurrences":0})", R"({"value":false,"occurrences":0})", import_sub())},
          {{"--databasePath", "my.db", "import-plated-database", "--database", "pdfs", "--output", "new.db", "--bail"},
           top(text("my.db"), R"({"value":false,"occurrences":0})",
               import_sub(text("pdfs"), text("new.db"), R"({"value":null,"occurrences":0})", once))},
          {{"import-plated-database", "--output", "-x"},
           "error: a value is required for '--output <output>' but none was supplied"},
          {{"import-plated-database", "--output=-x"},
           top(R"({"value":null,"occurrences":0})", R"({"value":false,"occurrences":0})",
               import_sub(R"({"value":null,"occurrences":0})", text("-x")))},
          {{"import-plated-database", "--output", ""},
           top(R"({"value":null,"occurrences":0})", R"({"value":false,"occurrences":0})",
               import_sub(R"({"value":null,"occurrences":0})", text("")))},
          {{"import-plated-database", "--limit", "-5"},
           "error: a value is required for '--limit <limit>' but none was supplied"},
          {{"import-plated-database", "--bail", "--bail"},
           top(R"({"value":null,"occurrences":0})", R"({"value":false,"occurrences":0})",
               import_sub(R"({"value":null,"occurrences":0})", R"({"value":null,"occurrences":0})",
                          R"({"value":null,"occurrences":0})", R"({"value":true,"occurrences":2})"))},
          {{"import-plated-database", "pdfs"}, "error: unexpected argument 'pdfs' found"},
          {{"register-database", "--database", "x.db", "--name", "N", "--desc", ""},
           top(R"({"value":null,"occurrences":0})", R"({"value":false,"occurrences":0})",
               R"({"name":"register-database","matches":{"args":{"database":)" + text("x.db") + R"(,"name":)" +
                   text("N") + R"(,"desc":)" + text("") + R"(},"subcommand":null}})")},
          {{"--test=yes"}, "error: unexpected value 'yes' for '--test' found; no more were expected"},
          {{"import-plated-database", "--bail="},
           "error: unexpected value '' for '--bail' found; no more were expected"},
          {{"--DatabasePath", "x"},
           "error: unexpected argument '--DatabasePath' found\ntip: a similar argument exists: '--databasePath'"},
          {{"--data", "x"},
           "error: unexpected argument '--data' found\ntip: a similar argument exists: '--databasePath'"},
          {{"--zzz"}, "error: unexpected argument '--zzz' found"},
          {{"-x"}, "error: unexpected argument '-x' found"},
          {{"import"},
           "error: unrecognized subcommand 'import'\ntip: a similar subcommand exists: 'import-plated-database'"},
          {{"pdfs"}, "error: unrecognized subcommand 'pdfs'"},
          {{"--"}, top()},
          {{"--", "--test"}, "error: unexpected argument '--test' found"},
          {{"--databasePath", "a\xff.db"}, "error: invalid UTF-8 was detected in one or more arguments"},
          {{"import-plated-database", "--output=\xc3("}, "error: invalid UTF-8 was detected in one or more arguments"},
          {{"--databasePath", "caf\xc3\xa9.db"}, top(text("caf\xc3\xa9.db"))},
      });
}

// Help and version requests are successful parses, not errors. The matches hold only a "help"
// argument whose value is the rendered page, with 0 occurrences and no subcommand, or only
// "version" with a null value. Help wins over later unknown arguments and over earlier valid ones,
// and it describes the innermost subcommand named, whether asked with --help, -h or the help
// subcommand.
TEST(CliParse, HelpAndVersionAreMatches) {
  struct HelpCase {
    std::vector<std::string> args;
    std::string description;
    std::string usage;
  };
  const std::string top_usage = "Usage: ladlewise [OPTIONS] [COMMAND]";
  const std::string sub_usage = "Usage: ladlewise import-plated-database [OPTIONS]";
  const std::string sub_desc = "import plated pdfs into a Ladlewise database";
  for (const auto& c : std::vector<HelpCase>{
           {{"--help"}, "Ladlewise", top_usage},
           {{"-h"}, "Ladlewise", top_usage},
           {{"help"}, "Ladlewise", top_usage},
           {{"--help", "--zzz"}, "Ladlewise", top_usage},
           {{"--databasePath", "a.db", "--test", "-h"}, "Ladlewise", top_usage},
           {{"import-plated-database", "--help"}, sub_desc, sub_usage},
           {{"help", "import-plated-database"}, sub_desc, sub_usage},
           {{"--test", "import-plated-database", "--output", "x", "-h"}, sub_desc, sub_usage},
       }) {
    auto r = parse(compiled(), c.args);
    // Only the first argument is printed, to tell the cases apart in failure output.
    ASSERT_TRUE(r.ok()) << c.args[0] << ": " << r.error().message;
    // Exactly one key: every given argument is dropped, so only "help" remains.
    ASSERT_EQ(r->at("args").size(), 1u);
    EXPECT_TRUE(r->at("subcommand").is_null());
    const Json& help = r->at("args").at("help");
    EXPECT_EQ(help.at("occurrences"), 0);
    std::string page = help.at("value").get<std::string>();
    EXPECT_NE(page.find(c.description), std::string::npos) << page;
    // The trailing newline makes sure the whole usage line matches, not merely its start inside a
    // longer line.
    EXPECT_NE(page.find(c.usage + "\n"), std::string::npos) << page;
    // The page must hold no escape character, so no terminal colour codes reach the caller.
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
  }
  // The top-level page must name both subcommands and every top-level option, including the
  // built-in --help and --version.
  auto top_help = parse(compiled(), {"--help"})->at("args").at("help").at("value").get<std::string>();
  for (const char* part : {"import-plated-database", "register-database", "--databasePath <databasePath>", "--test",
                           "--help", "--version"}) {
    EXPECT_NE(top_help.find(part), std::string::npos) << part;
  }

  // Version requests give this fixed matches object even after a subcommand. The error rows show
  // that --help refuses a value, that an unknown argument before --help still fails, and that help
  // rejects an unknown subcommand name.
  const std::string version = R"({"args":{"version":{"value":null,"occurrences":0}},"subcommand":null})";
  run_table(compiled(), {
                            {{"-V"}, version},
                            {{"--version"}, version},
                            {{"register-database", "-V"}, version},
                            {{"--help=x"}, "error: unexpected value 'x' for '--help' found; no more were expected"},
                            {{"--zzz", "--help"}, "error: unexpected argument '--zzz' found"},
                            {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
                        });
}

TEST(CliParse, ReportLayout) {
  // The full report is the prefix, the error and tip lines, a blank line, the usage line, a blank
  // line and a closing hint to try --help.
  auto r = parse(compiled(), {"--databasePath", "a", "--databasePath", "b"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "failed to parse arguments: error: the argument '--databasePath <databasePath>' cannot be used multiple "
            "times\n\nUsage: ladlewise [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.");
  r = parse(compiled(), {"import"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "failed to parse arguments: error: unrecognized subcommand 'import'\ntip: a similar subcommand exists: "
            "'import-plated-database'\n\nUsage: ladlewise [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.");
  // The usage line names the program by its file name and the subcommand.
  r = parse_matches(compiled(), {"./bin/lw-app", "register-database", "x"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "failed to parse arguments: error: unexpected argument 'x' found\n\nUsage: lw-app register-database "
            "[OPTIONS]\n\nFor more information, try '--help'.");
}

// A custom definition covering value kinds. The cases show that short flags can cluster and count
// each letter (-vvv -v gives 4), that possible values are matched with case, that with
// numberOfValues 2 the value reported is the first and occurrences is 1, that extra words spill
// into the positional file, that multiple values gather into an array with one occurrence each,
// and that requireEquals refuses a separate value.
TEST(CliParse, ValueKindsAndCounts) {
  Config def = definition(Json::parse(R"({
    "args": [
      {"name": "level", "short": "l", "takesValue": true, "possibleValues": ["low", "high"]},
      {"name": "verbose", "short": "v"},
      {"name": "quiet", "short": "q"},
      {"name": "tag", "takesValue": true, "multiple": true},
      {"name": "pair", "takesValue": true, "numberOfValues": 2},
      {"name": "range", "takesValue": true, "minValues": 1, "maxValues": 2, "numberOfValues": 5},
      {"name": "upto", "takesValue": true, "maxValues": 3},
      {"name": "none", "takesValue": true, "maxValues": 0},
      {"name": "atleast", "takesValue": true, "multiple": true, "minValues": 2},
      {"name": "eq", "takesValue": true, "requireEquals": true},
      {"name": "collect", "multiple": true},
      {"name": "file", "index": 1, "takesValue": true},
      {"name": "rest", "index": 2, "takesValue": true, "multiple": true}
    ]})"));
  // Builds the expected matches with every argument absent, then replaces the ones given by
  // parsing their JSON text.
  auto only = [](std::initializer_list<std::pair<const char*, const char*>> given) {
    Json args = Json::object();
    for (const char* n : {"level", "verbose", "quiet", "tag", "pair", "range", "upto", "none", "atleast", "eq",
                          "collect", "file", "rest"}) {
      // Must stay in step with the definition: verbose, quiet and collect are the arguments
      // without takesValue, so they default to false and the others to null.
      bool flag = std::string(n) == "verbose" || std::string(n) == "quiet" || std::string(n) == "collect";
      args[n] = Json{{"value", flag ? Json(false) : Json()}, {"occurrences", 0}};
    }
    // Each given pair replaces the whole entry, so the text must carry both value and occurrences.
    for (auto [n, v] : given) args[n] = Json::parse(v);
    return Json{{"args", args}, {"subcommand", nullptr}}.dump();
  };
  run_table(
      def,
      {
          {{"-vvv", "-v"}, only({{"verbose", R"({"value":true,"occurrences":4})"}})},
          {{"-vq"},
           only({{"verbose", R"({"value":true,"occurrences":1})"}, {"quiet", R"({"value":true,"occurrences":1})"}})},
          {{"-l", "high"}, only({{"level", R"({"value":"high","occurrences":1})"}})},
          {{"-lhigh"}, only({{"level", R"({"value":"high","occurrences":1})"}})},
          {{"-vl=low"},
           only({{"verbose", R"({"value":true,"occurrences":1})"}, {"level", R"({"value":"low","occurrences":1})"}})},
          {{"--level", "mid"}, "error: invalid value 'mid' for '--level <level>'\ntip: possible values: 'low', 'high'"},
          {{"--level", "High"},
           "error: invalid value 'High' for '--level <level>'\ntip: possible values: 'low', 'high'"},
          {{"-v=1"}, "error: unexpected value '1' for '--verbose' found; no more were expected"},
          {{"-x"}, "error: unexpected argument '-x' found"},
          {{"--tag", "a", "--tag", "b"}, only({{"tag", R"({"value":["a","b"],"occurrences":2})"}})},
          {{"--pair", "a", "b"}, only({{"pair", R"({"value":"a","occurrences":1})"}})},
          {{"--pair", "a"}, "error: 2 values are required for '--pair <pair>...' but only 1 were supplied"},
          // minValues and maxValues together include both bounds and replace numberOfValues.
          {{"--range", "a", "b", "c"},
           only({{"range", R"({"value":"a","occurrences":1})"}, {"file", R"({"value":"c","occurrences":1})"}})},
          {{"--range"}, "error: a value is required for '--range <range>...' but none was supplied"},
          // maxValues alone excludes its bound: at most 2 here.
          {{"--upto", "a", "b", "c"},
           only({{"upto", R"({"value":"a","occurrences":1})"}, {"file", R"({"value":"c","occurrences":1})"}})},
          {{"--upto"}, only({{"upto", R"({"value":null,"occurrences":1})"}})},
          {{"--none", "x"},
           only({{"none", R"({"value":null,"occurrences":1})"}, {"file", R"({"value":"x","occurrences":1})"}})},
          {{"--none=x"}, "error: unexpected value 'x' for '--none' found; no more were expected"},
          {{"--atleast", "a"}, "error: 2 values are required for '--atleast <atleast>...' but only 1 were supplied"},
          {{"--atleast", "a", "b", "c", "--atleast", "d", "e"},
           only({{"atleast", R"({"value":["a","b","c","d","e"],"occurrences":5})"}})},
          {{"--eq", "x"}, "error: an equals sign is needed to give a value to '--eq=<eq>'"},
          {{"--eq=x"}, only({{"eq", R"({"value":"x","occurrences":1})"}})},
          // Collected values, reported as a flag.
          {{"--collect", "a", "--collect", "b"}, only({{"collect", R"({"value":true,"occurrences":2})"}})},
          {{"f", "r1", "r2"},
           only({{"file", R"({"value":"f","occurrences":1})"}, {"rest", R"({"value":["r1","r2"],"occurrences":2})"}})},
          {{"--", "-f", "-r"},
           only({{"file", R"({"value":"-f","occurrences":1})"}, {"rest", R"({"value":["-r"],"occurrences":1})"}})},
      });
}

TEST(CliParse, RelationsBetweenArguments) {
  // Each subcommand tests one relation kind. Missing arguments are listed one per line under a
  // heading, indented by two spaces, with a placeholder for arguments that take a value. A
  // conflict names the argument given later first, so "--y --x" reports '--x' cannot be used with
  // '--y'.
  Config def = definition(Json::parse(R"({"subcommands": {
    "req": {"args": [{"name": "x", "required": true, "takesValue": true}]},
    "unless": {"args": [{"name": "x", "requiredUnlessPresent": "y"}, {"name": "y"}]},
    "unless-all": {"args": [{"name": "x", "requiredUnlessPresentAll": ["y", "z"]}, {"name": "y"}, {"name": "z"}]},
    "unless-any": {"args": [{"name": "x", "requiredUnlessPresentAny": ["y", "z"]}, {"name": "y"}, {"name": "z"}]},
    "conflict": {"args": [{"name": "x", "conflictsWith": "y"}, {"name": "y", "conflictsWithAll": ["z"]}, {"name": "z"}]},
    "requires": {"args": [{"name": "x", "requires": "y", "requiresAll": ["z"]}, {"name": "y"}, {"name": "z"}]},
    "requires-if": {"args": [{"name": "x", "takesValue": true, "requiresIf": ["on", "y"]}, {"name": "y"}]},
    "required-if-eq": {"args": [{"name": "x", "takesValue": true}, {"name": "y", "requiredIfEq": ["x", "on"]}]}
  }})"));
  // The heading is followed by "\n  " and each missing argument, in the order they appear in the
  // definition.
  const std::string missing = "error: the following required arguments were not provided:";
  run_table(def, {
                     {{"req"}, missing + "\n  --x <x>"},
                     {{"req", "--x", "1"}, "ok"},
                     {{"unless"}, missing + "\n  --x"},
                     {{"unless", "--y"}, "ok"},
                     {{"unless-all", "--y"}, missing + "\n  --x"},
                     {{"unless-all", "--z", "--y"}, "ok"},
                     {{"unless-any"}, missing + "\n  --x"},
                     {{"unless-any", "--z"}, "ok"},
                     {{"conflict", "--x", "--z"}, "ok"},
                     {{"conflict", "--y", "--x"}, "error: the argument '--x' cannot be used with '--y'"},
                     {{"conflict", "--z", "--y"}, "error: the argument '--y' cannot be used with '--z'"},
                     {{"requires", "--x"}, missing + "\n  --y\n  --z"},
                     {{"requires", "--x", "--y", "--z"}, "ok"},
                     {{"requires-if", "--x", "off"}, "ok"},
                     {{"requires-if", "--x", "on"}, missing + "\n  --y"},
                     {{"required-if-eq", "--x", "on"}, missing + "\n  --y"},
                     {{"required-if-eq", "--x", "off"}, "ok"},
                     // A help request wins over missing arguments.
                     {{"req", "--help"}, "ok"},
                 });
}

// Errors name the path to the faulty part, such as args[1] or subcommands.s.args[0]. An unknown
// key lists every accepted key. A camelCase key given together with its hyphenated alias counts as
// a duplicate under the camelCase name. Null means absent for optional fields, and a command in
// array form may have at most six elements.
TEST(CliDefinition, ReadingRules) {
  struct DefCase {
    std::string json;
    // Cases with an error of their own are checked for the exact message.
    std::string error;  // empty: reads
  };
  // Accepted command keys, each camelCase name followed by its hyphenated alias. This order also
  // sets the positions of the array form.
  const std::string command_keys =
      "expected one of `description`, `longDescription`, `long-description`, `beforeHelp`, `before-help`, "
      "`afterHelp`, `after-help`, `args`, `subcommands`";
  std::vector<DefCase> cases{
      {R"({"bogus": 1})", "invalid command-line definition: unknown field `bogus`, " + command_keys},
      {R"({"subcommands": {"s": {"about": "x"}}})",
       "invalid command-line definition at `subcommands.s`: unknown field `about`, " + command_keys},
      {R"({"args": [{"name": "x", "require-equals": true}]})",
       "invalid command-line definition at `args[0]`: unknown field `require-equals`, expected one of `short`, "
       "`name`, `description`, `longDescription`, `long-description`, `takesValue`, `takes-value`, `multiple`, "
       "`numberOfValues`, `number-of-values`, `possibleValues`, `possible-values`, `minValues`, `min-values`, "
       "`maxValues`, `max-values`, `required`, `requiredUnlessPresent`, `required-unless-present`, "
       "`requiredUnlessPresentAll`, `required-unless-present-all`, `requiredUnlessPresentAny`, "
       "`required-unless-present-any`, `conflictsWith`, `conflicts-with`, `conflictsWithAll`, "
       "`conflicts-with-all`, `requires`, `requiresAll`, `requires-all`, `requiresIf`, `requires-if`, "
       "`requiredIfEq`, `required-if-eq`, `requireEquals`, `requires-equals`, `index`"},
      {R"({"args": [{"name": "x", "takesValue": true, "takes-value": false}]})",
       "invalid command-line definition at `args[0]`: duplicate field `takesValue`"},
      {R"({"description": "a", "args": [], "long-description": "b", "longDescription": "c"})",
       "invalid command-line definition: duplicate field `longDescription`"},
      {R"({"args": [{"name": "x"}, {"takesValue": true}]})",
       "invalid command-line definition at `args[1]`: missing field `name`"},
      {R"({"subcommands": {"s": {"args": [{"name": 1}]}}})",
       "invalid command-line definition at `subcommands.s.args[0]`: field `name`: expected a string, found "
       "integer `1`"},
      {R"({"args": {"name": "x"}})",
       "invalid command-line definition: field `args`: expected an array, found an object"},
      {R"([1, 2, 3, 4, 5, 6, 7])", "invalid command-line definition: expected at most 6 values for a command, found 7"},
      {"null", "invalid command-line definition: expected a command (an object or an array), found null"},
      // Null is absent for optional fields; the alias of requireEquals has an "s".
      {R"({"description": null, "args": [{"name": "x", "short": null, "index": null, "requires-equals": true}],
                "subcommands": null})",
       ""},
      {R"({"args": [["é", "x", null, null, true]]})", ""},
  };
  // One argument "x" with one field of the wrong kind.
  struct FieldCase {
    // One argument named "x" with one field of the wrong kind.
    const char* field;
    const char* value;
    const char* error;
  };
  for (const auto& f : std::vector<FieldCase>{
           {"takesValue", "null", "expected a boolean, found null"},
           {"short", R"("ab")", R"(expected a single character, found string "ab")"},
           {"index", "0", "expected a position of 1 or more, found 0"},
           {"minValues", "-1", "expected an unsigned 64-bit integer, found integer `-1`"},
           {"requiresIf", R"(["a"])", "expected an array of two strings, found 1 items"},
       }) {
    // Wraps the field into a one-argument definition, so {"index", "0"} becomes {"args": [{"name":
    // "x", "index": 0}]} and is expected to fail at args[0] with "field `index`: expected a
    // position of 1 or more, found 0".
    cases.push_back({std::string(R"({"args": [{"name": "x", ")") + f.field + "\": " + f.value + "}]}",
                     std::string("invalid command-line definition at `args[0]`: field `") + f.field + "`: " + f.error});
  }
  for (const auto& c : cases) {
    // Each case's JSON text is itself well-formed; only the definition rules are under test.
    auto r = read_definition(Json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Array form gives command fields by position (description, longDescription, beforeHelp,
// afterHelp, args, subcommands), and each argument by the table order noted below. Both forms are
// parsed with the same arguments, and the results must match exactly.
TEST(CliDefinition, ArrayFormReadsLikeObjectForm) {
  // Fields in table order: short, name, description, longDescription, takesValue, multiple, ...
  Config arrays = definition(Json::parse(R"([
    "Top", null, null, null,
    [["d", "databasePath", "file", null, true], [null, "test"]],
    {"sub": ["Sub", null, null, null, [[null, "n", null, null, true, true]]]}
  ])"));
  Config objects = definition(Json::parse(R"({
    "description": "Top",
    "args": [{"short": "d", "name": "databasePath", "description": "file", "takesValue": true}, {"name": "test"}],
    "subcommands": {"sub": {"description": "Sub", "args": [{"name": "n", "takesValue": true, "multiple": true}]}}
  })"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-d", "a", "--test", "sub", "--n", "1", "--n", "2"}, {"--help"}, {"sub", "-h"}, {"sub", "--m"}}) {
    auto a = parse(arrays, args);
    auto o = parse(objects, args);
    ASSERT_EQ(a.ok(), o.ok());
    // Compares either the dumped matches or the error message, so help pages and error reports
    // must also come out the same for both forms.
    EXPECT_EQ(a ? a->dump() : a.error().message, o ? o->dump() : o.error().message);
  }
  // A spot check of the array form itself: test counts 2, and a multiple value given once is still
  // an array.
  EXPECT_EQ(
      parse(arrays, {"--test", "--test", "sub", "--n", "1"})->dump(),
      R"({"args":{"databasePath":{"value":null,"occurrences":0},"test":{"value":true,"occurrences":2}},)"
      R"("subcommand":{"name":"sub","matches":{"args":{"n":{"value":["1"],"occurrences":1}},"subcommand":null}}})");
  // The alias "requires-equals" is honoured, not just accepted.
  Config eq = definition(Json::parse(R"({"args": [{"name": "x", "takesValue": true, "requires-equals": true}]})"));
  // Without '=' the value is refused, which shows the alias set requireEquals.
  EXPECT_FALSE(parse(eq, {"--x", "v"}).ok());
  EXPECT_TRUE(parse(eq, {"--x=v"}).ok());
}

TEST(CliPlugin, SetupAndCommand) {
  // TestApp supplies these as the process arguments that cli_matches reads from the app.
  testing::TestApp app({"/usr/bin/ladlewise", "--databasePath", "my.db", "import-plated-database", "--database", "pdfs",
                        "--output", "new.db", "--bail"});
  Plugin p = plugin();
  EXPECT_EQ(p.name, "cli");
  // Before set-up the plugin holds no definition, so the command replies with an error.
  EXPECT_FALSE(testing::call(p, app, "cli_matches").ok);  // not set up yet
  ASSERT_TRUE(p.setup(app, compiled_config()->plugins["cli"]).ok());
  for (int i = 0; i < 2; ++i) {  // parsed anew, same answer each time
    // The command ignores its own arguments and always parses the app's process arguments.
    Reply r = testing::call(p, app, "cli_matches", {{"ignored", 1}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, top(text("my.db"), R"({"value":false,"occurrences":0})",
                          import_sub(text("pdfs"), text("new.db"), R"({"value":null,"occurrences":0})",
                                     R"({"value":true,"occurrences":1})")));
  }

  // A different app with bad arguments. The same set-up plugin replies with the full parse message
  // as the error text.
  testing::TestApp bad_args({"ladlewise", "import"});
  Reply r = testing::call(p, bad_args, "cli_matches");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("failed to parse arguments: error: unrecognized subcommand 'import'\n", 0), 0u) << r.text;

  // Each plugin() call makes its own state, so this failed set-up leaves p untouched.
  Plugin other = plugin();
  // A snake_case key is neither a camelCase name nor a hyphenated alias, so it is unknown.
  auto failed = other.setup(app, Json::parse(R"({"args": [{"name": "x", "takes_value": true}]})"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().message.rfind("invalid command-line definition at `args[0]`: unknown field `takes_value`", 0), 0u);
  // A null configuration is rejected, as read_definition refuses null for a command.
  EXPECT_FALSE(other.setup(app, nullptr).ok());
}

// A definition that does not read fails the application's set-up, naming
// the service, so the process never starts its window.
TEST(CliPlugin, BadDefinitionFailsStartUp) {
  lw::Config config = *compiled_config();
  // The trailing space makes the key unknown, so reading the definition fails.
  config.plugins["cli"]["args"][0]["takesValue "] = true;
  App app(config, {"ladlewise"}, testing::temp_folders());
  app.register_plugin(plugin());
  // The application's set-up error puts "cli: " in front of the service's message.
  auto r = app.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message.rfind("cli: invalid command-line definition at `args[0]`: unknown field `takesValue `", 0), 0u)
      << r.error().message;
}

}  // namespace
}  // namespace lw::cli
