#include "connection.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "lw/bytes.hpp"
#include "lw/envelope.hpp"
#include "lw/json_text.hpp"
#include "prefix_groups.hpp"

namespace lw::database {

Error sqlite_error(sqlite3* db) {
  return Error{std::string("error returned from database: ") + (db ? sqlite3_errmsg(db) : "out of memory")};
}

namespace {

constexpr int kDeadlineSteps = 100;

// While it lives, the connection's statement is interrupted once the deadline
// has passed (checked every few virtual-machine steps); SQLite then rolls back
// the transaction the statement was in.
class Interruption {
 public:
  Interruption(sqlite3* db, const std::optional<std::chrono::steady_clock::time_point>& deadline)
      : db_(deadline ? db : nullptr), deadline_(deadline.value_or(std::chrono::steady_clock::time_point{})) {
    if (db_) sqlite3_progress_handler(db_, kDeadlineSteps, &passed, &deadline_);
  }
  ~Interruption() {
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

 private:
  static int passed(void* at) {
    return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(at) ? 1 : 0;
  }
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

Result<BoundValue> read_value(const Json& v) {
  using Kind = BoundValue::Kind;
  auto integer = [](int64_t i) { return BoundValue{.kind = Kind::Integer, .integer = i}; };
  auto bytes = [](std::vector<uint8_t> b) { return BoundValue{.kind = Kind::Bytes, .bytes = std::move(b)}; };
  switch (v.type()) {
    case Json::value_t::null: return BoundValue{};
    case Json::value_t::boolean: return integer(v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer: return integer(v.get<int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Error{kUnableToBind};
      return integer(static_cast<int64_t>(u));
    }
    case Json::value_t::number_float: return BoundValue{.kind = Kind::Real, .real = v.get<double>()};
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (has_base64_prefix(s)) {
        auto decoded = base64_decode(std::string_view(s).substr(BASE64_PREFIX.size()));
        if (!decoded) return std::move(decoded).error();
        return bytes(std::move(*decoded));
      }
      return BoundValue{.kind = Kind::Text, .text = s};
    }
    case Json::value_t::array: {
      auto numbers = bytes_from_numbers(v);
      if (!numbers) return Error{kUnableToBind};
      return bytes(std::move(*numbers));
    }
    default: return Error{kUnableToBind};
  }
}

int bind_value(sqlite3_stmt* stmt, int index, const BoundValue& v) {
  switch (v.kind) {
    case BoundValue::Kind::Null: return sqlite3_bind_null(stmt, index);
    case BoundValue::Kind::Integer: return sqlite3_bind_int64(stmt, index, v.integer);
    case BoundValue::Kind::Real: return sqlite3_bind_double(stmt, index, v.real);
    case BoundValue::Kind::Text:
      return sqlite3_bind_text64(stmt, index, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
    case BoundValue::Kind::Bytes:
      // Zero bytes are an empty blob, not NULL.
      if (v.bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

// One output member of a row: the later of two columns of one name wins.
struct OutColumn {
  int index;
  bool bytes;
  std::string key;  // ,"name": (the first member opens the object instead)
};

std::vector<OutColumn> row_layout(sqlite3_stmt* stmt) {
  const int n = sqlite3_column_count(stmt);
  std::vector<OutColumn> cols;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    std::string nm = name ? name : "";
    auto it = std::find(names.begin(), names.end(), nm);
    if (it != names.end()) {
      cols[it - names.begin()].index = i;
      cols[it - names.begin()].bytes = is_byte_column(sqlite3_column_decltype(stmt, i));
      continue;
    }
    names.push_back(nm);
    std::string key = cols.empty() ? "{" : ",";
    if (!append_ascii_json_string(key, nm)) key.append("\"?\"");
    key.push_back(':');
    cols.push_back(OutColumn{i, is_byte_column(sqlite3_column_decltype(stmt, i)), std::move(key)});
  }
  return cols;
}

void append_row(std::string& out, sqlite3_stmt* stmt, const std::vector<OutColumn>& cols) {
  if (cols.empty()) {
    out.append("{}");
    return;
  }
  for (const auto& c : cols) {
    out.append(c.key);
    const int type = sqlite3_column_type(stmt, c.index);
    switch (type) {
      case SQLITE_NULL: out.append("null"); break;
      case SQLITE_INTEGER: append_json_int(out, sqlite3_column_int64(stmt, c.index)); break;
      case SQLITE_FLOAT: append_json_double(out, sqlite3_column_double(stmt, c.index)); break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        // Read the pointer before the size, as SQLite asks.
        const void* data = sqlite3_column_blob(stmt, c.index);
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, c.index));
        if (c.bytes) {
          append_bytes_json(out, data, size);
        } else if (type == SQLITE_BLOB) {
          out.append("null");
        } else {
          // In ASCII, as the window's reply carries it best; a text that is
          // not UTF-8 is null.
          if (!append_ascii_json_string(out, std::string_view(static_cast<const char*>(data), size)))
            out.append("null");
        }
        break;
      }
    }
  }
  out.push_back('}');
}

}  // namespace

Result<std::vector<BoundValue>> read_placeholders(const Json& placeholders) {
  std::vector<BoundValue> out;
  out.reserve(placeholders.size());
  for (const auto& v : placeholders) {
    auto b = read_value(v);
    if (!b) return std::move(b).error();
    out.push_back(std::move(*b));
  }
  return out;
}

bool is_byte_column(const char* decltype_text) {
  if (decltype_text == nullptr) return false;
  std::string t(decltype_text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&t](const char* w) { return t.find(w) != std::string::npos; };
  return has("blob") && !has("int") && !has("char") && !has("clob") && !has("text");
}

Result<void> Connection::create_file(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  Result<void> result;
  if (rc != SQLITE_OK) result = sqlite_error(db);
  sqlite3_close_v2(db);
  return result;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  // One request at a time uses a connection, so SQLite's own mutex is not needed.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The same setting as the foreign_keys pragma, without reading the file yet.
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  // Recipe databases come from the network: their schema (views, triggers)
  // may call only side-effect-free functions, and nothing loads extensions.
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
  if (rc == SQLITE_OK) rc = register_prefix_groups(db);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db);
    sqlite3_close_v2(db);
    return e;
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& e : lru_) sqlite3_finalize(e.prepared.stmt);
  sqlite3_close_v2(db_);
}

Result<Connection::Prepared> Connection::prepare(std::string_view sql, bool cached) {
  if (cached) {
    auto it = index_.find(sql);
    if (it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->prepared;
    }
  }
  Prepared p;
  const char* tail = nullptr;
  const unsigned flags = cached ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &p.stmt, &tail) != SQLITE_OK)
    return sqlite_error(db_);
  p.consumed = tail ? static_cast<size_t>(tail - sql.data()) : sql.size();
  // Blank text and comments make no statement; there is nothing to keep.
  if (cached && p.stmt != nullptr) {
    if (lru_.size() >= kStatementCacheSize) {
      sqlite3_finalize(lru_.back().prepared.stmt);
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
    lru_.push_front(CacheEntry{std::string(sql), p});
    index_.emplace(lru_.front().key, lru_.begin());
  }
  return p;
}

template <class Fn>
Result<void> Connection::each_statement(std::string_view sql, const std::vector<BoundValue>* values, bool cached,
                                        Fn&& fn) {
  size_t pos = 0;
  size_t next_value = 0;
  while (pos < sql.size()) {
    auto p = prepare(sql.substr(pos), cached);
    if (!p) return std::move(p).error();
    if (p->consumed == 0) break;
    pos += p->consumed;
    sqlite3_stmt* stmt = p->stmt;
    if (stmt == nullptr) continue;
    Result<void> r;
    if (values) {
      const int params = sqlite3_bind_parameter_count(stmt);
      for (int k = 1; k <= params && next_value < values->size(); ++k) {
        if (bind_value(stmt, k, (*values)[next_value++]) != SQLITE_OK) {
          r = sqlite_error(db_);
          break;
        }
      }
    }
    if (r) r = fn(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!cached) sqlite3_finalize(stmt);
    if (!r) return r;
  }
  return {};
}

Result<ExecOutcome> Connection::execute(std::string_view sql, const std::vector<BoundValue>& values,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  ExecOutcome out;
  const bool was_autocommit = sqlite3_get_autocommit(db_) != 0;
  // The interruption ends with the text, before any rollback below.
  std::optional<Interruption> interruption(std::in_place, db_, deadline);
  auto r = each_statement(sql, &values, true, [&](sqlite3_stmt* stmt) -> Result<void> {
    const auto before = sqlite3_total_changes64(db_);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return sqlite_error(db_);
    // sqlite3_changes keeps the count of the last statement that changed
    // rows; a statement that changed nothing must add 0, not that count.
    if (sqlite3_total_changes64(db_) != before) out.rows_affected += static_cast<uint64_t>(sqlite3_changes64(db_));
    return {};
  });
  interruption.reset();
  if (!r) {
    // A text that opened a transaction and then failed must not leave it open:
    // the next request on this connection would join it and could be rolled
    // back with it.
    if (was_autocommit && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::move(r).error();
  }
  out.last_insert_id = sqlite3_last_insert_rowid(db_);
  return out;
}

Result<std::string> Connection::fetch_json(std::string_view sql, const std::vector<BoundValue>& values,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Rows are written into blocks and joined once at the end: growing one
  // string by doubling copies the answer over and over and, for answers of
  // tens of megabytes, touches fresh memory at every step.
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::string> blocks;
  std::string out = "[";
  out.reserve(kBlock * 2);
  bool first = true;
  const Interruption interruption(db_, deadline);
  auto r = each_statement(sql, &values, true, [&](sqlite3_stmt* stmt) -> Result<void> {
    std::vector<OutColumn> cols;
    bool have_layout = false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!have_layout) {
        cols = row_layout(stmt);
        have_layout = true;
      }
      if (!first) out.push_back(',');
      first = false;
      append_row(out, stmt, cols);
      if (out.size() >= kBlock) {
        blocks.push_back(std::move(out));
        out = std::string();
        out.reserve(kBlock * 2);
      }
    }
    if (rc != SQLITE_DONE) return sqlite_error(db_);
    return {};
  });
  if (!r) return std::move(r).error();
  out.push_back(']');
  if (blocks.empty()) return out;
  size_t total = out.size();
  for (const auto& b : blocks) total += b.size();
  std::string joined;
  joined.reserve(total + kEnvelopeRoom);
  for (auto& b : blocks) {
    joined.append(b);
    std::string().swap(b);
  }
  joined.append(out);
  return joined;
}

Result<void> Connection::exec_script(std::string_view sql) {
  return each_statement(sql, nullptr, false, [&](sqlite3_stmt* stmt) -> Result<void> {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return sqlite_error(db_);
    return {};
  });
}

}  // namespace lw::database
