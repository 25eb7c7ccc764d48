// The database service's SQL functions as a module the sqlite3 tool loads, so
// that the window benchmarks' floor runs the page's statements as sent.
#include <sqlite3.h>

#include "prefix_groups.hpp"

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const void*) {
  return lw::database::register_prefix_groups(db);
}
