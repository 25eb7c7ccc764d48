/*
 * Tests the SQL functions lw_prefix_groups, lw_rowids and lw_fts5_varints on in-memory fts5
 * tables. grouped() runs lw_prefix_groups over a table's content joined with its docsize records,
 * splits each fixed-width key and decodes the key's rowid list with lw_rowids. from_the_index()
 * gets the same tuples from fts5 prefix queries, so both sets can be compared whole. Further tests
 * check the error messages, that state a connection keeps between calls does not change a later
 * answer, that a call over no rows frees that state, and the decoding of the averages record.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "connection.hpp"
#include "lw/json.hpp"

namespace lw::database {
namespace {

// Each call opens a separate in-memory database, so tests share no tables.
std::unique_ptr<Connection> memory_connection() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c);
  return std::move(*c);
}

// On failure it records the error message and returns an empty array, so callers see no rows.
Json rows(Connection& c, const std::string& sql) {
  auto out = c.fetch_json(sql, {});
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  return out ? Json::parse(*out) : Json::array();
}

// (prefix, f, d, part, rowid) as the function groups them.
using Entry = std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>;

// Key layout with max_length w: the prefix padded to w, then f in 10 characters, d in 10, part in
// 20 and the rowid count in 10. For w = 2, "c" is "c " at 0..2, f at 2..12, d at 12..22, part at
// 22..42 and the count at 42..52.
std::set<Entry> grouped(Connection& c, const std::string& table, int max_length) {
  const auto r = rows(c, "SELECT lw_prefix_groups(" + std::to_string(max_length) +
                             ", c.id, c.c1, s.sz, c.c0, c.c1, c.c2) AS g FROM " + table + "_content c JOIN " + table +
                             "_docsize s ON s.id = c.id");
  std::set<Entry> out;
  // No row, or a NULL g, gives an empty set.
  if (r.empty() || !r[0]["g"].is_string()) return out;
  const Json groups = Json::parse(r[0]["g"].get<std::string>());
  for (const auto& [key, value] : groups.items()) {
    // The encoded rowids are pasted into a quoted SQL literal; lw_rowids answers with a JSON array
    // text.
    const Json ids = Json::parse(
        rows(c, "SELECT lw_rowids('" + value.get<std::string>() + "') AS ids")[0]["ids"].get<std::string>());
    const size_t w = static_cast<size_t>(max_length);
    std::string prefix = key.substr(0, w);
    // This strips the padding blanks. For a key of blanks only, find_last_not_of returns npos, and
    // npos + 1 wraps to 0, so the whole text is erased.
    prefix.erase(prefix.find_last_not_of(' ') + 1);
    const int64_t f = std::stoll(key.substr(w, 10)), d = std::stoll(key.substr(w + 10, 10));
    const int64_t part = std::stoll(key.substr(w + 20, 20));
    // The count field must equal the number of rowids that were decoded.
    EXPECT_EQ(std::stoull(key.substr(w + 40, 10)), ids.size()) << key;
    for (const auto& id : ids) out.insert({prefix, f, d, part, id.get<int64_t>()});
  }
  return out;
}

// The same, from the full-text module itself: each hit of a prefix query, its
// instances counted by highlight() marks and its size from the docsize record.
std::set<Entry> from_the_index(Connection& c, const std::string& table, const std::vector<std::string>& prefixes) {
  std::set<Entry> out;
  for (const auto& p : prefixes) {
    // highlight() wraps each matched token in char(1) and ''. Removing char(1) and comparing
    // lengths therefore counts the matches in one column. coalesce turns a NULL column into ''.
    const std::string marks = "length(coalesce(highlight(" + table +
                              ", %d, char(1), ''), '')) - length(replace(coalesce(highlight(" + table +
                              ", %d, char(1), ''), ''), char(1), ''))";
    std::string f;
    // The counts of all three columns are summed, so matches in idrecipe and iddatabase count too.
    for (int col = 0; col < 3; ++col) {
      char buf[512];
      // Each %d is filled with the same column number, once for each highlight() call.
      std::snprintf(buf, sizeof buf, marks.c_str(), col, col);
      f += (col ? " + " : "") + std::string(buf);
    }
    // d is the sum of the varints in the row's docsize record, which is its token count over all
    // columns. part is the iddatabase value. The MATCH 'p*' form makes this a prefix query.
    const auto r = rows(c, "SELECT " + table + ".rowid AS id, iddatabase AS part, " + f +
                               " AS f, (SELECT sum(value) FROM json_each(lw_fts5_varints(sz))) AS d FROM " + table +
                               " JOIN " + table + "_docsize ON " + table + "_docsize.id = " + table + ".rowid WHERE " +
                               table + " MATCH '" + p + "*'");
    for (const auto& row : r)
      out.insert(
          {p, row["f"].get<int64_t>(), row["d"].get<int64_t>(), row["part"].get<int64_t>(), row["id"].get<int64_t>()});
  }
  return out;
}

TEST(PrefixGroups, CountsAsTheFullTextIndexMatches) {
  auto c = memory_connection();
  ASSERT_TRUE(
      c->exec_script("CREATE VIRTUAL TABLE t USING fts5(idrecipe, iddatabase, name);"
                     "INSERT INTO t VALUES (1, 7, 'Chicken curry with CHICKPEAS and cheddar');"
                     "INSERT INTO t VALUES (2, 7, 'Çà va: crème brûlée, cacao');"  // folded and without diacritics, as
                                                                                   // the index has them
                     "INSERT INTO t VALUES (3, 12, NULL);"                         // no tokens in a NULL column
                     "INSERT INTO t VALUES (12, 12, 'c c c-c c_c 1c2 chée');"
                     "INSERT INTO t VALUES (4, 7, 'rice ' || char(26085, 26412) || ' cœur');"));
  // Every prefix the function counts, also the digits of the id columns.
  std::set<std::string> prefixes;
  // At length 2, grouped() also yields the one-character prefixes.
  for (const auto& e : grouped(*c, "t", 2)) prefixes.insert(std::get<0>(e));
  // The digits come from the indexed id columns.
  for (const char* p : {"c", "ch", "cr", "ca", "1", "12", "7", "r"}) EXPECT_TRUE(prefixes.count(p)) << p;
  // The index folds case, so no upper-case prefix appears.
  EXPECT_FALSE(prefixes.count("C"));
  EXPECT_EQ(grouped(*c, "t", 2), from_the_index(*c, "t", {prefixes.begin(), prefixes.end()}));

  // Three characters: the same rows for "chi", none of another length.
  std::set<Entry> three;
  // Only "chi" is kept; it is then compared with the query "chi*".
  for (const auto& e : grouped(*c, "t", 3))
    if (std::get<0>(e) == "chi") three.insert(e);
  EXPECT_FALSE(three.empty());
  EXPECT_EQ(three, from_the_index(*c, "t", {"chi"}));
}

TEST(PrefixGroups, RefusesWhatItCannotCountAsTheIndexDoes) {
  auto c = memory_connection();
  // Another tokenizer makes other tokens than the default one: the sizes differ.
  ASSERT_TRUE(c->exec_script(
      "CREATE VIRTUAL TABLE o USING fts5(idrecipe, iddatabase, name, tokenize = \"unicode61 tokenchars '-'\");"
      "INSERT INTO o VALUES (1, 1, 'one-two three');"
      "CREATE VIRTUAL TABLE p USING fts5(idrecipe, iddatabase, name);"
      "INSERT INTO p VALUES (1, 'x', 'text');"));
  // Each pair holds a statement and the message that follows the "error returned from database: "
  // prefix. In o, '-' is a token character, so "one-two" is one token and the docsize count
  // disagrees. In p, the part is 'x', which is text.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT lw_prefix_groups(2, c.id, c.c1, s.sz, c.c0, c.c1, c.c2) FROM o_content c JOIN o_docsize s ON s.id = "
       "c.id",
       "lw_prefix_groups: a row's tokens differ from its docsize record"},
      {"SELECT lw_prefix_groups(2, c.id, c.c1, s.sz, c.c0, c.c1, c.c2) FROM p_content c JOIN p_docsize s ON s.id = "
       "c.id",
       "lw_prefix_groups: the rowid and the part must be integers"},
      {"SELECT lw_prefix_groups(2, 1, 1, x'ff', 'a')", "lw_prefix_groups: a docsize record is damaged"},
      {"SELECT lw_prefix_groups(5, 1, 1, x'01', 'a')", "lw_prefix_groups: the prefix length must be 1 to 4"},
      {"SELECT lw_rowids('Ab!')", "lw_rowids: the rowids are damaged"},
      {"SELECT lw_rowids('Ag')", "lw_rowids: the rowids are damaged"},              // ends within a rowid
      {"SELECT lw_rowids('gggggggggggggA')", "lw_rowids: the rowids are damaged"},  // longer than 64 bits
  };
  // ASSERT_FALSE stops the loop at the first statement that succeeds.
  for (auto [sql, message] : cases) {
    auto r = c->fetch_json(sql, {});
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().message, std::string("error returned from database: ") + message);
  }
  // No rows: an empty object.
  EXPECT_EQ(rows(*c, "SELECT lw_prefix_groups(2, 1, 1, x'01', 'a') AS g WHERE 0")[0]["g"], "{}");
}

// Every id gets the single token 'a' and part 0, so all five ids fall into one group. json_each
// then yields one encoded list.
TEST(PrefixGroups, RowidsReadBackInTheOrderTheyCame) {
  auto c = memory_connection();
  // Far apart, falling and negative: differences of every size and sign.
  const auto r = rows(*c,
                      "SELECT lw_rowids(value) AS ids FROM json_each((SELECT lw_prefix_groups(1, id, 0, x'01', 'a') "
                      "FROM (SELECT 9223372036854775807 AS id UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL "
                      "SELECT -9223372036854775807 - 1 UNION ALL SELECT 37)))");
  ASSERT_EQ(r.size(), 1u);
  // The list comes back in input order, with both 64-bit extremes intact.
  EXPECT_EQ(Json::parse(r[0]["ids"].get<std::string>()),
            Json::parse("[9223372036854775807, 5, 6, -9223372036854775808, 37]"));
  // An empty encoded text decodes to an empty array.
  EXPECT_EQ(rows(*c, "SELECT lw_rowids('') AS ids")[0]["ids"], "[]");
}

// The groups of every row of table t, of prefixes up to 2, as one answer; and of its third row alone.
const std::string kAllOfT =
    "SELECT lw_prefix_groups(2, c.id, c.c1, s.sz, c.c0, c.c1, c.c2) AS g FROM t_content c JOIN t_docsize s ON s.id = "
    "c.id";
// Only row 3 is grouped; it holds 'rice'.
const std::string kThirdOfT = kAllOfT + " WHERE c.id = 3";

TEST(PrefixGroups, EachCallAnswersAsTheFirstOnItsConnection) {
  // The connection keeps the arrays of a call for its next one: nothing of a call may reach the next.
  const std::string setup =
      "CREATE VIRTUAL TABLE t USING fts5(idrecipe, iddatabase, name);"
      "INSERT INTO t VALUES (1, 7, 'chicken curry'), (2, 8, 'cheddar scones'), (3, 7, 'rice');";
  // fresh is the reference: it has the same rows but no earlier call.
  auto used = memory_connection();
  auto fresh = memory_connection();
  ASSERT_TRUE(used->exec_script(setup));
  ASSERT_TRUE(fresh->exec_script(setup));
  // This first call fills the state that the connection keeps.
  EXPECT_NE(rows(*used, kAllOfT)[0]["g"], "{}");
  // A smaller call after a larger one must not answer with groups left from the larger one.
  EXPECT_EQ(rows(*used, kThirdOfT), rows(*fresh, kThirdOfT));
  // Failed midway, too.
  EXPECT_FALSE(
      used->fetch_json("SELECT lw_prefix_groups(2, c.id, c.c1, CASE WHEN c.id = 3 THEN x'ff' ELSE s.sz END, c.c0, "
                       "c.c1, c.c2) FROM t_content c JOIN t_docsize s ON s.id = c.id",
                       {}));
  // The failed call stopped at row 3's damaged record, yet its partial state still does not reach
  // the next call.
  EXPECT_EQ(rows(*used, kThirdOfT), rows(*fresh, kThirdOfT));
}

TEST(PrefixGroups, ACallOverNoRowsLetsTheKeptArraysGo) {
  auto c = memory_connection();
  ASSERT_TRUE(c->exec_script(
      "CREATE VIRTUAL TABLE t USING fts5(idrecipe, iddatabase, name);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO t SELECT i, i % 7, 'chicken curry cheddar scones rice ' || i || ' soup stew salad bread' FROM n;"));
  // The glibc fields uordblks and hblkhd give the bytes of allocated chunks and of mmapped blocks;
  // their sum is the heap in use.
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  EXPECT_NE(rows(*c, kAllOfT)[0]["g"], "{}");
  // Measured while the state of the 20,000-row call is still kept.
  const size_t kept = in_use();
  // Appending WHERE 0 gives a call over no rows, which must free that state.
  EXPECT_EQ(rows(*c, kAllOfT + " WHERE 0")[0]["g"], "{}");
  // The arrays of 20,000 rows of 14 tokens: several megabytes.
  EXPECT_GT(kept, in_use() + (4u << 20));
  // And the next call answers as on a fresh connection.
  auto fresh = memory_connection();
  // Row 3 here has the same id, part and text as row 3 of c, so its groups must match.
  ASSERT_TRUE(
      fresh->exec_script("CREATE VIRTUAL TABLE t USING fts5(idrecipe, iddatabase, name);"
                         "INSERT INTO t VALUES (1, 1, 'x'), (2, 2, 'y'), (3, 3, 'chicken curry cheddar scones "
                         "rice 3 soup stew salad bread');"));
  EXPECT_EQ(rows(*c, kThirdOfT), rows(*fresh, kThirdOfT));
}

TEST(PrefixGroups, VarintsOfTheAveragesRecord) {
  auto c = memory_connection();
  // 300 rows over two columns fill the averages record stored in t_data with id 1.
  ASSERT_TRUE(c->exec_script(
      "CREATE VIRTUAL TABLE t USING fts5(a, b);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO t SELECT printf('%.*c', i % 7 + 1, 'x'), substr('a b c d e f g h', 1, i % 200) FROM n;"));
  const auto r = rows(*c,
                      "SELECT lw_fts5_varints(block) AS v, (SELECT count(*) FROM t) AS n, "
                      "(SELECT sum(value) FROM t_docsize, json_each(lw_fts5_varints(sz))) AS tokens "
                      "FROM t_data WHERE id = 1");
  const auto v = Json::parse(r[0]["v"].get<std::string>());
  // One varint holds the row count and one holds the token total of each of the two columns.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], r[0]["n"]);
  // Both column totals together must equal the sum of every docsize record's varints.
  EXPECT_EQ(v[1].get<int64_t>() + v[2].get<int64_t>(), r[0]["tokens"].get<int64_t>());
  EXPECT_GT(v[1].get<int64_t>(), 127);  // past one varint byte
}

}  // namespace
}  // namespace lw::database
