// The scope's configuration, its execute check, its patterns and the
// output decodings, without starting anything.
#include <gtest/gtest.h>

#include "decode.hpp"
#include "scope.hpp"

namespace lw::shell {
namespace {

// Builds a Scope from JSON text. A config error fails the test, but an empty ScopeConfig is still
// used, so the remaining expectations run. Every BaseDirectory resolves to the one fixed folder,
// which is what $APPDATA expands to below.
Scope scope_of(const char* config_json) {
  auto config = read_scope_config(Json::parse(config_json));
  EXPECT_TRUE(config) << (config ? "" : config.error().message);
  return Scope(config ? std::move(*config) : ScopeConfig{}, [](BaseDirectory) -> Result<std::string> {
    return std::string("/home/cook/.local/share/com.ladlewise.desktop");
  });
}

// The three argument shapes a request can carry: none (JSON null), one string, and a list.
ExecuteArgs none() { return ExecuteArgs{}; }
ExecuteArgs single(std::string s) { return ExecuteArgs{std::move(s)}; }
ExecuteArgs list(std::vector<std::string> l) { return ExecuteArgs{std::move(l)}; }

TEST(ShellScope, TheExecuteCheckBuildsTheArgumentsOrRefuses) {
  // Two entries share the name any, and the cases expect the later one, /bin/new, to win. The
  // array entry shows that the array form is accepted alongside objects.
  const char* config = R"({"scope": [
    {"name": "noargs", "cmd": "/bin/true"},
    {"name": "fixed", "cmd": "/bin/echo", "args": ["a", "b"]},
    {"name": "count", "cmd": "$APPDATA/../bin/count", "args": ["-n", {"validator": "^\\d+$"}]},
    {"name": "loose", "cmd": "/bin/echo", "args": [{"validator": "\\d"}]},
    {"name": "words", "cmd": "/bin/echo", "args": [{"validator": "^\\w+$"}]},
    {"name": "any", "cmd": "/bin/old", "args": true},
    {"name": "any", "cmd": "/bin/new", "args": true},
    ["arr", "/bin/arr", true, false],
    {"name": "side", "sidecar": true}
  ]})";
  // The unanchored \d of loose matches anywhere in ab3c, while \w in words matches a non-ASCII
  // letter but not a space. So a validator searches the text unless its pattern is anchored.
  const Scope scope = scope_of(config);
  struct Case {
    const char* name;
    ExecuteArgs args;
    std::string program_or_error;
    std::vector<std::string> argv;
  };
  // The count validator as it appears in messages, without JSON escaping.
  const std::string d = R"(^\d+$)";
  // How prepare builds argv. An entry without args ignores a list but refuses a single string.
  // Fixed args replace whatever the caller sent. A validator takes the caller's text at its own
  // position, so for count the list ignored,42,extra gives -n 42, and the first and third items
  // are dropped. A missing position and a failed match give different messages, and $APPDATA/..
  // resolves to the fixed folder's parent.
  const std::vector<Case> cases{
      {"missing", none(), "Scoped command missing not found", {}},
      {"noargs", list({"x"}), "/bin/true", {}},
      {"noargs", single("x"), "Scoped command noargs received arguments in an unexpected format", {}},
      {"noargs", none(), "/bin/true", {}},
      {"fixed", none(), "/bin/echo", {"a", "b"}},
      {"fixed", single(""), "/bin/echo", {"a", "b"}},
      {"count",
       list({"ignored", "42", "extra"}),
       "/home/cook/.local/share/com.ladlewise.desktop/bin/count",
       {"-n", "42"}},
      {"count",
       list({"x"}),
       "Scoped command argument at position 1 must match regex validation " + d + " but it was not found",
       {}},
      {"count",
       list({"x", "4a"}),
       "Scoped command argument at position 1 was found, but failed regex validation " + d,
       {}},
      // "$" ends only at the text's end, not before a final line feed.
      {"count",
       list({"x", "42\n"}),
       "Scoped command argument at position 1 was found, but failed regex validation " + d,
       {}},
      {"count", none(), "Scoped command count received arguments in an unexpected format", {}},
      {"loose", list({"ab3c"}), "/bin/echo", {"ab3c"}},
      {"words", list({"h\u00e9llo"}), "/bin/echo", {"h\u00e9llo"}},
      {"words",
       list({"two words"}),
       R"(Scoped command argument at position 0 was found, but failed regex validation ^\w+$)",
       {}},
      {"any", single("one"), "/bin/new", {"one"}},
      {"any", list({"a", "b"}), "/bin/new", {"a", "b"}},
      {"arr", none(), "/bin/arr", {}},
      {"side", none(), "The scoped command was called with the improper sidecar flag set", {}},
  };
  // A success is compared by program and argv, a refusal by its message alone, both through the
  // same program_or_error field.
  for (const auto& c : cases) {
    auto cmd = scope.prepare(c.name, c.args);
    if (cmd) {
      EXPECT_EQ(cmd->program, c.program_or_error) << c.name;
      EXPECT_EQ(cmd->args, c.argv) << c.name;
    } else {
      EXPECT_EQ(cmd.error().message, c.program_or_error) << c.name;
    }
  }
  // The sidecar flag must agree both ways: prepare refuses the sidecar entry, and prepare_sidecar
  // refuses the plain one with the same message.
  EXPECT_EQ(scope.prepare_sidecar("noargs", "binaries/noargs", none()).error().message,
            "The scoped command was called with the improper sidecar flag set");
  // The program's file name keeps the entry's last component whole, extension included, even
  // though execute matches entries with the extension dropped.
  auto side = scope.prepare_sidecar("side", "binaries/tool.beta", list({}));
  ASSERT_TRUE(side);
  EXPECT_EQ(std::filesystem::path(side->program).filename(), "tool.beta");
  // An empty entry passes the scope check and then fails while the path to the command is built.
  EXPECT_EQ(scope.prepare_sidecar("side", "", none()).error().message,
            "The scoped sidecar command was validated, but failed to create the path to the command: the side-car "
            "entry names no file");
}

// Every case must fail read_scope_config with exactly its message, so bad patterns and unknown or
// missing fields stop setup instead of surfacing when a command is checked.
TEST(ShellScope, ConfigurationErrorsStopTheSetUp) {
  struct Case {
    const char* config;
    std::string error;
  };
  // Patterns are refused for constructs outside the supported syntax: look-around, backreferences,
  // atomic groups, possessive quantifiers, recursion and subroutine calls, conditionals, verbs,
  // and the \K, \Q and \Z escapes. A plain syntax error reports its offset instead.
  for (const auto& c : std::vector<Case>{
           {R"({"open": true, "extra": 1})", "unknown field `extra`, expected `scope` or `open`"},
           {R"({"open": 1})", "data did not match any variant of untagged enum ShellAllowlistOpen"},
           {R"({"scope": [{"name": "x"}]})", "The shell scope `command` value is required."},
           {R"({"scope": [{"cmd": "/bin/x"}]})", "missing field `name`"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": 1}]})",
            "data did not match any variant of untagged enum ShellAllowedArgs"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": [1]}]})",
            "data did not match any variant of untagged enum ShellAllowedArg"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": [{"pattern": "a"}]}]})",
            "unknown field `pattern`, expected `validator`"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": [{}]}]})", "missing field `validator`"},
           {R"({"open": "(?=a)b"})",
            "invalid regex (?=a)b: look-around, including look-ahead and look-behind, is not supported"},
           {R"json({"open": "x(?<!y)"})json",
            "invalid regex x(?<!y): look-around, including look-ahead and look-behind, is not supported"},
           {R"({"open": "(a)\\1"})", "invalid regex (a)\\1: backreferences are not supported"},
           {R"({"open": "(?<n>a)\\k<n>"})", "invalid regex (?<n>a)\\k<n>: backreferences are not supported"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": [{"validator": "("}]}]})",
            "invalid regex (: missing closing parenthesis at offset 1"},
           // PCRE2's own constructs, outside the scope's syntax.
           {R"({"open": "(?>ab|a)c"})", "invalid regex (?>ab|a)c: atomic groups are not supported"},
           {R"({"open": "a++b"})", "invalid regex a++b: possessive quantifiers are not supported"},
           {R"({"open": "a{2,}+"})", "invalid regex a{2,}+: possessive quantifiers are not supported"},
           {R"json({"open": "\\((?R)?\\)"})json",
            "invalid regex \\((?R)?\\): recursion and subroutine calls are not supported"},
           {R"json({"open": "(a)(?1)"})json",
            "invalid regex (a)(?1): recursion and subroutine calls are not supported"},
           {R"json({"open": "(?<n>a)(?&n)"})json",
            "invalid regex (?<n>a)(?&n): recursion and subroutine calls are not supported"},
           {R"({"open": "(a)\\g<1>"})", "invalid regex (a)\\g<1>: recursion and subroutine calls are not supported"},
           {R"json({"open": "(?(1)a|b)"})json", "invalid regex (?(1)a|b): conditional groups are not supported"},
           {R"({"open": "a(*FAIL)|b"})",
            "invalid regex a(*FAIL)|b: verbs and start options such as (*ACCEPT) are not supported"},
           {R"({"open": "ab\\Kc"})", "invalid regex ab\\Kc: the escape \\K is not supported"},
           {R"({"open": "[\\Q]"})", "invalid regex [\\Q]: the escape \\Q is not supported"},
           {R"({"open": "x\\Z"})", "invalid regex x\\Z: the escape \\Z is not supported"},
           // The program or argument started would be cut at the NUL.
           {R"({"scope": [{"name": "x", "cmd": "/bin/true\u0000x"}]})", "a NUL character is not allowed in `cmd`"},
           {R"({"scope": [{"name": "x", "cmd": "/x", "args": ["-v\u0000x"]}]})",
            "a NUL character is not allowed in a fixed argument"},
       }) {
    // ASSERT_FALSE ends the test at the first accepted config, so the message check below never
    // reads an error from a success.
    auto r = read_scope_config(Json::parse(c.config));
    ASSERT_FALSE(r) << c.config;
    EXPECT_EQ(r.error().message, c.error) << c.config;
  }
  // Look-around signs inside a class or escaped are plain characters.
  for (const char* ok : {R"({"open": "[(?=]x"})", R"({"open": "\\(?=x"})", R"({"open": "[a++(?>]x"})",
                         R"({"open": "a+?b*?c??d{2,3}?"})", R"json({"open": "(?i)a(?s-m:b)(?P<n>c)(?<m>d)"})json",
                         R"({"open": "\\p{L}\\x{41}\\pL[[:alpha:]]\\$\\+"})", R"([[], "^https://"])", "null"}) {
    // All of these must pass: lazy quantifiers, inline flags, named groups, Unicode classes and
    // escaped signs are within the syntax, and the array form and a null config are accepted as
    // well.
    auto r = read_scope_config(Json::parse(ok));
    EXPECT_TRUE(r) << ok << ": " << (r ? "" : r.error().message);
  }
}

// Labels follow the Encoding Standard. Lookup trims surrounding whitespace and ignores case,
// latin1 and ascii both name windows-1252, and raw is no label at all, since only execute handles
// it.
TEST(ShellDecode, LabelsAndDecodingsOfTheEncodingStandard) {
  struct Label {
    const char* label;
    const char* encoding;  // nullptr: unknown
  };
  for (const auto& c : std::vector<Label>{{"latin1", "windows-1252"},
                                          {"  ISO-8859-1\n", "windows-1252"},
                                          {"ascii", "windows-1252"},
                                          {"UTF8", "UTF-8"},
                                          {"utf-16", "UTF-16LE"},
                                          {"sjis", "Shift_JIS"},
                                          {"gb2312", "GBK"},
                                          {"iso-2022-kr", "replacement"},
                                          {"RAW", nullptr},
                                          {"utf-7", nullptr},
                                          {"", nullptr}}) {
    // value_or turns an unknown label into "none", which matches the nullptr rows.
    auto e = encoding_for_label(c.label);
    EXPECT_EQ(e.value_or("none"), c.encoding ? c.encoding : "none") << c.label;
  }
  struct Decode {
    const char* label;
    std::string bytes;
    std::string text;
  };
  // The expectations show several rules. A lone lead byte becomes U+FFFD instead of an error.
  // utf-8 drops a leading byte-order mark, while latin1 keeps those bytes as three characters.
  // utf-16le does not take the big-endian mark as a mark. replacement turns any input into a
  // single U+FFFD.
  for (const auto& c : std::vector<Decode>{
           {"windows-1252", "caf\xe9 \x80\x81\x8d\x8f\x90\x9d\x9f",
            "caf\u00e9 \u20ac\u0081\u008d\u008f\u0090\u009d\u0178"},
           {"shift_jis", "\x82\xa0\x93\xfa\x96\x7b\x5c\x7e", "\u3042\u65e5\u672c\\~"},
           {"shift_jis", std::string("\x82", 1), "\ufffd"},
           {"euc-kr", "\xb0\xa1", "\uac00"},
           {"gbk", "\xc4\xe3", "\u4f60"},
           {"iso-8859-16", "\xa4", "\u20ac"},
           {"koi8-r", "\xc1", "\u0430"},
           {"utf-8",
            "\xef\xbb\xbf"
            "a\xff",
            "a\ufffd"},
           {"utf-16be", std::string("\xfe\xff\x00\x41", 4), "A"},
           {"utf-16le", std::string("\xfe\xff\x41\x00", 4), "\ufffeA"},
           {"latin1", "\xef\xbb\xbf", "\u00ef\u00bb\u00bf"},
           {"x-user-defined", "a\x80\xff", "a\uf780\uf7ff"},
           {"replacement", "anything", "\ufffd"},
       }) {
    auto d = CharsetDecoder::for_label(c.label);
    ASSERT_TRUE(d) << c.label;
    EXPECT_EQ(d->decode(c.bytes), c.text) << c.label;
  }
  // utf8_error reports the start index and the length of the first invalid sequence. A sequence
  // cut off at the end is reported as incomplete instead, and overlong forms and encoded
  // surrogates count as one invalid byte.
  struct Utf8 {
    std::string bytes;
    const char* error;  // nullptr: valid
  };
  for (const auto& c : std::vector<Utf8>{
           {"plain \u00e9\u20ac\U0001F600", nullptr},
           {"a\xff", "invalid utf-8 sequence of 1 bytes from index 1"},
           {"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"x\xf0\x90\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
           {"\xf0\x90\x80\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
           {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
           {"ab\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
       }) {
    // value_or gives "valid" when there is no error, so one comparison covers both outcomes.
    auto e = utf8_error(c.bytes);
    EXPECT_EQ(e.value_or("valid"), c.error ? c.error : "valid") << c.bytes;
  }
}

}  // namespace
}  // namespace lw::shell
