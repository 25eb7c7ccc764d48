#include "prefix_groups.hpp"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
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

std::string prefix_text(int64_t code) {
  int len = 1;
  while (len < kMaxCountedPrefix && code >= first_of_length(len + 1)) ++len;
  code -= first_of_length(len);
  std::string out(static_cast<size_t>(len), '0');
  for (int i = len - 1; i >= 0; --i, code /= 36)
    out[static_cast<size_t>(i)] = "0123456789abcdefghijklmnopqrstuvwxyz"[code % 36];
  return out;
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

void append_rowids(std::string& out, const std::vector<int64_t>& ids) {
  int64_t last = 0;
  for (int64_t id : ids) {
    const uint64_t delta = static_cast<uint64_t>(id) - static_cast<uint64_t>(last);
    uint64_t v = (delta << 1) ^ (static_cast<int64_t>(delta) < 0 ? ~uint64_t{0} : 0);
    for (; v >= 32; v >>= 5) out.push_back(kAlphabet[32 + (v & 31)]);
    out.push_back(kAlphabet[v]);
    last = id;
  }
}

int alphabet_index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct GroupKey {
  int64_t prefix, f, d, part;
  bool operator==(const GroupKey&) const = default;
};
struct GroupHash {
  size_t operator()(const GroupKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.prefix) * 0x9e3779b97f4a7c15ULL;
    for (int64_t v : {k.f, k.d, k.part}) h = (h ^ static_cast<uint64_t>(v)) * 0xff51afd7ed558ccdULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct Groups {
  bool started = false;
  bool failed = false;
  int max_length = 0;
  fts5_tokenizer tokenizer{};
  Fts5Tokenizer* instance = nullptr;
  std::unordered_map<GroupKey, std::vector<int64_t>, GroupHash> groups;
  // The row being counted: the count of each prefix, the prefixes it has, its tokens.
  std::vector<int64_t> counts;
  std::vector<int64_t> row;
  int64_t tokens = 0;
  bool colocated = false;

  ~Groups() {
    if (instance) tokenizer.xDelete(instance);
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
  if (*slot == nullptr) *slot = new (std::nothrow) Groups();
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
  for (int64_t at : g->row)
    g->groups[GroupKey{at, g->counts[static_cast<size_t>(at)], static_cast<int64_t>(d), part}].push_back(rowid);
}

void final(sqlite3_context* ctx) {
  auto** slot = static_cast<Groups**>(sqlite3_aggregate_context(ctx, 0));
  Groups* g = slot ? *slot : nullptr;
  if (g == nullptr) return sqlite3_result_text(ctx, "{}", 2, SQLITE_STATIC);
  if (!g->failed) {
    std::string out = "{";
    char key[96];
    for (const auto& [k, ids] : g->groups) {
      if (out.size() > 1) out.push_back(',');
      std::snprintf(key, sizeof key, "\"%-*s%010lld%010lld%020lld%010zu\":\"", g->max_length,
                    prefix_text(k.prefix).c_str(), static_cast<long long>(k.f), static_cast<long long>(k.d),
                    static_cast<long long>(k.part), ids.size());
      out.append(key);
      append_rowids(out, ids);
      out.push_back('"');
    }
    out.push_back('}');
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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
  int rc = sqlite3_create_function_v2(db, "lw_prefix_groups", -1, kFlags, nullptr, nullptr, step, final, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "lw_fts5_varints", 1, kFlags | SQLITE_DETERMINISTIC, nullptr, varints, nullptr,
                                    nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "lw_rowids", 1, kFlags | SQLITE_DETERMINISTIC, nullptr, rowids, nullptr,
                                    nullptr, nullptr);
  return rc;
}

}  // namespace lw::database
