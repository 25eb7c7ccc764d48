/*
 * Brings a database up to an ordered list of migrations and records each applied one in a
 * _sqlx_migrations table with its SHA-384 checksum. run_migrations creates the table and stops if
 * any row is marked unsuccessful. It then checks that every recorded version is still listed and
 * unchanged, and applies the unrecorded ones in list order through apply. apply puts a migration's
 * script and its record row in one transaction, then stores the elapsed time with a separate
 * statement after the commit.
 */
#include "migrate.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <set>

namespace lw::database {

namespace {

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);)";

Error runner_error(const Error& e) { return Error{"while executing migrations: " + e.message}; }

// A statement of the runner's own, prepared for one use.
class OneShot {
 public:
  // A failed prepare leaves stmt_ null; callers check ok() and take the message from the
  // connection.
  OneShot(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~OneShot() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

Result<void> exec(Connection& conn, const char* sql) {
  auto r = conn.exec_script(sql);
  if (!r) return runner_error(r.error());
  return {};
}

// The row is inserted with execution_time -1 and updated only after COMMIT, so the measured time
// includes the commit.
Result<void> apply(Connection& conn, const MigrationCopy& m, const Sha384& checksum) {
  sqlite3* db = conn.raw();
  const auto start = std::chrono::steady_clock::now();
  if (auto r = exec(conn, "BEGIN"); !r) return r;
  auto body = [&]() -> Result<void> {
    if (auto r = conn.exec_script(m.sql); !r) return r;
    OneShot ins(db,
                "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                "VALUES (?1, ?2, TRUE, ?3, -1)");
    if (!ins.ok()) return sqlite_error(db);
    sqlite3_bind_int64(ins.get(), 1, m.version);
    // SQLITE_STATIC needs the description and checksum to outlive the step; they do, since ins is
    // finalized before the lambda returns.
    sqlite3_bind_text64(ins.get(), 2, m.description.data(), m.description.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_blob(ins.get(), 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_STATIC);
    if (ins.step() != SQLITE_DONE) return sqlite_error(db);
    return conn.exec_script("COMMIT");
  }();
  if (!body) {
    // Undo the migration's changes and its row; the earlier ones stay.
    if (!sqlite3_get_autocommit(db)) (void)conn.exec_script("ROLLBACK");
    return runner_error(body.error());
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  OneShot upd(db, "UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2");
  if (!upd.ok()) return runner_error(sqlite_error(db));
  sqlite3_bind_int64(upd.get(), 1, static_cast<int64_t>(elapsed));
  sqlite3_bind_int64(upd.get(), 2, m.version);
  // A failure here leaves the committed row with success TRUE and execution_time -1.
  if (upd.step() != SQLITE_DONE) return runner_error(sqlite_error(db));
  return {};
}

}  // namespace

Sha384 sha384(std::string_view text) {
  Sha384 out{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha384(), nullptr);
  return out;
}

Result<void> run_migrations(Connection& conn, const MigrationList& list) {
  sqlite3* db = conn.raw();
  if (auto r = exec(conn, kCreateTable); !r) return r;

  {
    // Any row with success false blocks all further work; apply itself inserts rows only with
    // success TRUE, inside the migration's transaction.
    OneShot q(db, "SELECT version FROM _sqlx_migrations WHERE success = false ORDER BY version LIMIT 1");
    if (!q.ok()) return runner_error(sqlite_error(db));
    const int rc = q.step();
    if (rc == SQLITE_ROW)
      return Error{"migration " + std::to_string(sqlite3_column_int64(q.get(), 0)) +
                   " is partially applied; fix and remove row from `_sqlx_migrations` table"};
    if (rc != SQLITE_DONE) return runner_error(sqlite_error(db));
  }

  // Recorded before the runner starts; the checks below use only these.
  std::map<int64_t, std::vector<uint8_t>> recorded;
  {
    OneShot q(db, "SELECT version, checksum FROM _sqlx_migrations ORDER BY version");
    if (!q.ok()) return runner_error(sqlite_error(db));
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 1));
      const int n = sqlite3_column_bytes(q.get(), 1);
      recorded[sqlite3_column_int64(q.get(), 0)] = std::vector<uint8_t>(p, p + n);
    }
    if (rc != SQLITE_DONE) return runner_error(sqlite_error(db));
  }

  std::set<int64_t> listed;
  for (const auto& m : list) listed.insert(m.version);
  // Every recorded version must still be listed; listed versions with no row are the pending ones.
  for (const auto& [version, _] : recorded)
    if (!listed.count(version))
      return Error{"migration " + std::to_string(version) +
                   " was previously applied but is missing in the resolved migrations"};

  // The list is not sorted here, so its order is the order of application. An unrecorded version
  // lower than recorded ones is still applied.
  for (const auto& m : list) {
    const Sha384 checksum = sha384(m.sql);
    auto it = recorded.find(m.version);
    if (it != recorded.end()) {
      // The four-iterator equal also fails on a length mismatch, so a stored checksum of any other
      // length never matches the 48-byte digest.
      if (!std::equal(it->second.begin(), it->second.end(), checksum.begin(), checksum.end()))
        return Error{"migration " + std::to_string(m.version) + " was previously applied but has been modified"};
      continue;
    }
    // The first failure stops the run; migrations committed before it stay applied.
    if (auto r = apply(conn, m, checksum); !r) return r;
  }
  return {};
}

}  // namespace lw::database
