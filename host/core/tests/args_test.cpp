/*
 * Table-driven tests of ArgReader, which turns named JSON arguments into C++ types: integers
 * within strict ranges, optionals for missing or null values, and vectors. After the first failed
 * read, the reader keeps that error, named by key and command.
 */
#include "lw/args.hpp"

#include <gtest/gtest.h>

namespace lw {
namespace {

struct Case {
  const char* json;
  bool ok;
};

// Wraps each case's JSON as the value of key "v", reads it as T, and compares success with the
// expectation, printing the error text on a mismatch.
template <class T>
void check(const std::vector<Case>& cases, const char* type) {
  for (const auto& c : cases) {
    Json args = {{"v", Json::parse(c.json)}};
    ArgReader r(args, "cmd");
    r.get<T>("v");
    EXPECT_EQ(!r.failed(), c.ok) << type << " " << c.json << (r.failed() ? " " + r.error_text() : "");
  }
}

// Each type's minimum and maximum pass and one step beyond fails. Any fractional form, even 1.0,
// fails, as do strings, booleans and null.
TEST(ArgReader, IntegersAreStrict) {
  check<uint64_t>({{"0", true},
                   {"18446744073709551615", true},
                   {"-1", false},
                   {"2.5", false},
                   {"1.0", false},
                   {"\"1\"", false},
                   {"true", false},
                   {"null", false}},
                  "u64");
  check<int32_t>(
      {{"2147483647", true}, {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false}, {"2.5", false}},
      "i32");
  check<uint8_t>({{"255", true}, {"256", false}, {"-1", false}}, "u8");
}

// "b" fails first because -1 does not fit uint64_t. The later failure on "missing" does not
// replace that error.
TEST(ArgReader, FirstFailureWinsAndNamesKeyAndCommand) {
  Json args = {{"a", "x"}, {"b", -1}};
  ArgReader r(args, "fetch");
  EXPECT_EQ(r.get<std::string>("a"), "x");
  r.get<uint64_t>("b");
  r.get<std::string>("missing");
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.error_text().rfind("invalid args `b` for command `fetch`: ", 0), 0u) << r.error_text();
}

// For an optional, an absent key and a null value both read as empty without failing. A required
// value that is absent fails with "missing required argument".
TEST(ArgReader, MissingAndNull) {
  Json args = {{"n", nullptr}};
  ArgReader r(args, "c");
  EXPECT_FALSE(r.get<std::optional<int32_t>>("absent").has_value());
  EXPECT_FALSE(r.get<std::optional<int32_t>>("n").has_value());
  EXPECT_FALSE(r.failed());
  r.get<std::string>("absent");
  EXPECT_EQ(r.error_text(), "invalid args `absent` for command `c`: missing required argument");
  // An absent arguments object reads as an empty one.
  Json none;
  ArgReader r2(none, "c");
  EXPECT_FALSE(r2.get<std::optional<bool>>("x").has_value());
  EXPECT_FALSE(r2.failed());
}

TEST(ArgReader, Containers) {
  Json args = {{"list", {"a", "b"}}, {"bad", {"a", 1}}};
  ArgReader r(args, "c");
  EXPECT_EQ(r.get<std::vector<std::string>>("list"), (std::vector<std::string>{"a", "b"}));
  r.get<std::vector<std::string>>("bad");
  EXPECT_TRUE(r.failed());
}

}  // namespace
}  // namespace lw
