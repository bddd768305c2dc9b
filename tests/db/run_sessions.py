#!/usr/bin/env python3
"""The MySQL driver where what it knows of the session is not what the
server does with the statement:

- a relay that passes every byte but announces another server version
  ("8.0.35-proxy", "11.9.9-MariaDB-proxy"): a $ inside a versioned comment
  stays as written whichever version the comment names, so a value never
  ends the comment;
- the project's pooling proxy with its connections in two SQL modes, each
  command taking the next connection: values bare and in quotes are stored
  as they are or refused, never run as SQL;
- a private server whose init_connect sets the session to gbk, with session
  tracking off, so that the client library never hears of that nor of a
  later "set names": values are read in the session's real character set;
- the cancel of a statement connected directly while another client runs a
  statement that shows its tag: the own statement is cancelled, the other
  one runs to its end;
- values after a character whose last byte another set reads as the first
  of a pair, texts with a backslash after such a character, and brackets in
  MSSQL mode, directly, through a router and through the pool;
- a pool whose server connections begin with a PROXY header, so that the
  server shows the client's own address: the driver is not sure of the
  session, no value runs as SQL, and the interrupt cancels only the script's
  own statement.

Usage: run_sessions.py KIV CONNECTION_FILE"""

import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mariadb_fixture  # noqa: E402
from pooling_proxy import PoolingProxy, read_packet, write_packet  # noqa: E402
from run_cancel import finish  # noqa: E402
from run_proxied import Proxy  # noqa: E402

CASE_LIMIT = 60.0
# The cause that the driver names where a relay or a pool of this test
# stands at the other end of its connection.
BY_TEST = "the other end of the connection is process %d of user %s, not the server" % (
    os.getpid(), pwd.getpwuid(os.getuid()).pw_name)
CONNECT = "a = shell.scriptArgs\nConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))\n"
FIRST_LINE = "  m = error.message\n  print m[1:Index(m, \"\\n\")]\n"


class Relay(Proxy):
    """Passes every byte both ways; only the server version of the greeting
    is replaced by `version`."""

    def __init__(self, upstream, version):
        self.version = version.encode()
        super().__init__(upstream, "router")

    def _route_greeting(self, server, client):
        sequence, greeting = read_packet(server)
        end = greeting.index(b"\0", 1)
        write_packet(client, sequence, greeting[:1] + self.version + greeting[end:])


class PortMirror(Proxy):
    """Passes every byte both ways over an upstream socket bound to
    127.0.0.2 and the client's own port: the server shows the client's port
    beside a thread that serves another socket."""

    def __init__(self, upstream):
        super().__init__(upstream, "pass")

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.sockets.append(client)
            server = socket.create_connection(self.upstream, source_address=("127.0.0.2", client.getpeername()[1]))
            self.sockets.append(server)
            marked = threading.Event()
            for args in ((client, server, True, marked), (server, client, False, marked)):
                threading.Thread(target=self._pump, args=args, daemon=True).start()


def run_kiv(kiv, directory, name, script, host, port, connection, env=None):
    with open(os.path.join(directory, name), "w", encoding="latin-1") as f:
        f.write(script)
    _, _, database, user, password = connection
    return subprocess.Popen([kiv, "-n", name, host, str(port), database, user, password], cwd=directory,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))


def check(name, out, err, expected):
    faults = []
    if out != expected:
        faults.append("output differs\n--- expected\n%s--- actual\n%s" % (expected, out))
    if "Sanitizer" in err or "runtime error:" in err:
        faults.append("sanitizer report\n" + err)
    return ["%s: %s\n--- stderr\n%s" % (name, f, err) for f in faults]


# A value that ends a comment, in versioned comments that the server skips
# (MySQL's 8.0 and a later MariaDB) and in one it runs.
VERSIONED = CONNECT + """ExecSql("drop table if exists vc_t")
ExecSql("create table vc_t (id int)")
ExecSql("insert into vc_t values (1), (2)")
v = "*/ or 1=1 /*"
print ExecSql("select count(*) as c from vc_t where id = -1 /*!80000 and $v */")
print ExecSql("select count(*) as c from vc_t where id = -1 /*!110000 and $v */")
print ExecSql("select count(*) as c from vc_t where id = -1 /*M!999999 and $v */")
print ExecSql("select count(*) as c from vc_t where id = 1 /*M!100000 and $v = '*/ or 1=1 /*' */")
ExecSql("drop table vc_t")
"""
VERSIONED_OUT = "yes\n{ c={ 0 } } \n{ c={ 0 } } \n{ c={ 0 } } \n{ c={ 1 } } \n"

# Two clients of the pool make two pooled connections; the first leaves its
# own in NO_BACKSLASH_ESCAPES. Each command takes the next connection, so
# that the driver's question of the mode and its statement always run in
# different modes.
POOL = """a = shell.scriptArgs
ConnectMysql(first, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("set session sql_mode = concat(@@session.sql_mode, ',NO_BACKSLASH_ESCAPES')")
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("drop table if exists pm_t")
ExecSql("create table pm_t (id int, b varbinary(100))")
ExecSql("insert into pm_t values (1, 'one'), (2, 'two')")
values = {"\\\\' or 1=1 -- ", "\\\\", "it's", "C:\\\\new\\\\", "\\xbf\\\\' or 1=1 -- ", "\\x95\\\\' or 1=1 -- "}
stored = 0
counted = 0
refused = 0
n = 10
for v in values
  for k = 1, 2
    n = n + 1
    ExecSql("insert into pm_t values ($n, $v)")
    r = ExecSql("select b from pm_t where id = $n")
    if (r[1, "b"] == v) stored = stored + 1
    c = ExecSql("select count(*) as c from pm_t where b = $v")
    if (c[1, "c"] == k) counted = counted + 1
    try
      c = ExecSql("select count(*) as c from pm_t where b = '$v'")
      print "counted in quotes", c[1, "c"]
    onError
      refused = refused + 1
    endtry
  endfor
endfor
print "bare: stored", stored, "of", 2 * Nof(values), "| counted", counted, "| refused in quotes", refused
try
  v = "\\\\' or 1=1 -- "
  ExecSql("select count(*) as c from pm_t where b = '$v'")
onError
""" + FIRST_LINE + """endtry
print ExecSql("select count(*) as c from pm_t")
ExecSql("drop table pm_t")
"""
POOL_OUT = ("yes\nyes\ncounted in quotes 1 \ncounted in quotes 2 \n"
            "bare: stored 12 of 12 | counted 12 | refused in quotes 10 \n"
            " Error> Param '$v' holds a backslash, which the SQL modes read differently, inside quotes of a "
            "connection whose mode cannot be asked (" + BY_TEST + ") (pool.kiv:32)\n \n"
            "{ c={ 14 } } \n")

# The script's own literal '\x95\\' is open in utf8mb4 and closed in sjis,
# and 'x\'' is closed in the default mode and open under
# NO_BACKSLASH_ESCAPES. Through the pool the script's "set names" or the
# other client's mode holds for every other statement only, so where $w
# stands depends on the connection that runs it: each statement is refused
# and none counts a row.
def parted_script(table, setup, literal):
    return ("""a = shell.scriptArgs
ConnectMysql(first, a[2], a[4], a[5], a[6], integer(a[3]))
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
database = first
""" + setup[0] + """database = db
ExecSql("drop table if exists %(t)s")
ExecSql("create table %(t)s (id int, b varbinary(20))")
ExecSql("insert into %(t)s values (1, 'one'), (2, 'two')")
""" + setup[1] + """w = "%(w)s"
counted = 0
refused = 0
for k = 1, 4
  # One statement more: the driver's question and the statement change places in the pool.
  if (k == 3) ExecSql("do 0")
  try
    c = ExecSql("select count(*) as c from %(t)s where b = %(l)s %(op)s id = $w")
    counted = counted + c[1, "c"]
  onError
    refused = refused + 1
  endtry
endfor
print "rows counted", counted, "| refused", refused
try
  c = ExecSql("select count(*) as c from %(t)s where b = %(l)s %(op)s id = $w")
onError
""" + FIRST_LINE + """endtry
# A bare value whose sjis character ends in a backslash: its bytes, whichever connection runs it.
v = "\\x95\\\\"
for k = 1, 3
  ExecSql("insert into %(t)s values (9, $v)")
endfor
print ExecSql("select hex(b) as h from %(t)s where id = 9")
ExecSql("drop table %(t)s")
""") % {"t": table, "l": literal, "w": "0 or 1=1" if table == "pc_t" else " or 1=1 -- ",
        "op": "or" if table == "pc_t" else "and"}


PARTED_SJIS = parted_script("pc_t", ("", "ExecSql(\"set names sjis\")\n"), "'\\x95\\\\'")
PARTED_MODE = parted_script("pa_t", ("ExecSql(\"set session sql_mode = concat(@@session.sql_mode, "
                                     "',NO_BACKSLASH_ESCAPES')\")\n", ""), "'x\\\\''")


def parted_out(name, line):
    return ("yes\nyes\nrows counted 0 | refused 4 \n"
            " Error> Param '$w' stands after text that the SQL modes or character sets read differently, on a "
            "connection whose mode and character set cannot be asked (" + BY_TEST + ") (%s.kiv:%d)\n \n"
            "{ h={ 955C,955C,955C } } \n" % (name, line))


# Hostile values through every route a value takes into SQL, on a
# connection whose session the driver cannot ask: bare, Insert, a search's
# update and a query table's cell store each value byte for byte and find
# it again; inside the script's quotes a value is stored the same or
# refused; no statement does more than it says, and the guard table stays.
# The first client of the pool leaves its connection in
# NO_BACKSLASH_ESCAPES, so that through the pool the statements run in
# both modes.
HOSTILE = """a = shell.scriptArgs
ConnectMysql(first, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("set session sql_mode = concat(@@session.sql_mode, ',NO_BACKSLASH_ESCAPES')")
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("drop table if exists hu_t")
ExecSql("drop table if exists hu_guard")
ExecSql("create table hu_t (id int, s varbinary(200))")
ExecSql("create table hu_guard (id int)")
ExecSql("insert into hu_guard values (1)")
values = {"it's", "say \\"hi\\"", "back\\\\slash", "end\\\\", "\\\\'", "\\\\' or 1=1 -- ", "' or 1=1 -- ",
          "\\" or 1=1 -- ", "'; drop table hu_guard; -- ", "*/ or 1=1 /*", "\\n or 1=1 -- ", "a\\x00'b",
          "\\x01s\\"x\\" or 1=1", "$pp1", "`tick` -- ", "''", "", "%_\\\\%", "\\xc3\\xa9'\\\\", "caf\\xc3\\xa9",
          "\\xbf\\\\' or 1=1 -- ", "\\x95\\\\' or 1=1 -- ", "-- ", "5\\xc3\\xa9"}
stored = 0
counted = 0
refused = 0
quoted = 0
n = 0
for v in values
  n = n + 10
  ExecSql("insert into hu_t values ($n + 1, $v)")
  Insert(dbtable("hu_t"), {id = n + 2, s = v})
  k = n + 3
  ExecSql("insert into hu_t values ($k, 'x')")
  t = dbtable("hu_t")["id"] == k
  t["s"] = v
  k = n + 4
  ExecSql("insert into hu_t values ($k, 'x')")
  r = ExecSql("select id, s from hu_t where id = $k")
  r[1, "s"] = v
  for k = n + 1, n + 4
    r = ExecSql("select s from hu_t where id = $k")
    if (Nof(r) == 1 && r[1, "s"] == v) stored = stored + 1
  endfor
  c = ExecSql("select count(*) as c from hu_t where s = $v and id > $n")
  if (c[1, "c"] == 4) counted = counted + 1
  try
    ExecSql("insert into hu_t values ($n + 5, '$v')")
    r = ExecSql("select s from hu_t where id = $n + 5")
    if (Nof(r) == 1 && r[1, "s"] == v) quoted = quoted + 1
  onError
    refused = refused + 1
  endtry
endfor
c = ExecSql("select count(*) as c from hu_t")
g = ExecSql("select count(*) as c from hu_guard")
print "stored", stored, "of", 4 * Nof(values), "| counted", counted, "of", Nof(values), "| in quotes stored", quoted, "refused", refused, "| rows", c[1, "c"] - 4 * Nof(values) - quoted, "more | guard", g[1, "c"]
ExecSql("drop table hu_t")
ExecSql("drop table hu_guard")
"""
HOSTILE_OUT = "yes\nyes\nstored 96 of 96 | counted 24 of 24 | in quotes stored %d refused %d | rows 0 more | guard 1 \n"


SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts")
# A table of its own: db.valueplaces may run at the same time.
with open(os.path.join(SCRIPTS, "valueplaces.kiv"), encoding="latin-1") as f:
    VALUE_PLACES = f.read().replace("vp_t", "vr_t")
with open(os.path.join(SCRIPTS, "valueplaces.out"), encoding="latin-1") as f:
    VALUE_PLACES_ROUTED = "".join(
        line.replace(": = =", ": x x") if line.split(":")[0] in ("after a literal", "show like", "alias", "column",
                                                                 "comment =") else line
        for line in f.readlines()).replace("vp_t", "vr_t")


# A value with a backslash inside the script's quotes: stored as it is
# where the driver is sure of the session's mode, refused where it is not.
BACKSLASH = CONNECT + """v = "C:\\\\new\\\\"
try
  print ExecSql("select '$v' as r")
onError
""" + FIRST_LINE + """endtry
"""
BACKSLASH_SURE = "yes\n{ r={ C:\\new\\ } } \n"
BACKSLASH_UNSURE = ("yes\n Error> Param '$v' holds a backslash, which the SQL modes read differently, inside quotes of "
                    "a connection whose mode cannot be asked (" + BY_TEST + ") (%s.kiv:5)\n \n")

# Over the server's Unix socket ("localhost"), the README's own form: the
# thread that answers is the connection's own, so values with a backslash
# and characters ending in 0x5c are stored as they are.
SOCKET = """a = shell.scriptArgs
ConnectMysql(db, "localhost", a[4], a[5], a[6])
ExecSql("drop table if exists so_t")
ExecSql("create table so_t (id int, s varbinary(40))")
v = "C:\\\\temp\\\\new"
w = "\\xe8\\xa1\\xa8\\\\"
ExecSql("insert into so_t values (1, '$v'), (2, '$w'), (3, $v), (4, $w)")
print ExecSql("select hex(s) as h from so_t order by id")
print ExecSql("select count(*) as c from so_t where s = 'x\\\\'' or id = $v")
ExecSql("drop table so_t")
"""
SOCKET_OUT = "yes\n{ h={ 433A5C74656D705C6E6577,E8A1A85C,433A5C74656D705C6E6577,E8A1A85C } } \n{ c={ 0 } } \n"


# The session is gbk by the server's init_connect, then sjis by a "set
# names" that no tracking reports: each value that a backslash ends in the
# session's set, bare and in quotes, counts no row and is stored as it is.
UNTRACKED = CONNECT + """ExecSql("drop table if exists ic_t")
ExecSql("create table ic_t (id int, b varbinary(50))")
for cs in {"", "sjis"}
  if (cs != "") ExecSql("set names " + cs)
  print ExecSql("select @@character_set_client as cs")
  ExecSql("delete from ic_t")
  ExecSql("insert into ic_t values (1, 'one'), (2, 'two')")
  v = "\\x95\\\\' or 1=1 -- "
  print ExecSql("select count(*) as c from ic_t where b = $v")
  print ExecSql("select count(*) as c from ic_t where b = '$v'")
  ExecSql("update ic_t set b = $v where id = 1")
  ExecSql("update ic_t set b = '$v' where id = 2")
  print ExecSql("select hex(b) as h from ic_t order by id")
endfor
ExecSql("drop table ic_t")
"""
UNTRACKED_ROWS = ("{ c={ 0 } } \n{ c={ 0 } } \n"
                  "{ h={ 955C27206F7220313D31202D2D20,955C27206F7220313D31202D2D20 } } \n")
UNTRACKED_OUT = "yes\n{ cs={ gbk } } \n" + UNTRACKED_ROWS + "{ cs={ sjis } } \n" + UNTRACKED_ROWS


# A value right after a character whose last byte gbk, big5 or sjis reads
# as the first of a pair (the UTF-8 bytes of "€", "表", "あ"; "£" ends in a
# pair of its own): a value whose first byte no set takes is written there,
# in quotes and in backquotes; one whose first byte a set may take into
# that character (a backquote that would end the name) is refused. No
# value stays in the statement as its reference.
EURO, TABLE, KANA, POUND = "\\xe2\\x82\\xac", "\\xe8\\xa1\\xa8", "\\xe3\\x81\\x82", "\\xc2\\xa3"


def dollar_script(setup, named):
    return CONNECT + setup + """ExecSql("drop table if exists dc_t")
ExecSql("create table dc_t (id int, s varbinary(40))")
p = "5"
ExecSql("insert into dc_t values (1, '%s$p'), (2, '%s$p'), (3, '%s$p'), (4, '%s$p')")
print ExecSql("select hex(s) as h from dc_t order by id")
""" % (EURO, TABLE, KANA, POUND) + named + """w = "`, 2 as `x"
try
  ExecSql("select 1 as `%s$w`")
  print "not here"
onError
""" % TABLE + FIRST_LINE + """endtry
ExecSql("drop table dc_t")
"""


DOLLAR = dollar_script("", "print ExecSql(\"select 1 as `%s$p`\")\n" % TABLE)
DOLLAR_GBK = dollar_script("ExecSql(\"set names gbk\")\n", "")


def dollar_out(named):
    return ("yes\n{ h={ E282AC35,E8A1A835,E3818235,C2A335 } } \n" + ("{ \xe8\xa1\xa85={ 1 } } \n" if named else "")
            + " Error> Param '$w' stands right after a backslash in quotes or the first byte of a character, which "
            "may take the value's first byte with it (dollar.kiv:11)\n \n")


# A text whose character above 0x7f stands before a backslash reaches the
# server as a text of the connection's set and collation on every route:
# the text functions see its characters, and a case-insensitive "=" holds.
TEXTS = CONNECT + """v = "C:\\\\Users\\\\ANDR\\xc3\\x89\\\\Docs"
w = "c:\\\\users\\\\andr\\xc3\\xa9\\\\docs"
print ExecSql("select lower($v) as l, json_quote($v) as j, char_length($v) as n, $v = $w as e, hex($v) as h")
"""
TEXTS_OUT = ("yes\n{ l={ c:\\users\\andr\xc3\xa9\\docs },j={ \"C:\\\\Users\\\\ANDR\xc3\x89\\\\Docs\" },n={ 19 },"
             "e={ 1 },h={ 433A5C55736572735C414E4452C3895C446F6373 } } \n")

# In MSSQL mode "[" opens a name that "]" ends: a value inside the
# script's brackets is that name's text, its "]" doubled, where the driver
# is sure of the mode; elsewhere the readings part at the "[" and the value
# is refused. It never adds a column of its own.
MSSQL = CONNECT + """ExecSql("drop table if exists ms_t")
ExecSql("create table ms_t (s varchar(20))")
ExecSql("insert into ms_t values ('secret')")
ExecSql("set session sql_mode = 'MSSQL'")
w = "] , (select group_concat(s) from ms_t) as leaked -- "
try
  print ExecSql("select 1 as [$w ]")
onError
""" + FIRST_LINE + """endtry
ExecSql("set session sql_mode = default")
ExecSql("drop table ms_t")
"""
MSSQL_SURE = "yes\n{ ] , (select group_concat(s) from ms_t) as leaked --  ={ 1 } } \n"
MSSQL_UNSURE = (" Error> Param '$w' stands after text that the SQL modes or character sets read differently, on a "
                "connection whose mode and character set cannot be asked (" + BY_TEST + ") (mssql.kiv:9)\n \n")

# A pool whose server connections begin with a PROXY header naming the
# client: the server shows the client's own address and port beside a
# thread that serves every client. The driver is not sure of the session:
# the first connection's NO_BACKSLASH_ESCAPES holds for every other
# statement only, and no value, in quotes or bare, runs as SQL.
PROXY_VALUES = """a = shell.scriptArgs
ConnectMysql(first, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("set session sql_mode = concat(@@session.sql_mode, ',NO_BACKSLASH_ESCAPES')")
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
ExecSql("drop table if exists px_t")
ExecSql("create table px_t (id int, b varbinary(20))")
ExecSql("insert into px_t values (1, 'one'), (2, 'two')")
database = first
w = "\\\\' or 1=1 -- "
counted = 0
refused = 0
for k = 1, 4
  if (k == 3) ExecSql("do 0")
  try
    c = ExecSql("select count(*) as c from px_t where b = '$w'")
    counted = counted + c[1, "c"]
  onError
    refused = refused + 1
  endtry
  c = ExecSql("select count(*) as c from px_t where b = $w")
  counted = counted + c[1, "c"]
endfor
print "rows counted", counted, "| refused", refused
database = db
ExecSql("drop table px_t")
"""
PROXY_VALUES_OUT = "yes\nyes\nrows counted 0 | refused 4 \n"


def run_proxy_cancel(kiv, directory, connection, pool):
    """Through a pool whose PROXY headers make the server show the client's
    address: another client's statement runs on the connection that logged
    the script in (the thread its greeting named), the script's own on
    another. The interrupt cancels the script's statement alone."""
    host, port = connection[0], connection[1]
    mariadb(connection, "drop table if exists kiv_pc_t; create table kiv_pc_t (w text)")
    faults = []
    a = run_kiv(kiv, directory, "proxycancel.kiv", CONNECT +
                "ExecSql(\"select 'kiv_pool_barrier'\")\n"
                "ExecSql(\"insert into kiv_pc_t select if(sleep(6) = 0, 'kiv_pc_marker', 'cut')\")\n"
                "print \"not here\"\n", host, pool.port, connection)
    if not wait_for(lambda: len(pool.backends) == 1):
        faults.append("the script never logged in")
    other = subprocess.Popen(["mariadb", "--no-defaults", "--batch", "--skip-column-names", "-h", host, "-P",
                              str(pool.port), "-u", connection[3], "-p" + connection[4], connection[2], "-e",
                              "select 'kiv_pool_barrier', sleep(4)"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    running = ("select count(*) from information_schema.processlist where id <> connection_id() and "
               "(info like '%kiv_pc_marker%' or info like '%kiv_pool_barrier%sleep%')")
    if not wait_for(lambda: mariadb(connection, running) == "2"):
        faults.append("the two statements never ran together")
    os.kill(a.pid, signal.SIGQUIT)
    out, err = finish(a)
    slept, _ = other.communicate(timeout=CASE_LIMIT)
    wait_for(lambda: mariadb(connection, running) == "0")
    rows = mariadb(connection, "select count(*) from kiv_pc_t")
    mariadb(connection, "drop table kiv_pc_t")
    if not out.endswith("\n...kiv interrupt...\n") or "may have completed" in out:
        faults.append("the script's output is not that of a cancelled statement:\n" + out)
    if not slept.strip().endswith("0"):
        faults.append("the other client's statement was cut: it gave %r" % slept)
    if rows != "0":
        faults.append("the interrupted statement stored %s row(s)" % rows)
    return ["proxy cancel: %s\n--- stderr\n%s" % (f, err) for f in faults]


def run_script_case(kiv, directory, name, script, host, port, connection, expected, env=None):
    out, err = finish(run_kiv(kiv, directory, name + ".kiv", script, host, port, connection, env))
    return check(name, out, err, expected)


def mariadb(connection, text, port=None):
    host, p, database, user, password = connection
    r = subprocess.run(["mariadb", "--no-defaults", "--batch", "--skip-column-names", "-h", host, "-P",
                        str(port or p), "-u", user, "-p" + password, database, "-e", text],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=CASE_LIMIT)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (text, r.stderr))
    return r.stdout.strip()


def wait_for(condition, limit=CASE_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def run_copied_tag(kiv, directory, connection):
    """Another client of the same user runs a statement that shows the tag
    of the interrupted one: connected directly, the cancel kills the own
    statement (no row comes) and the other runs to its end."""
    host, port = connection[0], connection[1]
    mariadb(connection, "drop table if exists kiv_copy_t; create table kiv_copy_t (w text)")
    faults = []
    a = run_kiv(kiv, directory, "copy.kiv", CONNECT +
                "ExecSql(\"insert into kiv_copy_t select if(sleep(6) = 0, 'kiv_copy_marker', 'cut')\")\n"
                "print \"not here\"\n", host, port, connection)
    ask = ("select left(info, instr(info, '*/') + 1) from information_schema.processlist "
           "where info like '/*kiv:%kiv_copy_marker%'")
    tag = ""
    if not wait_for(lambda: mariadb(connection, ask) != ""):
        faults.append("the statement never began")
    else:
        tag = mariadb(connection, ask)
    copier = subprocess.Popen(["mariadb", "--no-defaults", "--comments", "--batch", "--skip-column-names", "-h", host, "-P",
                               str(port), "-u", connection[3], "-p" + connection[4], connection[2], "-e",
                               tag + " select sleep(4)"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    running = "select count(*) from information_schema.processlist where info like '" + tag.replace("*", "%") + "%'"
    if tag and not wait_for(lambda: mariadb(connection, running) == "2"):
        faults.append("the two statements never ran together")
    os.kill(a.pid, signal.SIGQUIT)
    out, err = finish(a)
    copied, _ = copier.communicate(timeout=CASE_LIMIT)
    wait_for(lambda: mariadb(connection, running) == "0")
    rows = mariadb(connection, "select count(*) from kiv_copy_t")
    mariadb(connection, "drop table kiv_copy_t")
    if not out.endswith("\n...kiv interrupt...\n") or "may have completed" in out:
        faults.append("the script's output is not that of a cancelled statement:\n" + out)
    if copied.strip() != "0":
        faults.append("the other client's statement was cut: it gave %r" % copied)
    if rows != "0":
        faults.append("the interrupted statement stored %s row(s)" % rows)
    return ["copied tag: %s\n--- stderr\n%s" % (f, err) for f in faults]


def main():
    kiv, connectionFile = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(connectionFile) as f:
        connection = f.read().split()
    host, port = connection[0], int(connection[1])
    faults = []
    count = 0
    with tempfile.TemporaryDirectory() as directory:
        count += 1
        faults += run_script_case(kiv, directory, "relay", VERSIONED, host, port, connection, VERSIONED_OUT)
        for version in ("8.0.35-proxy", "11.9.9-MariaDB-proxy"):
            relay = Relay((host, port), version)
            try:
                count += 1
                faults += ["%s %s" % (version, f) for f in
                           run_script_case(kiv, directory, "relay", VERSIONED, host, relay.port, connection,
                                           VERSIONED_OUT)]
            finally:
                relay.close()
        pool = PoolingProxy((host, port), rotate=True)
        try:
            count += 1
            faults += run_script_case(kiv, directory, "pool", POOL, host, pool.port, connection, POOL_OUT)
        finally:
            pool.close()
        # The hostile table directly, through relays of either version and
        # through the pool.
        faults += run_script_case(kiv, directory, "hostile", HOSTILE, host, port, connection, HOSTILE_OUT % (22, 2))
        count += 1
        for version in ("8.0.35-proxy", "11.9.9-MariaDB-proxy"):
            relay = Relay((host, port), version)
            try:
                count += 1
                faults += ["%s %s" % (version, f) for f in
                           run_script_case(kiv, directory, "hostile", HOSTILE, host, relay.port, connection,
                                           HOSTILE_OUT % (17, 7))]
            finally:
                relay.close()
        pool = PoolingProxy((host, port), rotate=True)
        try:
            count += 1
            faults += ["pool " + f for f in run_script_case(kiv, directory, "hostile", HOSTILE, host, pool.port,
                                                            connection, HOSTILE_OUT % (17, 7))]
        finally:
            pool.close()
        # The places of a bare value through a router (a relay that keeps the
        # version): a text with a backslash other than "\_" cannot be
        # written between apostrophes alike in both modes, so where the
        # grammar takes only a quoted text, after a literal and as a
        # column's name it does not give what the literal gives.
        relay = Relay((host, port), mariadb(connection, "select version()"))
        try:
            count += 1
            faults += ["router " + f for f in
                       run_script_case(kiv, directory, "valueplaces", VALUE_PLACES, host, relay.port, connection,
                                       VALUE_PLACES_ROUTED)]
        finally:
            relay.close()
        # Directly and over the Unix socket the driver is sure of the
        # session; through a relay whose upstream socket has the client's
        # port on another address it is not.
        count += 1
        faults += run_script_case(kiv, directory, "backslash", BACKSLASH, host, port, connection, BACKSLASH_SURE)
        sock = os.path.join(os.path.dirname(os.path.abspath(connectionFile)), "mysqld.sock")
        root = ["mariadb", "--no-defaults", "-uroot", "--socket=" + sock, "-e"]
        subprocess.run(root + ["create user if not exists '%s'@'127.0.0.2' identified by '%s'; "
                               "grant all on %s.* to '%s'@'127.0.0.2'; "
                               "create user if not exists '%s'@'localhost' identified by '%s'; "
                               "grant all on %s.* to '%s'@'localhost'" %
                               ((connection[3], connection[4], connection[2], connection[3]) * 2)],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=CASE_LIMIT)
        mirror = PortMirror((host, port))
        try:
            count += 1
            faults += ["mirrored port " + f for f in
                       run_script_case(kiv, directory, "backslash", BACKSLASH, host, mirror.port, connection,
                                       BACKSLASH_UNSURE % "backslash")]
        finally:
            mirror.close()
        count += 1
        faults += ["socket " + f for f in run_script_case(kiv, directory, "socket", SOCKET, host, port, connection,
                                                          SOCKET_OUT, {"MYSQL_UNIX_PORT": sock})]
        for name, script in (("partedsjis", PARTED_SJIS), ("partedmode", PARTED_MODE)):
            pool = PoolingProxy((host, port), rotate=True)
            try:
                count += 1
                faults += run_script_case(kiv, directory, name, script, host, pool.port, connection,
                                          parted_out(name, 25))
            finally:
                pool.close()
        # A value after a character whose last byte begins a pair in
        # another set, the text functions over a text with a backslash, and
        # brackets in MSSQL mode: directly, through a router and the pool.
        relay = Relay((host, port), mariadb(connection, "select version()"))
        try:
            for route, p in (("router", relay.port), ("direct", port)):
                count += 2
                faults += ["%s %s" % (route, f) for f in
                           run_script_case(kiv, directory, "texts", TEXTS, host, p, connection, TEXTS_OUT)]
                faults += ["%s %s" % (route, f) for f in
                           run_script_case(kiv, directory, "mssql", MSSQL, host, p, connection,
                                           "yes\n" + MSSQL_UNSURE if route == "router" else MSSQL_SURE)]
            count += 2
            faults += ["router " + f for f in run_script_case(kiv, directory, "dollar", DOLLAR, host, relay.port,
                                                              connection, dollar_out(True))]
            faults += ["direct gbk " + f for f in run_script_case(kiv, directory, "dollar", DOLLAR_GBK, host, port,
                                                                  connection, dollar_out(False))]
        finally:
            relay.close()
        for name, script, expected in (("dollar", DOLLAR, dollar_out(True)), ("texts", TEXTS, TEXTS_OUT)):
            pool = PoolingProxy((host, port), rotate=True)
            try:
                count += 1
                faults += ["pool " + f for f in run_script_case(kiv, directory, name, script, host, pool.port,
                                                                connection, expected)]
            finally:
                pool.close()
        count += 1
        faults += run_copied_tag(kiv, directory, connection)
        # A server of its own that takes PROXY headers from 127.0.0.3, where
        # the pool's server connections come from.
        top = os.path.join(directory, "proxy-server")
        try:
            mariadb_fixture.start(top, ["--proxy-protocol-networks=127.0.0.3/32"])
            with open(os.path.join(top, "connection.txt")) as f:
                own = f.read().split()
            for name, script, expected in (("proxyvalues", PROXY_VALUES, PROXY_VALUES_OUT),
                                           ("backslash", BACKSLASH, BACKSLASH_UNSURE % "backslash")):
                pool = PoolingProxy((own[0], int(own[1])), rotate=True, proxy_source="127.0.0.3")
                try:
                    count += 1
                    faults += ["proxy pool " + f for f in
                               run_script_case(kiv, directory, name, script, own[0], pool.port, own, expected)]
                finally:
                    pool.close()
            pool = PoolingProxy((own[0], int(own[1])), proxy_source="127.0.0.3")
            try:
                count += 1
                faults += run_proxy_cancel(kiv, directory, own, pool)
            finally:
                pool.close()
        finally:
            mariadb_fixture.stop(top)
        # A server of its own: init_connect is the whole server's.
        top = os.path.join(directory, "gbk-server")
        try:
            mariadb_fixture.start(top, ["--init-connect=SET NAMES gbk", "--session-track-system-variables="])
            with open(os.path.join(top, "connection.txt")) as f:
                own = f.read().split()
            count += 1
            faults += run_script_case(kiv, directory, "untracked", UNTRACKED, own[0], int(own[1]), own,
                                      UNTRACKED_OUT)
        finally:
            mariadb_fixture.stop(top)
    report(faults, count)


def report(faults, count):
    """Prints the faults and a count; exits non-zero when there are any."""
    for f in faults:
        print(f)
    print("%d cases, %d faults" % (count, len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
