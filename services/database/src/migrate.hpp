// The migration runner. Every database it has seen carries the table
// _sqlx_migrations, which records each applied migration with the SHA-384
// digest of its SQL text; that table travels inside every recipe database
// and decides what a file still needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "connection.hpp"
#include "lw/result.hpp"

namespace lw::database {

struct MigrationCopy {
  int64_t version = 0;
  std::string description;
  std::string sql;
};

// In the order the page listed them; never sorted.
using MigrationList = std::vector<MigrationCopy>;

using Sha384 = std::array<uint8_t, 48>;
Sha384 sha384(std::string_view text);

// Applies the listed migrations that the database has not recorded, in list
// order, each in its own transaction. Fails with the runner's texts.
Result<void> run_migrations(Connection& conn, const MigrationList& list);

}  // namespace lw::database
