// The MariaDB client library, loaded on the first MySQL connection: a
// session that never connects does not load it and the TLS libraries it
// pulls in, which would cost every start-up their loading and relocation.
#ifndef KIV_DB_MARIADB_CLIENT_H
#define KIV_DB_MARIADB_CLIENT_H

#include <mysql.h>

// The entry points of the client library the MySQL driver uses, typed as
// the library's header declares them.
struct MariaDbClient {
  decltype(&::mysql_init) init;
  decltype(&::mysql_options) options;
  decltype(&::mysql_real_connect) real_connect;
  decltype(&::mysql_select_db) select_db;
  decltype(&::mysql_real_query) real_query;
  decltype(&::mysql_store_result) store_result;
  decltype(&::mysql_free_result) free_result;
  decltype(&::mysql_fetch_row) fetch_row;
  decltype(&::mysql_fetch_lengths) fetch_lengths;
  decltype(&::mysql_fetch_field_direct) fetch_field_direct;
  decltype(&::mysql_data_seek) data_seek;
  decltype(&::mysql_num_rows) num_rows;
  decltype(&::mysql_num_fields) num_fields;
  decltype(&::mysql_error) error;
  decltype(&::mysql_errno) error_number;
  decltype(&::mysql_thread_id) thread_id;
  decltype(&::mysql_get_socket) get_socket;
  decltype(&::mysql_next_result) next_result;
  decltype(&::mysql_close) close;
};

// The client, loaded on the first call and kept for the process; null when
// the library or one of its entry points cannot be found, with the reason in
// `why`.
MariaDbClient const* mariadbClient(char const** why);

#endif
