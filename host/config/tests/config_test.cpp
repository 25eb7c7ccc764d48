// The compiled configuration's texts are read as requests are: a key given
// twice names itself instead of one value being kept silently.
#include <gtest/gtest.h>

#include "lw/config.hpp"

namespace lw {
namespace {

TEST(Config, ATextWithAKeyTwiceIsRefusedNamingTheKey) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  };
  for (const auto& c : std::vector<Case>{
           // The shell's options: the second `open` would have won.
           {R"({"open": true, "open": false})", "duplicate field `open`"},
           {R"({"scope": [{"name": "a", "cmd": "/bin/true", "name": "b"}]})", "duplicate field `name`"},
           {R"({"args": [{"name": "test", "takesValue": true, "takesValue": false}]})", "duplicate field `takesValue`"},
           {R"({"subcommands": {"register-database": {}, "register-database": {}}})",
            "duplicate field `register-database`"},
           // The same key in two objects is two keys.
           {R"({"scope": [{"name": "a"}, {"name": "b"}]})", nullptr},
           {R"({"open": true})", nullptr},
       }) {
    auto r = parse_config_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().message);
      if (r) {
        EXPECT_EQ(*r, Json::parse(c.text)) << c.text;
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  EXPECT_FALSE(parse_config_json(R"({"open": })"));
}

TEST(Config, TheCompiledTextsRead) {
  auto c = compiled_config();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->plugins["shell"], Json::parse(R"({"open": true})"));
  EXPECT_EQ(c->plugins["fs"]["scope"].size(), 2u);
  EXPECT_EQ(c->plugins["cli"]["subcommands"].size(), 2u);
}

}  // namespace
}  // namespace lw
