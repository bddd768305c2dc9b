// The MySQL driver: TDatabase over the MySQL/MariaDB C client library.
// Result sets are stored whole on the client side and read in place; a
// query handle (1..MAX_HANDLES-1) names one stored result and its current
// row. Markers become SQL literals through TDatabase::do_query_stuff.
// The whole connect, the statements after the login included, is bounded
// by misc.tcp_transfer_timeout as it stands then; a later statement may
// compute as long as the server lets it. Every wait ends at the interrupt,
// which leaves the connection closed and cancels the statement when it
// still runs on the server.
#ifndef KIV_DB_DB_INT_MY_H
#define KIV_DB_DB_INT_MY_H

#include <cstdint>

#include "db/db_int.h"

class Interpreter;
struct MariaDbClient;
struct st_mysql;
struct st_mysql_res;

class TMySQLdatabase : public TDatabase {
 public:
  static constexpr int MAX_HANDLES = 1000;  // handle 0 is never used
  static constexpr int DEFAULT_PORT = 3306;

  int port;

  TMySQLdatabase(char const* alias, int port);
  ~TMySQLdatabase() override;

  int connect(char const* server, char const* database, char const* user,
              char const* password) override;
  void disconnect() override;
  int exec_query(KivString const& sql) override;
  // A handle; 0 when the statement failed or no handle was free; -1 when
  // the statement gave no result set.
  int open_query(KivString const& sql, void* extra, bool flag) override;
  void close_query(int handle) override;
  int fetch_query(int handle) override;
  int get_at(int handle, int row) override;
  void first(int handle) override;
  void last(int handle) override;
  bool eof(int handle) override;
  int records_count(int handle) override;
  int fields_count(int handle) override;
  FieldType field_type(int handle, int column) override;
  KivString field_name(int handle, int column) override;
  int field_size(int handle, int column) override;
  TField* get_field(int handle, int column, TField* previous) override;
  KivString last_error() override;
  int start_transaction() override;
  int commit_transaction() override;
  int rollback_transaction() override;
  KivString driver_name() override;
  // By the session's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES) and
  // character set (@@character_set_client), asked of the server together
  // once per statement that needs one of them: the server reads a whole
  // statement in the session's mode, "set statement sql_mode = ... for"
  // included, while the status flags of a reply may show a statement's own;
  // and the client library knows no character set that the server's
  // init_connect or an untracked "set names" gave the session.
  bool backslash_escapes(char quote = '\'') override;
  bool ansi_quotes() override;
  bool bracket_quotes() override;
  KivString sql_charset_name() override;
  // Connected directly: the thread of this very socket answers.
  bool sure_of_session() override;
  KivString unsure_cause() override;

  // The kind of a column of MySQL type `mysqlType` (the numbers of the
  // client library's enum_field_types), signed or not.
  static FieldType kind_of_type(int mysqlType, bool isUnsigned = false);

 private:
  MariaDbClient const* client = nullptr;  // set by the first connect
  st_mysql* mysql = nullptr;
  // What a second connection needs to cancel a statement: the server and
  // the credentials.
  KivString server, user, password;
  // This connection's thread as its greeting named it.
  unsigned long threadId = 0;
  // The session's sql_mode and character set as asked for the statement
  // being made; none known once a statement is sent. `modeFailed`: the
  // asking failed, so the statement is not sent.
  bool modeKnown = false, modeFailed = false;
  bool noBackslashEscapes = false, ansiQuotes = false, bracketNames = false;
  KivString charsetName;
  // The processlist's host of this connection's thread, when direct.
  KivString ownHost;
  // The server's own thread for this socket answers what is asked of the
  // session: the connection goes through no pool or router. Else why the
  // driver is not sure of that.
  bool direct = false;
  KivString unsureCause;
  // Every statement goes out behind a comment that names it alone: this
  // connection's random key and the statement's number. `tag` is that of
  // the statement sent last.
  static constexpr int TAG_SIZE = 48;
  uint64_t tagKey = 0;
  uint64_t statementCount = 0;
  char tag[TAG_SIZE] = {};
  st_mysql_res* results[MAX_HANDLES] = {};
  char** rows[MAX_HANDLES] = {};

  bool valid(int handle) const { return handle > 0 && handle < MAX_HANDLES && results[handle]; }
  // Sends the statement with its markers made literals, behind a new tag;
  // true when it ran.
  bool send(KivString const& sql);
  // A failed step of connect: its message, the connection closed; 0.
  int connectFailed(unsigned int seconds);
  // The statement sent last failed: when the interrupt ended its wait, the
  // server is told to stop it, so that it does not complete after being
  // reported failed; when it had ended already, or cannot be found, the
  // script is told it may have completed.
  void statementFailed();
  enum class Cancel { CANCELLED, ENDED, FAILED };
  // Over a second, short-lived connection: "KILL QUERY ID" of the
  // statement sent last while it still runs on the server.
  Cancel cancelOnServer();
  // The server's query id of the statement sent last, asked over `second`
  // in one look-up. Connected directly (the thread of this very socket
  // shows in the processlist), whatever that thread runs (a CALL shows the
  // statement it runs inside); otherwise the one statement that shows its
  // tag. 0 when none runs or two show the tag, -1 when the server did not
  // tell.
  long long runningQueryId(st_mysql* second);
  // Reads and frees every result set after the first of the statement sent
  // last (a CALL's); false when one failed.
  bool drainResults();
  void free_results();
  void readSessionMode();
  // Whether the thread that answers serves this very socket, which a
  // router or a pool in between never does, whatever thread id it greets
  // with: the connection goes to the server's own port or socket path; the
  // kernel shows the server that writes the pid file it names at the other
  // end (the process, or where this user may not see it, a process of its
  // user and none of this user's); and over TCP the server shows this
  // socket's address and port beside the thread. Sets unsureCause.
  bool servesOwnSocket();
};

// Makes, connects and lists a MySQL driver under `alias`; 1 when connected.
// A failed driver is freed.
int make_MySQLconnection(Interpreter* in, char const* alias, char const* server, char const* database,
                         char const* user, char const* password, int port);

#endif
