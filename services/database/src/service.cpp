#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <asio/associated_executor.hpp>
#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "connection.hpp"
#include "closing.hpp"
#include "connection_slot.hpp"
#include "lw/args.hpp"
#include "lw/async/object_pool.hpp"
#include "lw/commands.hpp"
#include "lw/database/service.hpp"
#include "lw/json_text.hpp"
#include "lw/page_path.hpp"
#include "lw/runtime.hpp"
#include "lw/utf8.hpp"
#include "migrate.hpp"
#include "paths.hpp"

namespace lw {

namespace database {
// An argument of one JSON type, read in place from the request: the
// placeholders array, or one migration object, whose members load reads.
template <Json::value_t Kind>
struct JsonRef {
  const Json* value = nullptr;
};
using JsonArrayArg = JsonRef<Json::value_t::array>;
using MigrationArg = JsonRef<Json::value_t::object>;
}  // namespace database

template <Json::value_t Kind>
struct ArgTraits<database::JsonRef<Kind>> {
  static constexpr bool optional = false;
  static std::optional<database::JsonRef<Kind>> read(const Json& v, std::string& reason) {
    if (v.type() == Kind) return database::JsonRef<Kind>{&v};
    reason = std::string(Kind == Json::value_t::array ? "expected an array" : "expected an object") + ", found " +
             describe_json(v);
    return std::nullopt;
  }
};

namespace database {
namespace {

constexpr auto kConnectionWait = std::chrono::seconds(30);
constexpr const char* kUnknownDatabase = "unknown database";

// One open database: its connection, and the lock that statements take for
// reading and close takes for writing.
struct OpenDatabase {
  explicit OpenDatabase(std::unique_ptr<Connection> conn) : slot(std::move(conn)) {}
  AsyncRwLock lock;
  ConnectionSlot slot;
};

// The requests of one database run in the order they came: each waits for
// the one before it to end, within the time it may wait for the connection.
// A turn is taken on the main thread as the request arrives, before it goes
// to the runtime, whose workers would otherwise let a later request reach
// the connection first.
class Turns {
 public:
  // Opens once, when the request that holds it ends.
  class Gate {
   public:
    void open() {
      std::lock_guard lock(mutex_);
      open_ = true;
      if (timer_) timer_->cancel();
    }
    // Whether it opened before the deadline.
    asio::awaitable<bool> wait(std::chrono::steady_clock::time_point deadline) {
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
      // The initiation captures only plain values: GCC 12 may destroy a
      // temporary of a co_await expression twice.
      asio::steady_timer* raw = timer.get();
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this, raw](auto handler) {
            // Started under the lock that open() takes, so an opening is
            // never missed: an open gate's wait ends at once. Ended by the
            // deadline or by open(), which cancels it: either way no error.
            std::lock_guard lock(mutex_);
            if (open_) raw->expires_at(std::chrono::steady_clock::time_point::min());
            timer_ = raw;
            auto ex = asio::get_associated_executor(handler);
            raw->async_wait(
                asio::bind_executor(ex, [h = std::move(handler)](const asio::error_code&) mutable { std::move(h)(); }));
          },
          asio::use_awaitable);
      std::lock_guard lock(mutex_);
      timer_ = nullptr;
      co_return open_;
    }

   private:
    std::mutex mutex_;
    bool open_ = false;
    asio::steady_timer* timer_ = nullptr;  // the wait under way, owned by it
  };

  class Turn {
   public:
    Turn() = default;
    Turn(std::shared_ptr<Gate> before, std::shared_ptr<Gate> own) : before_(std::move(before)), own_(std::move(own)) {}
    Turn(Turn&&) = default;
    Turn& operator=(Turn&& o) noexcept {
      if (this != &o) {
        end();
        before_ = std::move(o.before_);
        own_ = std::move(o.own_);
      }
      return *this;
    }
    ~Turn() { end(); }
    // Whether the request before it ended before the deadline.
    asio::awaitable<bool> come(std::chrono::steady_clock::time_point deadline) {
      if (!before_) co_return true;
      co_return co_await before_->wait(deadline);
    }

   private:
    void end() {
      if (own_) std::exchange(own_, nullptr)->open();
    }
    std::shared_ptr<Gate> before_;
    std::shared_ptr<Gate> own_;
  };

  Turn take(uint64_t dbid) {
    auto own = std::make_shared<Gate>();
    std::lock_guard lock(mutex_);
    auto before = std::exchange(last_[dbid], own);
    return Turn(std::move(before), std::move(own));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<Gate>> last_;
};

struct State {
  Turns turns;
  // Loads hold it for reading from the file's opening to its handle; the
  // exit takes it for writing, so no database opens behind its back.
  AsyncRwLock opening;
  bool exited = false;
  // Connection text as the page sent it, to its handle.
  AsyncRwLock map_lock;
  std::unordered_map<std::string, Handle> map;
  ObjectPool<OpenDatabase> table;
};

}  // namespace

// Linux paths: a rest that begins with "/" is absolute and used unchanged;
// any other rest is joined to the folder (there are no drive letters).
Result<std::string> path_mapper(const std::string& folder, const std::string& connstr) {
  const size_t colon = connstr.find(':');
  auto path = page_path(std::string_view(connstr).substr(colon + 1), folder);
  if (!path) return std::move(path).error();
  return connstr.substr(0, colon + 1) + *path;
}

namespace {

Result<MigrationList> read_migrations(const std::vector<MigrationArg>& args) {
  MigrationList list;
  list.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const Json& o = *args[i].value;
    auto bad = [i](const char* what) { return Error{"invalid migration at index " + std::to_string(i) + ": " + what}; };
    auto v = o.find("version");
    auto d = o.find("description");
    auto s = o.find("sql");
    MigrationCopy m;
    if (v == o.end() || !(v->is_number_integer() || v->is_number_unsigned()) ||
        (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
      return bad("`version` must be a signed 64-bit integer");
    if (d == o.end() || !d->is_string()) return bad("`description` must be a string");
    if (s == o.end() || !s->is_string()) return bad("`sql` must be a string");
    m.version = v->get<int64_t>();
    m.description = d->get<std::string>();
    m.sql = s->get<std::string>();
    list.push_back(std::move(m));
  }
  return list;
}

constexpr std::string_view kOpenExisting = "?mode=rw";

bool strip_suffix(std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  text.resize(text.size() - suffix.size());
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

asio::awaitable<Reply> load(std::shared_ptr<State> s, Invocation inv) {
  ArgReader r(inv);
  auto connstr = r.get<std::string>("connstr");
  auto migration_args = r.get<std::vector<MigrationArg>>("migrations");
  // SQLite would stop at a NUL and open another file.
  r.require("connstr", refuse_nul(connstr));
  if (r.failed()) co_return r.reply();

  const auto colon = connstr.find(':');
  if (colon == std::string::npos) co_return Reply::error("invalid connection string supplied");
  const std::string scheme = connstr.substr(0, colon);
  std::string target = connstr;
  if (scheme == "sqlite") {
    auto folder = inv.app().resolve_directory(BaseDirectory::AppData);
    if (!folder) co_return Reply::error("No App path was found!");
    auto mapped = path_mapper(*folder, connstr);
    if (!mapped) co_return Reply::error(mapped.error());
    target = std::move(*mapped);
    if (!valid_utf8(target)) co_return Reply::error("Problem creating fully qualified path to Database file!");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec)
      co_return Reply::error("cannot create the application data directory " + *folder +
                             " for the SQLite connection: " + ec.message());
  }

  {
    auto g = co_await s->map_lock.read();
    auto it = s->map.find(connstr);
    if (it != s->map.end()) co_return Reply::value(it->second);
  }

  // Only SQLite is served; other schemes reach here unchanged.
  if (scheme != "sqlite")
    co_return Reply::error("error with configuration: unsupported database scheme `" + scheme + "`");
  auto opening = co_await s->opening.read();
  if (s->exited) co_return Reply::error(kPoolClosed);
  std::string path = target.substr(std::string_view("sqlite:").size());
  // "?mode=rw" opens an existing file only: a registered database whose file
  // went missing must not come back as an empty one.
  const bool must_exist = strip_suffix(path, kOpenExisting);
  if (!file_exists(path)) {
    if (must_exist) co_return Reply::error("unable to open database file: " + path);
    if (auto c = Connection::create_file(path); !c) co_return Reply::error(c.error());
  }
  auto conn = Connection::open(path);
  if (!conn) co_return Reply::error(conn.error());

  auto list = read_migrations(migration_args);
  if (!list) co_return Reply::error(list.error());
  if (auto m = run_migrations(**conn, *list); !m) co_return Reply::error(m.error());

  const Handle h = co_await s->table.put(std::make_shared<OpenDatabase>(std::move(*conn)));
  {
    auto g = co_await s->map_lock.write();
    s->map[connstr] = h;
  }
  co_return Reply::value(h);
}

asio::awaitable<Reply> statement(std::shared_ptr<State> s, Invocation inv, bool fetch, Turns::Turn turn) {
  ArgReader r(inv);
  auto dbid = r.get<uint64_t>("dbid");
  auto sql = r.get<std::string>("sql");
  auto placeholders = r.get<JsonArrayArg>("placeholders");
  // Optional: how long the text may run once it has the connection, so that
  // one slow text does not hold the database from every other request.
  auto time_limit_ms = r.get<std::optional<uint32_t>>("timeLimitMs");
  if (r.failed()) co_return r.reply();

  auto db = co_await s->table.get(dbid);
  if (!db) co_return Reply::error(kUnknownDatabase);
  // Decoded before anything runs, so a bad value changes nothing.
  auto values = read_placeholders(*placeholders.value);
  if (!values) co_return Reply::error(values.error());

  // Holding the database but no lock of it: a close meanwhile fails this
  // request as one waiting for the database. The wait for the turn counts
  // towards the wait for the connection.
  const auto asked = std::chrono::steady_clock::now();
  if (!co_await turn.come(asked + kConnectionWait)) co_return Reply::error(kPoolTimedOut);
  auto reading = co_await db->lock.read();
  const auto waited = std::chrono::steady_clock::now() - asked;
  auto lease = co_await db->slot.acquire(waited < kConnectionWait ? kConnectionWait - waited
                                                                  : std::chrono::steady_clock::duration::zero());
  if (!lease) co_return Reply::error(lease.error());
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit_ms) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*time_limit_ms);
  if (fetch) {
    auto rows = (*lease)->fetch_json(sql, *values, deadline);
    if (!rows) co_return Reply::error(rows.error());
    co_return Reply::json(std::move(*rows));
  }
  auto done = (*lease)->execute(sql, *values, deadline);
  if (!done) co_return Reply::error(done.error());
  std::string out = "[";
  append_json_uint(out, done->rows_affected);
  out.push_back(',');
  append_json_int(out, done->last_insert_id);
  out.push_back(']');
  co_return Reply::json(std::move(out));
}

std::atomic<size_t> closes_waiting_now{0};

asio::awaitable<Reply> close(std::shared_ptr<State> s, Invocation inv) {
  ArgReader r(inv);
  auto dbid = r.get<uint64_t>("dbid");
  if (r.failed()) co_return r.reply();

  auto db = co_await s->table.get(dbid);
  if (!db) co_return Reply::error(kUnknownDatabase);
  // Waits for every request already running on the database.
  closes_waiting_now.fetch_add(1);
  auto writing = co_await db->lock.write();
  closes_waiting_now.fetch_sub(1);
  auto map_guard = co_await s->map_lock.write();
  // A close that raced this one has already taken the handle out.
  if (!co_await s->table.remove(dbid)) co_return Reply::error(kUnknownDatabase);
  db->slot.close();
  std::erase_if(s->map, [dbid](const auto& kv) { return kv.second == dbid; });
  map_guard.unlock();
  writing.unlock();
  co_return Reply::null();
}

asio::awaitable<void> close_all(std::shared_ptr<State> s) {
  // Waits for loads under way, whose databases are then in the table.
  auto opening = co_await s->opening.write();
  s->exited = true;
  for (auto& db : co_await s->table.all()) {
    auto writing = co_await db->lock.write();
    db->slot.close();
  }
}

using Body = asio::awaitable<Reply> (*)(std::shared_ptr<State>, Invocation);

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  const std::pair<const char*, Body> commands[] = {{"load", &load}, {"close", &close}};
  for (const auto& [name, body] : commands)
    table->task(name, [state, body = body](Invocation inv) { return body(state, std::move(inv)); });
  // Statements take their turn as they arrive; their work runs later, on the runtime.
  for (const bool fetching : {false, true})
    table->task(fetching ? "fetch" : "execute", [state, fetching](Invocation inv) {
      const Json& args = inv.args();
      auto dbid = args.is_object() ? args.find("dbid") : args.end();
      Turns::Turn turn;
      if (dbid != args.end() && dbid->is_number_unsigned()) turn = state->turns.take(dbid->get<uint64_t>());
      return statement(state, std::move(inv), fetching, std::move(turn));
    });

  return Plugin{
      .name = "database",
      .command_handler = CommandTable::handler(table),
      // The digest library readies itself on first use, in a few milliseconds:
      // done while the page loads, the first load's migration check does not wait.
      .setup = [](AppHandle& app, const Json&) -> Result<void> {
        app.post_main([] { (void)sha384({}); });
        return {};
      },
      .event_hook =
          [state](AppHandle&, const AppEvent& event) {
            if (event.kind == AppEvent::Kind::Exit) runtime::block_on(close_all(state));
          },
  };
}

size_t closes_waiting() { return closes_waiting_now.load(); }

}  // namespace database
}  // namespace lw
