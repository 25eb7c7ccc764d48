// SQL functions of every connection for the page's search cache: a full-text
// table's rows grouped by how often their tokens begin with a short prefix,
// counted with the tokenizer the full-text module itself uses.
#pragma once

#include <sqlite3.h>

namespace lw::database {

// The longest prefix lw_prefix_groups counts.
inline constexpr int kMaxCountedPrefix = 4;

// Registers on the connection, callable from the page's statements only (not
// from a file's schema):
//
// lw_prefix_groups(max_length, rowid, part, docsize, column...): aggregate
// over the rows of a full-text table with the default tokenizer. For every
// prefix of 1 to max_length characters [0-9a-z] that begins a row's tokens,
// f is the number of the row's tokens beginning with it; d is the row's
// token count, the sum of the varints of its docsize record (a row whose
// tokens the tokenizer counts otherwise fails the call). The answer is a JSON
// object: one member per (prefix, f, d, part), in that order (prefixes as
// text compares them), the key of fixed width
// (prefix left-aligned in max_length characters, then f and d in 10 digits,
// part in 20 characters and the row count in 10 digits), the value the
// group's rowids in the order they came, as a text that lw_rowids reads.
// `part` must be an integer.
//
// lw_rowids(text): the rowids of a group of lw_prefix_groups as a JSON array.
//
// lw_fts5_varints(blob): the varints of a full-text record (docsize,
// averages) as a JSON array of integers.
int register_prefix_groups(sqlite3* db);

}  // namespace lw::database
