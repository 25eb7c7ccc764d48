// The database service: SQLite databases opened by connection text, with
// migrations, statements with bound values and rows as JSON.
//
// Commands (each a task on the runtime):
//   load {connstr, migrations}        -> handle
//   execute {dbid, sql, placeholders} -> [rows affected, last insert id]
//   fetch {dbid, sql, placeholders}   -> [row objects]
//   close {dbid}                      -> null
// The exit hook closes every open database after its running requests.
#pragma once

#include "lw/plugin.hpp"

namespace lw::database {

Plugin plugin();

}  // namespace lw::database
