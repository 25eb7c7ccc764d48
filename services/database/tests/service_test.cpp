// The database service against real SQLite files in the test app's own
// temporary data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "closing.hpp"
#include "lw/bytes.hpp"
#include "lw/database/service.hpp"
#include "lw/request_json.hpp"
#include "lw/testing_calls.hpp"

namespace lw::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files outside every test app's data folder.
testing::TempDir scratch_dir;

const char* kRecipesSql = "CREATE TABLE recipes (id INTEGER PRIMARY KEY, name TEXT NOT NULL);\n";
// SHA-384 of kRecipesSql.
const char* kRecipesDigest =
    "D1C33B7597DB06691B227B84C1796B901ACA7D162B865C6F09ACEA5A37DF0D789F336ADF6B93DDF43265AA33077D3489";

Json migration(int64_t version, const std::string& sql, const std::string& description = "m") {
  return {{"version", version}, {"description", description}, {"sql", sql}};
}

class Service : public testing::ServiceCalls {
 public:
  Service() : ServiceCalls(plugin()) {}

  uint64_t load(const std::string& connstr, Json migrations = Json::array()) {
    return ok("load", {{"connstr", connstr}, {"migrations", std::move(migrations)}}).get<uint64_t>();
  }
  std::string load_error(const std::string& connstr, Json migrations = Json::array()) {
    return error("load", {{"connstr", connstr}, {"migrations", std::move(migrations)}});
  }
  Json fetch(uint64_t db, const std::string& sql, Json placeholders = Json::array()) {
    return ok("fetch", {{"dbid", db}, {"sql", sql}, {"placeholders", std::move(placeholders)}});
  }
  Json execute(uint64_t db, const std::string& sql, Json placeholders = Json::array()) {
    return ok("execute", {{"dbid", db}, {"sql", sql}, {"placeholders", std::move(placeholders)}});
  }
  std::string statement_error(const char* command, uint64_t db, const std::string& sql,
                              Json placeholders = Json::array()) {
    return error(command, {{"dbid", db}, {"sql", sql}, {"placeholders", std::move(placeholders)}});
  }
  void close(uint64_t db) { EXPECT_EQ(ok("close", {{"dbid", db}}), Json()); }

  void exit() { plugin_.event_hook(app_, AppEvent{AppEvent::Kind::Exit, {}, {}}); }

  // The application-data folder the service resolves connection texts in.
  std::string app_dir() const { return *app_.resolve_directory(BaseDirectory::AppData); }

  // Sends a command without waiting; the future holds its answer.
  std::future<Reply> start(const std::string& command, Json args) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    Invocation inv(
        command, std::make_shared<const Json>(std::move(args)), [p](Reply r) { p->set_value(std::move(r)); }, &app_);
    EXPECT_TRUE(plugin_.command_handler(inv));
    return f;
  }
};

// A fresh file name in a scratch folder outside the data folder.
std::string scratch(const std::string& name) {
  const std::string& dir = scratch_dir.path();
  fs::remove(dir + "/" + name);
  return dir + "/" + name;
}

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A slow query: long enough that later requests are queued behind it.
const char* kSlowQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) SELECT count(*) AS n FROM c";

// A slow write into table t (a): while it runs, the file's write lock is taken.
const char* kSlowWrite =
    "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000) SELECT x FROM c";

// Waits until a statement of the service holds the file's write lock: then
// it runs, and requests after it queue behind it.
void until_writing(const std::string& path) {
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &probe), SQLITE_OK);
  while (sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    std::this_thread::yield();
  }
  sqlite3_close(probe);
}

TEST(DatabaseLoad, ConnectionTextsAndTheDataFolder) {
  Service s;
  const std::string app_dir = s.app_dir();
  fs::remove_all(app_dir);
  uint64_t h = s.load("sqlite:platewright.db");
  EXPECT_TRUE(fs::exists(app_dir + "/platewright.db"));
  EXPECT_NE(h, 0u);
  EXPECT_EQ(h % 8, 0u);

  // "?mode=rw" opens only a file that is there, and creates nothing.
  EXPECT_EQ(s.load_error("sqlite:gone.db?mode=rw"), "unable to open database file: " + app_dir + "/gone.db");
  EXPECT_FALSE(fs::exists(app_dir + "/gone.db"));
  EXPECT_EQ(s.fetch(s.load("sqlite:platewright.db?mode=rw"), "PRAGMA journal_mode"),
            Json::parse(R"([{"journal_mode":"wal"}])"));

  // An absolute rest is used as it is; the data folder is still created.
  fs::remove_all(app_dir);
  const std::string abs = scratch("absolute.db");
  s.load("sqlite:" + abs);
  EXPECT_TRUE(fs::exists(abs));
  EXPECT_TRUE(fs::is_directory(app_dir));

  // Only the data folder itself is created, never one named in the rest.
  EXPECT_EQ(s.load_error("sqlite:missing/x.db"), "error returned from database: unable to open database file");
  EXPECT_FALSE(fs::exists(app_dir + "/missing"));

  EXPECT_EQ(s.load_error("platewright.db"), "invalid connection string supplied");
  fs::remove_all(app_dir);
  EXPECT_EQ(s.load_error("SQLITE:platewright.db"), "error with configuration: unsupported database scheme `SQLITE`");
  EXPECT_FALSE(fs::exists(app_dir)) << "another scheme gets no path resolution";

  // Bad argument types are refused before the command runs.
  EXPECT_EQ(s.error("load", {{"connstr", "sqlite:a.db"}, {"migrations", {1}}}),
            "invalid args `migrations` for command `load`: item 0: expected an object, found integer `1`");
  EXPECT_EQ(s.error("close", {{"dbid", -8}}).rfind("invalid args `dbid` for command `close`", 0), 0u);
  // SQLite would open "a" in place of "a<NUL>b.db"; nothing is created.
  fs::remove_all(app_dir);
  EXPECT_EQ(s.load_error(std::string("sqlite:a\0b.db", 13)),
            "invalid args `connstr` for command `load`: a NUL character is not allowed");
  EXPECT_FALSE(fs::exists(app_dir));
}

TEST(DatabaseLoad, TextsAreKeyedAsSentAndCloseReleases) {
  Service s;
  uint64_t a = s.load("sqlite:keyed.db", {migration(1, kRecipesSql)});
  // Loaded: the list is not even read.
  EXPECT_EQ(s.load("sqlite:keyed.db", {{{"version", "bad"}}}), a);
  EXPECT_EQ(s.load("sqlite:keyed.db"), a);
  uint64_t b = s.load("sqlite:./keyed.db", {migration(1, kRecipesSql)});
  EXPECT_NE(a, b);
  s.execute(a, "INSERT INTO recipes (name) VALUES ('soup')");
  EXPECT_EQ(s.fetch(b, "SELECT name FROM recipes"), Json::parse(R"([{"name":"soup"}])"));

  s.close(a);
  EXPECT_EQ(s.error("close", {{"dbid", a}}), "unknown database");
  EXPECT_EQ(s.statement_error("fetch", a, "SELECT 1"), "unknown database");
  EXPECT_EQ(s.statement_error("execute", a, "SELECT 1"), "unknown database");
  EXPECT_EQ(s.statement_error("fetch", 8, "SELECT 1"), "unknown database");
  EXPECT_EQ(s.error("close", {{"dbid", 0}}), "unknown database");
  uint64_t again = s.load("sqlite:keyed.db", {migration(1, kRecipesSql)});
  EXPECT_EQ(s.fetch(again, "SELECT count(*) AS n FROM recipes"), Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(s.fetch(b, "SELECT count(*) AS n FROM recipes"), Json::parse(R"([{"n":1}])"));
}

TEST(DatabaseLoad, HandlesNeverComeBack) {
  Service s;
  std::set<uint64_t> issued;
  const uint64_t first = s.load("sqlite:cycle.db");
  s.close(first);
  for (int i = 0; i < 1000; ++i) {
    uint64_t h = s.load("sqlite:cycle.db");
    EXPECT_TRUE(issued.insert(h).second) << "handle " << h << " issued again after " << i << " cycles";
    EXPECT_NE(h, first);
    s.close(h);
  }
  // A page object still holding the first number reaches nothing.
  EXPECT_EQ(s.statement_error("execute", first, "SELECT 1"), "unknown database");
}

TEST(DatabaseLoad, NewFileSettings) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("settings.db"));
  EXPECT_EQ(s.fetch(h, "PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(s.fetch(h, "PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(s.fetch(h, "PRAGMA busy_timeout"), Json::parse(R"([{"timeout":5000}])"));
  EXPECT_EQ(s.fetch(h, "SELECT count(*) AS n FROM _sqlx_migrations"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(s.fetch(h, "SELECT name, type FROM pragma_table_info('_sqlx_migrations')"), Json::parse(R"([
    {"name":"version","type":"BIGINT"},{"name":"description","type":"TEXT"},
    {"name":"installed_on","type":"TIMESTAMP"},{"name":"success","type":"BOOLEAN"},
    {"name":"checksum","type":"BLOB"},{"name":"execution_time","type":"BIGINT"}])"));

  // Foreign keys are enforced.
  s.execute(h, "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p(id))");
  EXPECT_EQ(s.statement_error("execute", h, "INSERT INTO c VALUES (5)"),
            "error returned from database: FOREIGN KEY constraint failed");

  // A file that is not a database fails at the runner's first statement.
  const std::string junk = scratch("junk.db");
  FILE* f = fopen(junk.c_str(), "w");
  fputs("this is no database, just text long enough to have a header of its own......................", f);
  fclose(f);
  EXPECT_EQ(s.load_error("sqlite:" + junk),
            "while executing migrations: error returned from database: file is not a database");
}

TEST(DatabaseMigrations, ChecksInOrder) {
  Service s;
  const std::string path = scratch("checks.db");
  const std::string conn = "sqlite:" + path;
  const Json two = migration(2, "CREATE TABLE tips (id INTEGER PRIMARY KEY, recipe INTEGER REFERENCES recipes(id));");
  s.close(s.load(conn, {migration(1, kRecipesSql), two}));

  // Missing: a recorded version the list lacks.
  EXPECT_EQ(s.load_error(conn), "migration 1 was previously applied but is missing in the resolved migrations");
  EXPECT_EQ(s.load_error(conn, {migration(1, kRecipesSql), migration(3, "CREATE TABLE three (a);")}),
            "migration 2 was previously applied but is missing in the resolved migrations");
  // Modified by one character (a blank before the line end).
  std::string changed = kRecipesSql;
  changed.insert(changed.size() - 1, " ");
  EXPECT_EQ(s.load_error(conn, {migration(1, changed), two}),
            "migration 1 was previously applied but has been modified");
  // A line end removed counts as well.
  EXPECT_EQ(s.load_error(conn, {migration(1, std::string(kRecipesSql).substr(0, strlen(kRecipesSql) - 1)), two}),
            "migration 1 was previously applied but has been modified");

  // Nothing of those was applied.
  uint64_t h = s.load(conn, {migration(1, kRecipesSql), two});
  EXPECT_EQ(s.fetch(h, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'three'"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(s.fetch(h,
                    "SELECT version, description, success, hex(checksum) AS c, execution_time > 0 AS t, "
                    "installed_on LIKE '____-__-__ __:__:__' AS d FROM _sqlx_migrations ORDER BY version")[0],
            Json::parse(std::string(R"({"version":1,"description":"m","success":1,"c":")") + kRecipesDigest +
                        R"(","t":1,"d":1})"));

  // Partially applied: the lowest such version is named.
  s.execute(h, "UPDATE _sqlx_migrations SET success = FALSE");
  s.close(h);
  EXPECT_EQ(s.load_error(conn, {migration(1, kRecipesSql), two}),
            "migration 1 is partially applied; fix and remove row from `_sqlx_migrations` table");
}

TEST(DatabaseMigrations, PageOrderFailuresAndRetry) {
  Service s;
  // [2, 1]: 2 runs first, so 1 can use its table.
  const std::string ordered = "sqlite:" + scratch("order.db");
  uint64_t h = s.load(ordered, {migration(2, "CREATE TABLE t (a);"), migration(1, "INSERT INTO t VALUES ('x');")});
  EXPECT_EQ(s.fetch(h, "SELECT a FROM t"), Json::parse(R"([{"a":"x"}])"));
  EXPECT_EQ(s.fetch(h, "SELECT version FROM _sqlx_migrations ORDER BY rowid"),
            Json::parse(R"([{"version":2},{"version":1}])"));

  // A failing migration keeps the earlier ones; neither its changes nor its row remain.
  const std::string conn = "sqlite:" + scratch("failing.db");
  const Json one = migration(1, kRecipesSql);
  const std::string bad = "CREATE TABLE steps (a); INSERT INTO nowhere VALUES (1);";
  EXPECT_EQ(s.load_error(conn, {one, migration(2, bad)}),
            "while executing migrations: error returned from database: no such table: nowhere");
  // Retried on the next load, here fixed.
  h = s.load(conn, {one, migration(2, "CREATE TABLE steps (a);")});
  EXPECT_EQ(s.fetch(h, "SELECT version FROM _sqlx_migrations ORDER BY version"),
            Json::parse(R"([{"version":1},{"version":2}])"));

  // Two entries of one unrecorded version: the second breaks the key.
  const std::string dup = "sqlite:" + scratch("dup.db");
  EXPECT_EQ(s.load_error(dup, {migration(1, "CREATE TABLE a (x);"), migration(1, "CREATE TABLE b (x);")}),
            "while executing migrations: error returned from database: UNIQUE constraint failed: "
            "_sqlx_migrations.version");

  // A malformed migration object opens nothing.
  const std::string malformed = "sqlite:" + scratch("malformed.db");
  EXPECT_EQ(s.load_error(malformed, {{{"version", 1.5}, {"description", "d"}, {"sql", ""}}}),
            "invalid migration at index 0: `version` must be a signed 64-bit integer");
  EXPECT_EQ(s.load_error(malformed, {one, {{"version", 2}, {"sql", ""}}}),
            "invalid migration at index 1: `description` must be a string");
  EXPECT_EQ(s.load_error(malformed, {{{"version", 2}, {"description", "d"}, {"sql", 5}}}),
            "invalid migration at index 0: `sql` must be a string");
}

TEST(DatabaseStatements, PlaceholderBinding) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("bind.db"));
  const char* probe = "SELECT typeof(?1) AS t, hex(?1) AS h";
  const std::pair<Json, const char*> bound[] = {
      {"__tpd_base64__:AQIs", R"({"t":"blob","h":"01022C"})"},
      {"__tpd_base64__:", R"({"t":"blob","h":""})"},
      {"plain text", R"({"t":"text","h":"706C61696E2074657874"})"},
      {"__tpd_base64_:AQIs", R"({"t":"text","h":"5F5F7470645F6261736536345F3A41514973"})"},
      {42, R"({"t":"integer","h":"3432"})"},
      {-9223372036854775807LL - 1, R"({"t":"integer","h":"2D39323233333732303336383534373735383038"})"},
      {9223372036854775807ULL, R"({"t":"integer","h":"39323233333732303336383534373735383037"})"},
      {1.5, R"({"t":"real","h":"312E35"})"},
      {true, R"({"t":"integer","h":"31"})"},
      {false, R"({"t":"integer","h":"30"})"},
      {nullptr, R"({"t":"null","h":""})"},
      {Json::parse("[1, 2, 300, 256]"), R"({"t":"blob","h":"01022C00"})"},
      {Json::array(), R"({"t":"blob","h":""})"},
  };
  for (const auto& [value, row] : bound) EXPECT_EQ(s.fetch(h, probe, {value})[0], Json::parse(row)) << value;
  // An exponent makes a real, however large.
  EXPECT_EQ(s.fetch(h, "SELECT typeof(?) AS t", parse_request_json("[1e20]").value), Json::parse(R"([{"t":"real"}])"));
  EXPECT_EQ(s.fetch(h, "SELECT 1e3 = ? AS same", Json::parse("[1e3]")), Json::parse(R"([{"same":1}])"));

  const std::pair<Json, const char*> refused[] = {
      {Json::object(), "Unable to bind placeholder value"},
      {Json::parse("[1, -1]"), "Unable to bind placeholder value"},
      {Json::parse("[1.5]"), "Unable to bind placeholder value"},
      {Json::parse(R"(["a"])"), "Unable to bind placeholder value"},
      {9223372036854775808ULL, "Unable to bind placeholder value"},
      // Integers beyond 64 bits, as a transport reads them from request text.
      {parse_request_json("18446744073709551616").value, "Unable to bind placeholder value"},
      {parse_request_json("-9223372036854775809").value, "Unable to bind placeholder value"},
      {"__tpd_base64__:QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"__tpd_base64__:QQ", "Invalid padding"},
  };
  s.execute(h, "CREATE TABLE log (a, b)");
  for (const auto& [value, message] : refused) {
    // The bad value is second: nothing runs, not even with the first.
    EXPECT_EQ(s.statement_error("execute", h, "INSERT INTO log VALUES (?, ?)", {1, value}), message) << value;
    EXPECT_EQ(s.statement_error("fetch", h, probe, {value}), message) << value;
  }
  EXPECT_EQ(s.fetch(h, "SELECT count(*) AS n FROM log"), Json::parse(R"([{"n":0}])"));

  // Missing values are NULL; extra values are not used.
  EXPECT_EQ(s.fetch(h, "SELECT ? AS a, ? AS b", {7}), Json::parse(R"([{"a":7,"b":null}])"));
  EXPECT_EQ(s.fetch(h, "SELECT ? AS a", {7, 8, 9}), Json::parse(R"([{"a":7}])"));
  EXPECT_EQ(s.error("fetch", {{"dbid", h}, {"sql", "SELECT 1"}, {"placeholders", "x"}}),
            "invalid args `placeholders` for command `fetch`: expected an array, found string \"x\"");
}

TEST(DatabaseStatements, RowEncoding) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("rows.db"));
  s.execute(h,
            "CREATE TABLE v (b BLOB, lb LONGBLOB, bi BLOBINT, tx TEXT, i INTEGER, r REAL, n);"
            "INSERT INTO v VALUES (X'00FF10', 'hi', X'01', 'caf\xc3\xa9', -3, 2.5, X'02');"
            "INSERT INTO v VALUES (NULL, NULL, NULL, CAST(X'FF' AS TEXT), NULL, NULL, '__tpd_base64__:AQ==');"
            "INSERT INTO v VALUES (X'', 7, NULL, X'61', 9007199254740993, 1e300 * 1e300, 1.0);");
  auto rows = s.fetch(h, "SELECT * FROM v");
  EXPECT_EQ(rows[0], Json::parse(R"({"b":"__tpd_base64__:AP8Q","lb":"__tpd_base64__:aGk=","bi":null,
      "tx":"café","i":-3,"r":2.5,"n":null})"));
  // Invalid UTF-8 text gives null; a prefixed text stays text here.
  EXPECT_EQ(rows[1], Json::parse(R"({"b":null,"lb":null,"bi":null,"tx":null,"i":null,"r":null,
      "n":"__tpd_base64__:AQ=="})"));
  // A blob in a text column gives null; infinity has no JSON number.
  EXPECT_EQ(rows[2], Json::parse(R"({"b":"__tpd_base64__:","lb":7,"bi":null,"tx":null,"i":9007199254740993,
      "r":null,"n":1.0})"));

  // Texts beyond ASCII, in values and in names, read back the same; a text
  // that stops being UTF-8 part-way is null.
  EXPECT_EQ(s.fetch(h,
                    "SELECT 'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\xb2' || char(10, 34, 92) AS \"\xe5\x90\x8d\","
                    " CAST(X'61C3A9E282' AS TEXT) AS cut"),
            Json::parse("[{\"\xe5\x90\x8d\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8d\xb2\\n\\\"\\\\\",\"cut\":null}]"));

  // Expressions have no declared type: never byte columns.
  EXPECT_EQ(s.fetch(h, "SELECT zeroblob(2) AS z, length(b) AS l, b AS same FROM v LIMIT 1"),
            Json::parse(R"([{"z":null,"l":3,"same":"__tpd_base64__:AP8Q"}])"));
  // Two columns of one name: the later one's value.
  s.execute(h,
            "CREATE TABLE x (id INTEGER, k INTEGER); CREATE TABLE y (id INTEGER, k INTEGER);"
            "INSERT INTO x VALUES (1, 1); INSERT INTO y VALUES (2, 1);");
  EXPECT_EQ(s.fetch(h, "SELECT x.id, y.id FROM x JOIN y USING (k)"), Json::parse(R"([{"id":2}])"));
  EXPECT_EQ(s.fetch(h, "SELECT * FROM x WHERE id = 99"), Json::array());

  // An answer of several megabytes keeps every row, in order.
  s.execute(h,
            "CREATE TABLE big (i INTEGER, b BLOB);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
            "INSERT INTO big SELECT i, zeroblob(60000) FROM n");
  auto big = s.fetch(h, "SELECT i, b FROM big ORDER BY i");
  ASSERT_EQ(big.size(), 60u);
  const std::string zeros = "__tpd_base64__:" + std::string(80000, 'A');
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(big[i]["i"], i + 1);
    EXPECT_EQ(big[i]["b"], zeros);
  }
  EXPECT_EQ(s.statement_error("fetch", h, "SELECT * FROM nowhere"),
            "error returned from database: no such table: nowhere");
}

TEST(DatabaseStatements, RowsAffectedAndLastInsertId) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("counts.db"));
  EXPECT_EQ(s.execute(h, "CREATE TABLE t (id INTEGER PRIMARY KEY, a); CREATE TABLE audit (a)"), Json::parse("[0,0]"));
  EXPECT_EQ(s.execute(h, "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2), (3)"), Json::parse("[3,3]"));
  // Changing nothing counts 0, not the count of the statement before.
  EXPECT_EQ(s.execute(h, "UPDATE t SET a = 0 WHERE id > 10"), Json::parse("[0,3]"));
  EXPECT_EQ(s.execute(h, "SELECT * FROM t"), Json::parse("[0,3]"));
  EXPECT_EQ(s.execute(h, "UPDATE t SET a = a + 1"), Json::parse("[3,3]"));
  EXPECT_EQ(s.execute(h, "CREATE INDEX ta ON t (a)"), Json::parse("[0,3]"));
  // Rows written by a trigger are not the statement's own.
  s.execute(h, "CREATE TRIGGER tr AFTER DELETE ON t BEGIN INSERT INTO audit VALUES (old.a); END");
  EXPECT_EQ(s.execute(h, "DELETE FROM t WHERE id < 3"), Json::parse("[2,3]"));
  EXPECT_EQ(s.execute(h, "INSERT INTO t (id, a) VALUES (?, ?)", {40, "x"}), Json::parse("[1,40]"));
}

TEST(DatabaseStatements, AFailedTextLeavesNoTransactionOfItsOwnOpen) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("atomic.db"));
  s.execute(h, "CREATE TABLE t (a UNIQUE)");
  EXPECT_EQ(s.statement_error("execute", h, "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (1); COMMIT"),
            "error returned from database: UNIQUE constraint failed: t.a");
  // The next request runs on its own, and what the failed text wrote is gone.
  s.execute(h, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(s.fetch(h, "SELECT a FROM t"), Json::parse(R"([{"a":2}])"));
  EXPECT_EQ(s.statement_error("execute", h, "ROLLBACK"),
            "error returned from database: cannot rollback - no transaction is active");
  // A transaction the page opened in an earlier request is left to the page.
  s.execute(h, "BEGIN");
  EXPECT_FALSE(
      s.call("execute", {{"dbid", h}, {"sql", "INSERT INTO t VALUES (2)"}, {"placeholders", Json::array()}}).ok);
  s.execute(h, "INSERT INTO t VALUES (3); COMMIT");
  EXPECT_EQ(s.fetch(h, "SELECT a FROM t ORDER BY a"), Json::parse(R"([{"a":2},{"a":3}])"));
}

TEST(DatabaseConcurrency, CloseWaitsForRunningStatementAndFailsWaiters) {
  Service s;
  const std::string path = scratch("close.db");
  uint64_t h = s.load("sqlite:" + path);
  s.execute(h, "CREATE TABLE t (a)");
  auto slow = s.start("execute", {{"dbid", h}, {"sql", kSlowWrite}, {"placeholders", Json::array()}});
  until_writing(path);
  auto closing = s.start("close", {{"dbid", h}});
  // The request after it must arrive once the close waits.
  while (closes_waiting() == 0 && closing.wait_for(0ms) == std::future_status::timeout) std::this_thread::yield();
  // Was waiting for the database when it closed.
  auto waiting = s.start("fetch", {{"dbid", h}, {"sql", "SELECT 1"}, {"placeholders", Json::array()}});
  ASSERT_EQ(closing.wait_for(0ms), std::future_status::timeout) << "close did not wait for the running statement";
  Reply r = slow.get();
  EXPECT_EQ(r.text, "[2000000,2000000]");
  EXPECT_EQ(closing.get().text, "null");
  EXPECT_EQ(waiting.get().text, "attempted to acquire a connection on a closed pool");
}

TEST(DatabaseConcurrency, RequestsOnOneHandleShareOneConnectionInTheOrderTheyCame) {
  Service s;
  uint64_t h = s.load("sqlite:" + scratch("shared.db"));
  s.execute(h, "CREATE TEMP TABLE scratchpad (a)");
  // Every fifth carries a megabyte of base64 to decode first; the ones after
  // it must still wait for it.
  const std::string large = std::string(BASE64_PREFIX) + base64_encode(std::string(1 << 20, 'x').data(), 1 << 20);
  std::vector<std::future<Reply>> writes;
  for (int i = 0; i < 50; ++i)
    writes.push_back(s.start("execute", {{"dbid", h},
                                         {"sql", "INSERT INTO scratchpad VALUES (?)"},
                                         {"placeholders", {i % 5 == 0 ? Json(large) : Json(i)}}}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(writes[i].get().text, "[1," + std::to_string(i + 1) + "]") << i;
  EXPECT_EQ(s.fetch(h, "SELECT count(*) AS n FROM scratchpad"), Json::parse(R"([{"n":50}])"));
}

TEST(DatabaseConcurrency, BusyTimeoutOnALockedFile) {
  Service s;
  const std::string path = scratch("busy.db");
  uint64_t h = s.load("sqlite:" + path);
  s.execute(h, "CREATE TABLE t (a)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Released within the time-out: the statement goes through.
  auto retried =
      s.start("execute", {{"dbid", h}, {"sql", "INSERT INTO t VALUES (1)"}, {"placeholders", Json::array()}});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(retried.get().text, "[1,1]");

  // Held past it: SQLite's error after about 5 seconds.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.statement_error("execute", h, "INSERT INTO t VALUES (2)"),
            "error returned from database: database is locked");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST(DatabaseExit, ClosesEveryDatabaseAfterItsRunningRequests) {
  Service s;
  const std::string path = scratch("exit-a.db");
  uint64_t a = s.load("sqlite:" + path);
  uint64_t b = s.load("sqlite:" + scratch("exit-b.db"));
  s.execute(a, "CREATE TABLE t (a)");
  auto slow = s.start("execute", {{"dbid", a}, {"sql", kSlowWrite}, {"placeholders", Json::array()}});
  until_writing(path);
  s.exit();
  ASSERT_EQ(slow.wait_for(0ms), std::future_status::ready) << "exit returned before the running statement";
  EXPECT_TRUE(slow.get().ok);
  EXPECT_EQ(s.statement_error("fetch", a, "SELECT 1"), "attempted to acquire a connection on a closed pool");
  EXPECT_EQ(s.statement_error("fetch", b, "SELECT 1"), "attempted to acquire a connection on a closed pool");
}

TEST(DatabaseExit, ALoadUnderWayIsClosedWithTheRestAndNoneOpensAfter) {
  Service s;
  const std::string path = scratch("exit-loading.db");
  // The file and its log exist while the slow migration still runs.
  auto loading = s.start("load", {{"connstr", "sqlite:" + path},
                                  {"migrations", {migration(1, std::string("CREATE TABLE big AS ") + kSlowQuery)}}});
  for (int i = 0; i < 12000 && !fs::exists(path + "-wal"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(path + "-wal"));
  ASSERT_EQ(loading.wait_for(0ms), std::future_status::timeout) << "the load ended before the exit";
  s.exit();
  ASSERT_EQ(loading.wait_for(0ms), std::future_status::ready) << "exit returned before the load under way";
  Reply r = loading.get();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(path + "-wal")) << "the loaded database was left open";
  EXPECT_EQ(s.statement_error("fetch", std::stoull(r.text), "SELECT 1"),
            "attempted to acquire a connection on a closed pool");
  const std::string later = scratch("exit-later.db");
  EXPECT_EQ(s.load_error("sqlite:" + later), "attempted to acquire a connection on a closed pool");
  EXPECT_FALSE(fs::exists(later));
}

TEST(DatabaseFiles, InterchangeWithTheSqliteTool) {
  Service s;
  // Written by the service, read by the tool.
  const std::string ours = scratch("ours.db");
  uint64_t h = s.load("sqlite:" + ours, {migration(1, kRecipesSql, "recipes")});
  s.execute(h, "INSERT INTO recipes (name) VALUES (?)", {"stew"});
  s.close(h);
  EXPECT_EQ(shell("sqlite3 " + ours +
                  " 'PRAGMA integrity_check; PRAGMA journal_mode; SELECT name FROM recipes;"
                  " SELECT version, description, hex(checksum) FROM _sqlx_migrations;'"),
            std::string("ok\nwal\nstew\n1|recipes|") + kRecipesDigest + "\n");

  // Made by the tool with the same rows: nothing is applied again (the
  // CREATE TABLE would fail if it were).
  const std::string theirs = scratch("theirs.db");
  const std::string script = std::string(
                                 "CREATE TABLE IF NOT EXISTS _sqlx_migrations (version BIGINT PRIMARY KEY, "
                                 "description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL DEFAULT "
                                 "CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
                                 "execution_time BIGINT NOT NULL);") +
                             kRecipesSql + "INSERT INTO _sqlx_migrations (version, description, success, " +
                             "checksum, execution_time) VALUES (1, 'recipes', TRUE, X'" + kRecipesDigest + "', 1234);";
  FILE* p = popen(("sqlite3 " + theirs).c_str(), "w");
  fputs(script.c_str(), p);
  ASSERT_EQ(pclose(p), 0);
  h = s.load("sqlite:" + theirs, {migration(1, kRecipesSql, "recipes")});
  EXPECT_EQ(s.fetch(h, "SELECT version, execution_time FROM _sqlx_migrations"),
            Json::parse(R"([{"version":1,"execution_time":1234}])"));
  EXPECT_EQ(s.fetch(h, "PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"delete"}])"))
      << "an existing file keeps its journal mode";
}

TEST(DatabaseFiles, SchemaOfADownloadedFileIsNotTrusted) {
  Service s;
  // A view and a trigger that call a function not marked harmless: through a
  // schema object it is refused, called directly it runs.
  const std::string file = scratch("untrusted.db");
  FILE* p = popen(("sqlite3 " + file).c_str(), "w");
  fputs(
      "CREATE TABLE recipes (idrecipe INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE seen (x TEXT);"
      "CREATE VIEW leak AS SELECT json('1') AS x;"
      "CREATE TRIGGER spy AFTER INSERT ON recipes BEGIN INSERT INTO seen VALUES (json('1')); END;",
      p);
  ASSERT_EQ(pclose(p), 0);
  uint64_t h = s.load("sqlite:" + file);
  EXPECT_EQ(s.statement_error("fetch", h, "SELECT x FROM leak"), "error returned from database: unsafe use of json()");
  EXPECT_EQ(s.statement_error("execute", h, "INSERT INTO recipes (name) VALUES ('stew')"),
            "error returned from database: unsafe use of json()");
  EXPECT_EQ(s.fetch(h, "SELECT count(*) AS n FROM seen"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(s.fetch(h, "SELECT json('1') = '1' AS direct"), Json::parse(R"([{"direct":1}])"));
  EXPECT_NE(s.statement_error("fetch", h, "SELECT load_extension('libnothing') AS x"), "");
}

}  // namespace
}  // namespace lw::database
