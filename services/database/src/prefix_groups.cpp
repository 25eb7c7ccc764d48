#include "prefix_groups.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace lw::database {
namespace {

// The record varint of the full-text module (SQLite's own): big-endian groups
// of 7 bits, the ninth byte whole. False at a truncated one.
bool read_varint(const unsigned char*& p, const unsigned char* end, uint64_t& out) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p == end) return false;
    const unsigned char c = *p++;
    if (i == 8) {
      out = (v << 8) | c;
      return true;
    }
    v = (v << 7) | (c & 0x7f);
    if ((c & 0x80) == 0) {
      out = v;
      return true;
    }
  }
  return false;
}

// A counted character's digit in base 36, or -1.
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Prefixes are numbered by length, then in base 36: 36 of one character first.
int64_t first_of_length(int len) {
  int64_t first = 0;
  for (int64_t l = 1, span = 36; l < len; ++l, span *= 36) first += span;
  return first;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

// Rowids as text: each the zigzag of its difference from the one before, in
// groups of 5 bits, low first; a group with more to come from the upper half
// of the alphabet. A step's rows lie close together, so most take 1 or 2
// characters, not the 7 of their decimal digits.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// A row as counted: its rowid, token count and part (by rank among the parts, once all are known).
struct Row {
  int64_t rowid;
  uint64_t d;
  int64_t part;
  uint32_t part_rank;
};
// A (prefix, row) pair: the prefix by its place in text order, f its tokens in the row.
struct Member {
  uint32_t row;
  uint32_t prefix;
  uint32_t f;
};

// The arrays of a connection's last call, kept for its next: the tens of
// megabytes of fresh pages a build step would touch cost more than its grouping.
// A call over no rows lets them go.
struct Workspace {
  bool lent = false;
  std::vector<Row> rows;
  std::vector<Member> members, spare;
};

struct Groups {
  Workspace* workspace = nullptr;
  bool started = false;
  bool failed = false;
  int max_length = 0;
  fts5_tokenizer tokenizer{};
  Fts5Tokenizer* instance = nullptr;
  // A prefix's place in text order by its number: its characters and then
  // spaces (as the key pads it), in base 37, a space below every character.
  std::vector<uint32_t> text_order;
  // The pairs are sorted once at the end, in passes over flat arrays: hashing
  // two million pairs of a build step into groups missed the caches at every one.
  std::vector<Row> rows;
  std::vector<Member> members, spare;
  // The row being counted: the count of each prefix, the prefixes it has, its tokens.
  std::vector<int64_t> counts;
  std::vector<int64_t> row;
  int64_t tokens = 0;
  bool colocated = false;

  explicit Groups(Workspace* w) {
    // A second call at once on the connection (one within the other) takes arrays of its own.
    if (w == nullptr || w->lent) return;
    workspace = w;
    w->lent = true;
    rows.swap(w->rows);
    members.swap(w->members);
    spare.swap(w->spare);
  }

  ~Groups() {
    if (instance) tokenizer.xDelete(instance);
    if (workspace == nullptr) return;
    rows.clear();
    members.clear();
    rows.swap(workspace->rows);
    members.swap(workspace->members);
    spare.swap(workspace->spare);
    workspace->lent = false;
  }
};

int on_token(void* context, int flags, const char* token, int size, int, int) {
  auto* g = static_cast<Groups*>(context);
  if (flags & FTS5_TOKEN_COLOCATED) {
    g->colocated = true;
    return SQLITE_OK;
  }
  ++g->tokens;
  int64_t code = 0;
  for (int len = 1; len <= g->max_length && len <= size; ++len) {
    const int dgt = digit(token[len - 1]);
    if (dgt < 0) break;
    code = code * 36 + dgt;
    const int64_t at = first_of_length(len) + code;
    if (g->counts[static_cast<size_t>(at)]++ == 0) g->row.push_back(at);
  }
  return SQLITE_OK;
}

void fail(sqlite3_context* ctx, Groups* g, const char* message) {
  g->failed = true;
  sqlite3_result_error(ctx, message, -1);
}

bool start(sqlite3_context* ctx, Groups* g, sqlite3_value* max_length) {
  g->started = true;
  const int n = sqlite3_value_int(max_length);
  if (sqlite3_value_type(max_length) != SQLITE_INTEGER || n < 1 || n > kMaxCountedPrefix) {
    fail(ctx, g, "lw_prefix_groups: the prefix length must be 1 to 4");
    return false;
  }
  g->max_length = n;
  g->counts.assign(static_cast<size_t>(first_of_length(n + 1)), 0);
  g->text_order.resize(g->counts.size());
  uint32_t scale[kMaxCountedPrefix] = {};
  for (int i = n - 1, s = 1; i >= 0; --i, s *= 37) scale[i] = static_cast<uint32_t>(s);
  for (int len = 1; len <= n; ++len)
    for (int64_t v = 0, first = first_of_length(len); first + v < first_of_length(len + 1); ++v) {
      uint32_t order = 0;
      for (int64_t i = len - 1, rest = v; i >= 0; --i, rest /= 36)
        order += static_cast<uint32_t>(rest % 36 + 1) * scale[i];
      g->text_order[static_cast<size_t>(first + v)] = order;
    }
  fts5_api* api = fts5_of(sqlite3_context_db_handle(ctx));
  void* user = nullptr;
  // No name: the default tokenizer, the one a table declared without a tokenizer uses.
  if (api == nullptr || api->iVersion < 2 || api->xFindTokenizer(api, nullptr, &user, &g->tokenizer) != SQLITE_OK ||
      g->tokenizer.xCreate(user, nullptr, 0, &g->instance) != SQLITE_OK) {
    g->instance = nullptr;
    fail(ctx, g, "lw_prefix_groups: the full-text tokenizer is not available");
    return false;
  }
  return true;
}

void step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto** slot = static_cast<Groups**>(sqlite3_aggregate_context(ctx, sizeof(Groups*)));
  if (slot == nullptr) return sqlite3_result_error_nomem(ctx);
  if (*slot == nullptr) *slot = new (std::nothrow) Groups(static_cast<Workspace*>(sqlite3_user_data(ctx)));
  Groups* g = *slot;
  if (g == nullptr) return sqlite3_result_error_nomem(ctx);
  if (g->failed) return;
  if (argc < 5) return fail(ctx, g, "lw_prefix_groups: too few arguments");
  if (!g->started && !start(ctx, g, argv[0])) return;
  if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_type(argv[2]) != SQLITE_INTEGER)
    return fail(ctx, g, "lw_prefix_groups: the rowid and the part must be integers");
  const int64_t rowid = sqlite3_value_int64(argv[1]);
  const int64_t part = sqlite3_value_int64(argv[2]);

  const auto* size = static_cast<const unsigned char*>(sqlite3_value_blob(argv[3]));
  const auto* size_end = size + sqlite3_value_bytes(argv[3]);
  uint64_t d = 0;
  for (uint64_t v = 0; size != size_end;) {
    if (!read_varint(size, size_end, v)) return fail(ctx, g, "lw_prefix_groups: a docsize record is damaged");
    d += v;
  }

  for (int64_t at : g->row) g->counts[static_cast<size_t>(at)] = 0;
  g->row.clear();
  g->tokens = 0;
  for (int i = 4; i < argc; ++i) {
    // As the full-text module reads a value: NULL has no tokens, anything else is its text.
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    const int bytes = sqlite3_value_bytes(argv[i]);
    if (text == nullptr) continue;
    if (g->tokenizer.xTokenize(g->instance, g, FTS5_TOKENIZE_DOCUMENT, text, bytes, on_token) != SQLITE_OK)
      return fail(ctx, g, "lw_prefix_groups: the tokenizer failed");
  }
  if (g->colocated) return fail(ctx, g, "lw_prefix_groups: the tokenizer gave colocated tokens");
  if (static_cast<uint64_t>(g->tokens) != d)
    return fail(ctx, g, "lw_prefix_groups: a row's tokens differ from its docsize record");
  // Rows and counts are held in 32 bits.
  if (g->rows.size() >= UINT32_MAX || d > UINT32_MAX)
    return fail(ctx, g, "lw_prefix_groups: more than 4294967295 rows or tokens");
  const auto at_row = static_cast<uint32_t>(g->rows.size());
  g->rows.push_back(Row{rowid, d, part, 0});
  for (int64_t at : g->row)
    g->members.push_back(Member{at_row, g->text_order[static_cast<size_t>(at)],
                                static_cast<uint32_t>(g->counts[static_cast<size_t>(at)])});
}

// Stable sort of the pairs by one unsigned field, 16 bits a pass from the lowest.
template <class Field>
void sort_by(std::vector<Member>& members, std::vector<Member>& spare, Field field) {
  uint64_t top = 0;
  for (const Member& m : members) top = std::max<uint64_t>(top, field(m));
  std::vector<size_t> at;
  for (int shift = 0; shift < 64 && (top >> shift) != 0; shift += 16) {
    const size_t buckets = static_cast<size_t>(std::min<uint64_t>(top >> shift, 0xffff)) + 1;
    at.assign(buckets + 1, 0);
    for (const Member& m : members) ++at[((field(m) >> shift) & 0xffff) + 1];
    for (size_t i = 1; i <= buckets; ++i) at[i] += at[i - 1];
    if (spare.size() < members.size()) spare.resize(members.size());
    for (const Member& m : members) spare[at[(field(m) >> shift) & 0xffff]++] = m;
    spare.resize(members.size());
    members.swap(spare);
  }
}

size_t rowid_chars(uint64_t v) {
  size_t n = 1;
  for (; v >= 32; v >>= 5) ++n;
  return n;
}

uint64_t zigzag(int64_t id, int64_t last) {
  const uint64_t delta = static_cast<uint64_t>(id) - static_cast<uint64_t>(last);
  return (delta << 1) ^ (static_cast<int64_t>(delta) < 0 ? ~uint64_t{0} : 0);
}

void final(sqlite3_context* ctx) {
  auto** slot = static_cast<Groups**>(sqlite3_aggregate_context(ctx, 0));
  Groups* g = slot ? *slot : nullptr;
  if (g == nullptr) {
    // A call over no rows ends a build: the arrays kept for its steps go.
    auto* w = static_cast<Workspace*>(sqlite3_user_data(ctx));
    if (w != nullptr && !w->lent) *w = Workspace{};
    return sqlite3_result_text(ctx, "{}", 2, SQLITE_STATIC);
  }
  if (!g->failed) {
    std::vector<int64_t> parts;
    for (const Row& r : g->rows) parts.push_back(r.part);
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    for (Row& r : g->rows)
      r.part_rank = static_cast<uint32_t>(std::lower_bound(parts.begin(), parts.end(), r.part) - parts.begin());
    // Key order (prefix, f, d, part), each group's rows in the order they came: the least
    // significant field first, every pass stable.
    std::vector<Member>& spare = g->spare;
    const std::vector<Row>& rows = g->rows;
    sort_by(g->members, spare, [&rows](const Member& m) { return uint64_t{rows[m.row].part_rank}; });
    sort_by(g->members, spare, [&rows](const Member& m) { return rows[m.row].d; });
    sort_by(g->members, spare, [](const Member& m) { return uint64_t{m.f}; });
    sort_by(g->members, spare, [](const Member& m) { return uint64_t{m.prefix}; });
    const auto same = [&rows](const Member& a, const Member& b) {
      return a.prefix == b.prefix && a.f == b.f && rows[a.row].d == rows[b.row].d &&
             rows[a.row].part_rank == rows[b.row].part_rank;
    };
    const std::vector<Member>& m = g->members;
    // A key takes at most 79 characters (a prefix of 4, numbers of 20), with its quotes and comma.
    constexpr size_t kKeyRoom = 96;
    size_t size = 2;
    for (size_t i = 0; i < m.size(); ++i) {
      const bool first = i == 0 || !same(m[i - 1], m[i]);
      if (first) size += kKeyRoom + 2;
      size += rowid_chars(zigzag(rows[m[i].row].rowid, first ? 0 : rows[m[i - 1].row].rowid));
    }
    // Written once, into the memory SQLite takes as the answer.
    char* const out = static_cast<char*>(sqlite3_malloc64(size));
    if (out == nullptr) {
      sqlite3_result_error_nomem(ctx);
    } else {
      char* at = out;
      *at++ = '{';
      for (size_t i = 0, end = 0; i < m.size(); i = end) {
        for (end = i + 1; end < m.size() && same(m[i], m[end]);) ++end;
        const Row& r = rows[m[i].row];
        char prefix[kMaxCountedPrefix + 1] = {};
        for (int k = g->max_length - 1, order = static_cast<int>(m[i].prefix); k >= 0; --k, order /= 37)
          prefix[k] = order % 37 == 0 ? ' ' : "0123456789abcdefghijklmnopqrstuvwxyz"[order % 37 - 1];
        if (i != 0) *at++ = ',';
        at += std::snprintf(at, kKeyRoom, "\"%s%010u%010llu%020lld%010zu\":\"", prefix, m[i].f,
                            static_cast<unsigned long long>(r.d), static_cast<long long>(r.part), end - i);
        for (size_t k = i; k < end; ++k) {
          uint64_t v = zigzag(rows[m[k].row].rowid, k == i ? 0 : rows[m[k - 1].row].rowid);
          for (; v >= 32; v >>= 5) *at++ = kAlphabet[32 + (v & 31)];
          *at++ = kAlphabet[v];
        }
        *at++ = '"';
      }
      *at++ = '}';
      sqlite3_result_text64(ctx, out, static_cast<sqlite3_uint64>(at - out), sqlite3_free, SQLITE_UTF8);
    }
  }
  delete g;
  *slot = nullptr;
}

void varints(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const auto* end = p + sqlite3_value_bytes(argv[0]);
  std::string out = "[";
  for (uint64_t v = 0; p != end;) {
    if (!read_varint(p, end, v)) return sqlite3_result_error(ctx, "lw_fts5_varints: the record is damaged", -1);
    if (out.size() > 1) out.push_back(',');
    out.append(std::to_string(static_cast<int64_t>(v)));
  }
  out.push_back(']');
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void rowids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* p = sqlite3_value_text(argv[0]);
  const auto* end = p + sqlite3_value_bytes(argv[0]);
  std::string out = "[";
  uint64_t last = 0, v = 0;
  int shift = 0;
  for (; p != nullptr && p != end; ++p) {
    const int at = alphabet_index(*p);
    if (at < 0 || shift > 60) return sqlite3_result_error(ctx, "lw_rowids: the rowids are damaged", -1);
    v |= static_cast<uint64_t>(at & 31) << shift;
    if (at >= 32) {
      shift += 5;
      continue;
    }
    last += (v >> 1) ^ (~(v & 1) + 1);
    if (out.size() > 1) out.push_back(',');
    out.append(std::to_string(static_cast<int64_t>(last)));
    v = 0;
    shift = 0;
  }
  if (shift != 0) return sqlite3_result_error(ctx, "lw_rowids: the rowids are damaged", -1);
  out.push_back(']');
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

int register_prefix_groups(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, "lw_prefix_groups", -1, kFlags, new Workspace(), nullptr, step, final,
                                      [](void* w) { delete static_cast<Workspace*>(w); });
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "lw_fts5_varints", 1, kFlags | SQLITE_DETERMINISTIC, nullptr, varints, nullptr,
                                    nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "lw_rowids", 1, kFlags | SQLITE_DETERMINISTIC, nullptr, rowids, nullptr,
                                    nullptr, nullptr);
  return rc;
}

}  // namespace lw::database
