/*
 * Loads the MariaDB client library at run time and resolves the functions the driver calls into a
 * table of typed pointers. The first call of mariadbClient runs load, and its result, whether
 * table or reason, is kept in a static, so a failed load is not tried again in the same process.
 */
#include "db/mariadb_client.h"

#include <dlfcn.h>

#include <string>

namespace {

// The library's file name (its soname, found by the build).
#ifndef KIV_MARIADB_LIBRARY
#define KIV_MARIADB_LIBRARY "libmariadb.so.3"
#endif

struct Loaded {
  MariaDbClient client{};
  bool ok = false;
  std::string why;
};

// Sets `slot` to the entry point `name`; false when it is missing.
template <class F>
bool bind(void* library, char const* name, F& slot) {
  // The cast takes the slot's type on trust, so name and slot must be paired correctly by the
  // caller.
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

Loaded load() {
  Loaded l;
  // RTLD_NOW makes unresolved symbols fail here and not in a later call. The handle is not closed,
  // because the table points into the library.
  void* library = dlopen(KIV_MARIADB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    char const* e = dlerror();
    l.why = e ? e : "cannot load " KIV_MARIADB_LIBRARY;
    return l;
  }
  MariaDbClient& c = l.client;
  // The chain stops at the first missing name and leaves later slots null.
  l.ok = bind(library, "mysql_init", c.init) && bind(library, "mysql_options", c.options) &&
         bind(library, "mysql_real_connect", c.real_connect) && bind(library, "mysql_select_db", c.select_db) &&
         bind(library, "mysql_real_query", c.real_query) && bind(library, "mysql_store_result", c.store_result) &&
         bind(library, "mysql_free_result", c.free_result) && bind(library, "mysql_fetch_row", c.fetch_row) &&
         bind(library, "mysql_fetch_lengths", c.fetch_lengths) &&
         bind(library, "mysql_fetch_field_direct", c.fetch_field_direct) &&
         bind(library, "mysql_data_seek", c.data_seek) && bind(library, "mysql_num_rows", c.num_rows) &&
         bind(library, "mysql_num_fields", c.num_fields) && bind(library, "mysql_error", c.error) &&
         bind(library, "mysql_errno", c.error_number) && bind(library, "mysql_thread_id", c.thread_id) &&
         bind(library, "mysql_get_socket", c.get_socket) &&
         bind(library, "mysql_next_result", c.next_result) && bind(library, "mysql_close", c.close);
  if (!l.ok) l.why = "the client library " KIV_MARIADB_LIBRARY " lacks an entry point";
  return l;
}

}  // namespace

MariaDbClient const* mariadbClient(char const** why) {
  static Loaded const loaded = load();  // thread-safe, once
  if (why) *why = loaded.why.c_str();
  return loaded.ok ? &loaded.client : nullptr;
}
