// One SQLite connection with its cache of prepared statements, the binding of
// page values and the encoding of result rows as JSON text. A connection is
// used by one request at a time (ConnectionSlot); its calls block, which is
// expected on the runtime's workers.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lw/json.hpp"
#include "lw/result.hpp"

namespace lw::database {

inline constexpr const char* kUnableToBind = "Unable to bind placeholder value";

// "error returned from database: " and SQLite's message for the connection's
// last failure.
Error sqlite_error(sqlite3* db);

// One placeholder value, ready to bind. Texts point into the request's
// arguments, which outlive the statement.
struct BoundValue {
  enum class Kind { Null, Integer, Real, Text, Bytes };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text{};
  std::vector<uint8_t> bytes{};
};

// Reads the placeholders array by the byte convention; fails with
// kUnableToBind or the base64 decoder's message.
Result<std::vector<BoundValue>> read_placeholders(const Json& placeholders);

// Whether a declared column type makes a byte column.
bool is_byte_column(const char* decltype_text);

struct ExecOutcome {
  uint64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

class Connection {
 public:
  static constexpr size_t kStatementCacheSize = 100;

  // Opens an existing file with the service's settings: foreign keys on and
  // a 5-second busy time-out.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  // Creates a new database file in write-ahead-log mode.
  static Result<void> create_file(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }

  // Runs every statement of the text, binding the values in order across
  // the statements' parameters. Past the deadline the running statement is
  // interrupted and its transaction rolled back.
  Result<ExecOutcome> execute(std::string_view sql, const std::vector<BoundValue>& values,
                              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The same, answering every result row as a JSON array of objects.
  Result<std::string> fetch_json(std::string_view sql, const std::vector<BoundValue>& values,
                                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Runs a script without parameters and without caching its statements
  // (migrations run once).
  Result<void> exec_script(std::string_view sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    size_t consumed = 0;  // bytes of the text the statement took
  };
  struct CacheEntry {
    std::string key;
    Prepared prepared;
  };

  Result<Prepared> prepare(std::string_view sql, bool cached);
  // Calls fn(stmt) for every statement of the text, binding values.
  template <class Fn>
  Result<void> each_statement(std::string_view sql, const std::vector<BoundValue>* values, bool cached, Fn&& fn);

  sqlite3* db_;
  // Most recently used first; keyed by the text from the statement on.
  std::list<CacheEntry> lru_;
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> index_;
};

}  // namespace lw::database
