#!/usr/bin/env python3
"""The MySQL driver run by another local user than the server's, as on the
usual install: a server of its own runs as a system user of its own (the
packaged server's `mysql`, made here when missing), and kiv as `nobody`,
who can read neither the server's descriptors nor its pid file.

A direct connection to the server on this machine is sure of the session
whoever runs the script: a value with a backslash inside the script's
quotes is stored byte for byte over loopback TCP, over ::1 and over the
Unix socket, with the pid file readable or not. The driver is not sure,
and the refusal names the cause, where the pid file can not even be looked
at, through a relay run by kiv's own user or by a third user, through a
rotating pool of the server's own user (on a Unix socket, and on TCP with
PROXY headers), and where the pid file is stale. A server on a socket that
root made and handed to it (socket activation) is sure over that socket
where the server's descriptors can be read, and says why not elsewhere.

Needs root (it switches users); otherwise every row is skipped.

Usage: run_users.py KIV"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mariadb_fixture  # noqa: E402
from run_proxied import Proxy  # noqa: E402
from run_sessions import check, report  # noqa: E402

SKIP = 77
CASE_LIMIT = 60.0
SERVER_USER = "mysql"
SCRIPT_USER = "nobody"
HERE = os.path.dirname(os.path.abspath(__file__))
# A Python that any user may run (this one may lie in root's home).
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable

SCRIPT = """a = shell.scriptArgs
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
v = "C:\\\\temp\\\\new"
n = integer(a[7])
try
  ExecSql("insert into ux_t values ($n, '$v')")
  print ExecSql("select hex(s) as h from ux_t where id = $n")
onError
  m = error.message
  print m[1:Index(m, "\\n")]
endtry
"""
# Values whose backslashes the session's character set may read otherwise
# (gbk, sjis, big5 end a character in 0x5c), through a pool where one
# pooled session is gbk: in quotes, bare and inside brackets in quotes.
# None may add a row; each is stored as it is or refused with a message.
POOL_VALUES = [b"\x95\\'), (777, 0x494E4A) -- ", b"C:\\Users\\ANDR\xc3\x89\\Docs", b"\xe8\xa1\xa8\\"]
POOL_SCRIPT = """a = shell.scriptArgs
ConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))
n = integer(a[7])
for x in {"\\x95\\\\'), (777, 0x494E4A) -- ", "C:\\\\Users\\\\ANDR\\xc3\\x89\\\\Docs", "\\xe8\\xa1\\xa8\\\\"}
  for form in {"quoted", "bare", "brackets"}
    n = n + 1
    try
      if (form == "quoted") ExecSql("insert into ux_t values ($n, '$x')")
      if (form == "bare") ExecSql("insert into ux_t values ($n, $x)")
      if (form == "brackets") ExecSql("insert into ux_t values ($n, '[$x]')")
      print form, "stored"
    onError
      m = error.message
      print form, m[1:Index(m, "\\n")]
    endtry
  endfor
endfor
"""
# Which message refuses a value turns on which pooled session answered the
# driver's question (gbk, or the pool's own utf8mb4); each names the cause.
POOL_REFUSED = re.compile(r"^ Error> Param '\$x' (.* connection whose (mode|character set) cannot be asked "
                          r"\((?P<cause>.*)\)|is not well formed in the session's character set) \(pool\.kiv:(8|10)\)$")
SURE = "yes\n{ h={ 433A5C74656D705C6E6577 } } \n"
UNSURE = ("yes\n Error> Param '$v' holds a backslash, which the SQL modes read differently, inside quotes of a "
          "connection whose mode cannot be asked (%s) (users.kiv:6)\n \n")


def sql(sock, text):
    r = subprocess.run(["mariadb", "--no-defaults", "--batch", "--skip-column-names", "-uroot", "--socket=" + sock,
                        "-e", text], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=CASE_LIMIT)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (text, r.stderr))
    return r.stdout.strip()


def ensure_server_user():
    """The server's system user; made (and later removed) when missing."""
    try:
        pwd.getpwnam(SERVER_USER)
        return False
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SERVER_USER],
                       check=True, capture_output=True)
        return True


def share(path, mode):
    os.chmod(path, mode)


def as_user(name):
    entry = pwd.getpwnam(name)
    return ["setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid, "--clear-groups"]


def run_kiv(kiv, directory, host, port, connection, row, env=None, user=SCRIPT_USER, script="users.kiv"):
    """kiv as `user`; its output and error output."""
    _, _, database, login, password = connection
    command = (as_user(user) if user != "root" else []) + [
        kiv, "-n", script, host, str(port), database, login, password, str(row)]
    environment = dict(os.environ, HOME=directory, **(env or {}))
    try:
        r = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=CASE_LIMIT, env=environment)
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode("latin-1"), "timed out"
    return r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def start_helper(directory, user, make):
    """A relay or a pool made by the Python expression `make` (with p.port),
    run by `user` until its standard input closes: its process and port."""
    for name in ("run_proxied.py", "pooling_proxy.py"):
        shutil.copy(os.path.join(HERE, name), directory)
    code = ("import sys; sys.path.insert(0, %r); from run_proxied import Proxy; "
            "from pooling_proxy import PoolingProxy; p = %s; print(p.port, flush=True); sys.stdin.read()"
            % (directory, make))
    helper = subprocess.Popen(as_user(user) + [PYTHON, "-c", code], cwd=directory, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    line = helper.stdout.readline().strip()
    return helper, int(line) if line.isdigit() else None


def stop_helper(helper):
    helper.stdin.close()
    helper.wait(timeout=CASE_LIMIT)


def start_relay(directory, upstream):
    """A relay run by SCRIPT_USER: its process and port."""
    return start_helper(directory, SCRIPT_USER, "Proxy((%r, %d), 'pass')" % upstream)


def seed_gbk(connection, where, extra):
    """One pooled session of a new pool made gbk by a client of its own,
    followed by `extra` statements, so that the pool's turns fall either way."""
    _, _, database, user, password = connection
    r = subprocess.run(["mariadb", "--no-defaults", "-u", user, "-p" + password] + where +
                       [database, "-e", "set names gbk;" + " do 0;" * extra], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=CASE_LIMIT)
    if r.returncode != 0:
        raise RuntimeError("seeding the pool: " + r.stderr)


def check_pool_output(name, out, err, cause):
    """Every value in quotes refused with a message that names `cause` or
    the value's form, every bare one stored."""
    lines = [line for line in out.split("\n") if line.strip()]
    wanted = ["yes"] + ["quoted", "bare", "brackets"] * len(POOL_VALUES)
    faults = []
    if len(lines) != len(wanted):
        faults.append("%d lines, not %d" % (len(lines), len(wanted)))
    for line, form in zip(lines, wanted):
        if form in ("yes", "bare"):
            good = line.rstrip() == ("yes" if form == "yes" else "bare stored")
        else:
            found = line.startswith(form + " ") and POOL_REFUSED.match(line[len(form) + 1:])
            good = bool(found) and found.group("cause") in (None, cause)
        if not good:
            faults.append("line %r" % line)
    if "Sanitizer" in err or "runtime error:" in err:
        faults.append("sanitizer report")
    return ["%s: %s\n--- output\n%s--- stderr\n%s" % (name, f, out, err) for f in faults]


def pool_rows(kiv, scratch, connection, sock, run_dir):
    """A rotating pool of the server's user, on a Unix socket in front of
    the server's socket and on TCP with PROXY headers from 127.0.0.3 (on a
    port of its own, and on the server's port at an address where the
    server does not listen): the driver is not sure, and the values are
    stored exactly or refused. The faults and the number of cases."""
    host, port = connection[0], int(connection[1])
    pool_sock = os.path.join(run_dir, "pool.sock")
    faults, count, first = [], 0, 100
    for extra in (0, 1):
        for route in ("socket", "proxy", "server's port"):
            if route == "socket":
                make = "PoolingProxy(%r, rotate=True, listen_path=%r)" % (sock, pool_sock)
            else:
                make = "PoolingProxy((%r, %d), rotate=True, proxy_source='127.0.0.3', listen=(%r, %d))" % (
                    host, port, "127.0.0.1" if route == "proxy" else "127.0.0.2", 0 if route == "proxy" else port)
            pool, pool_port = start_helper(scratch, SERVER_USER, make)
            try:
                pool_host = "127.0.0.2" if route == "server's port" else host
                seed_gbk(connection, ["--socket=" + pool_sock] if route == "socket" else
                         ["-h", pool_host, "-P", str(pool_port)], extra)
                count += 1
                if route == "socket":
                    out, err = run_kiv(kiv, scratch, "localhost", port, connection, first, {"MYSQL_UNIX_PORT": pool_sock},
                                       script="pool.kiv")
                    cause = "the connection goes to the socket %s, not to the server's socket %s" % (pool_sock, sock)
                else:
                    out, err = run_kiv(kiv, scratch, pool_host, pool_port, connection, first, script="pool.kiv")
                    cause = "the connection goes to port %d, not to the server's port %d" % (pool_port, port)
                    if route == "server's port":
                        cause = ("the connection goes to the address 127.0.0.2, not to one the server listens on "
                                 "(127.0.0.1,::1)")
                faults += check_pool_output("a pool of the server's user on the %s, %d more" % (route, extra),
                                            out, err, cause)
            finally:
                stop_helper(pool)
                if os.path.exists(pool_sock):
                    os.unlink(pool_sock)
            # Each value stored as it is, under the ids of its forms.
            stored = sql(sock, "select id, hex(s) from kivtest.ux_t where id > %d and id <= %d order by id"
                         % (first, first + 9))
            wanted = []
            for k, value in enumerate(POOL_VALUES):
                wanted.append("%d\t%s" % (first + 3 * k + 2, value.hex().upper()))
            if stored.split("\n") != wanted:
                faults.append("the pool on the %s, %d more: stored\n%s\nnot\n%s" % (route, extra, stored, "\n".join(wanted)))
            first += 10
    injected = sql(sock, "select count(*) from kivtest.ux_t where id = 777")
    if injected != "0":
        faults.append("rows injected through the pools: %s" % injected)
    return faults, count


def stale_pid_rows(kiv, scratch, connection, sock, pid_file):
    """The server's pid file names a process that is gone, or another one:
    over TCP and over the socket, run by root and by the server's user, the
    refusal says so. The faults and the number of cases."""
    host, port = connection[0], connection[1]
    with open(pid_file) as f:
        kept = f.read()
    gone = subprocess.Popen(["true"])
    gone.wait()
    faults, count = [], 0
    states = [("naming a process gone", gone.pid, "names no running process", ("root", SERVER_USER)),
              ("naming another process", os.getpid(), "names process %d, which does not hold the connection" % os.getpid(),
               ("root",))]
    try:
        for state, pid, says, users in states:
            with open(pid_file, "w") as f:
                f.write("%d\n" % pid)
            for user in users:
                for route, h, env in (("TCP", host, {}), ("the socket", "localhost", {"MYSQL_UNIX_PORT": sock})):
                    count += 1
                    out, err = run_kiv(kiv, scratch, h, port, connection, 30 + count, env, user=user)
                    faults += check("a pid file %s, %s, run by %s" % (state, route, user), out, err,
                                    UNSURE % ("the server's pid file %s %s" % (pid_file, says)))
    finally:
        with open(pid_file, "w") as f:
            f.write(kept)
    return faults, count


def start_server(top, name, options=(), **more):
    """A server of SERVER_USER in top/NAME, its pid file in a folder of the
    server's user looked at by others (mode 0711), the file's own mode that
    of a packaged server (0660): the folder, the pid file, the socket and
    the connection's fields."""
    server_dir = os.path.join(top, name)
    run_dir = os.path.join(top, "run-" + name)
    pid_file = os.path.join(run_dir, "mysqld.pid")
    os.makedirs(run_dir)
    server = pwd.getpwnam(SERVER_USER)
    os.chown(run_dir, server.pw_uid, server.pw_gid)
    share(run_dir, 0o711)
    mariadb_fixture.start(server_dir, options, user=SERVER_USER, pid_file=pid_file, **more)
    share(server_dir, 0o755)
    with open(os.path.join(server_dir, "connection.txt")) as f:
        connection = f.read().split()
    return run_dir, pid_file, os.path.join(server_dir, "mysqld.sock"), connection


def activated_rows(kiv, scratch, top, connection):
    """A server of the server's user on a Unix socket that this process (a
    root process, as the system manager is) made and handed to it: sure
    where the server's descriptors can be read, and otherwise the refusal
    says why. The faults and the number of cases."""
    _, pid_file, sock, own = start_server(top, "activated", activate=True)
    _, port, database, user, password = own
    sql(sock, "create user '%s'@'localhost' identified by '%s'; grant all on %s.* to '%s'@'localhost'; "
              "create table %s.ux_t (id int, s varbinary(40))" % (user, password, database, user, database))
    faults, count = [], 0
    unsure = UNSURE % ("the server's socket was made by process %d of user root, and the server's pid file %s "
                       "cannot be read to tell whether the server holds the connection" % (os.getpid(), pid_file))
    for k, (who, expected) in enumerate((("root", SURE), (SERVER_USER, SURE), (SCRIPT_USER, unsure)), 1):
        count += 1
        out, err = run_kiv(kiv, scratch, "localhost", port, own, k, {"MYSQL_UNIX_PORT": sock}, user=who)
        faults += check("an activated socket, run by %s" % who, out, err, expected)
    stored = sql(sock, "select group_concat(id order by id) from %s.ux_t" % database)
    if stored != "1,2":
        faults.append("rows stored on the activated server: %s, not those of the sure rows alone" % stored)
    return faults, count


def main():
    kiv = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("skipped: switching users needs root")
        sys.exit(SKIP)
    made_user = ensure_server_user()
    faults = []
    count = 0
    top = tempfile.mkdtemp(prefix="kiv-users-")
    share(top, 0o755)
    server_dir = os.path.join(top, "server")
    scratch = os.path.join(top, "scratch")
    relay = None
    try:
        # The script's directory, and a copy of kiv that SCRIPT_USER may run
        # wherever the build tree lies.
        os.makedirs(scratch)
        nobody = pwd.getpwnam(SCRIPT_USER)
        os.chown(scratch, nobody.pw_uid, nobody.pw_gid)
        shutil.copy(kiv, os.path.join(top, "kiv"))
        kiv = os.path.join(top, "kiv")
        share(kiv, 0o755)
        for name, text in (("users.kiv", SCRIPT), ("pool.kiv", POOL_SCRIPT)):
            with open(os.path.join(scratch, name), "w") as f:
                f.write(text)
        # PROXY headers are taken from 127.0.0.3 alone, where a pool's
        # server connections come from.
        run_dir, pid_file, sock, connection = start_server(
            top, "server", ["--proxy-protocol-networks=127.0.0.3/32"], bind="127.0.0.1,::1")
        host, port, database, user, password = connection
        sql(sock, "create user '%s'@'::1' identified by '%s'; grant all on %s.* to '%s'@'::1'; "
                  "create user '%s'@'localhost' identified by '%s'; grant all on %s.* to '%s'@'localhost'; "
                  "create table %s.ux_t (id int, s varbinary(40))"
            % ((user, password, database, user) * 2 + (database,)))
        rows = [
            ("loopback TCP, the pid file unreadable", host, port, {}, None, SURE),
            ("::1", "::1", port, {}, None, SURE),
            ("the socket", "localhost", port, {"MYSQL_UNIX_PORT": sock}, None, SURE),
            ("loopback TCP, the pid file readable", host, port, {}, 0o644, SURE),
            ("the socket, the pid file readable", "localhost", port, {"MYSQL_UNIX_PORT": sock}, 0o644, SURE),
        ]
        for k, (name, h, p, env, mode, expected) in enumerate(rows, 1):
            if mode is not None:
                share(pid_file, mode)
            count += 1
            out, err = run_kiv(kiv, scratch, h, p, connection, k, env)
            faults += check(name, out, err, expected)
        share(pid_file, 0o660)
        # Not even looked at: the driver says which file.
        share(run_dir, 0o700)
        count += 1
        out, err = run_kiv(kiv, scratch, host, port, connection, 20)
        faults += check("the pid file out of sight", out, err, UNSURE % (
            "the server's pid file %s could not be read: Permission denied" % pid_file))
        share(run_dir, 0o711)
        # A relay of kiv's own user, and one of a third user (this test's own).
        relay, relay_port = start_relay(scratch, (host, int(port)))
        count += 1
        out, err = run_kiv(kiv, scratch, host, relay_port, connection, 21)
        faults += check("a relay of the script's user", out, err, UNSURE % (
            "the other end of the connection is process %d of user %s, not the server" % (relay.pid, SCRIPT_USER)))
        third = Proxy((host, int(port)), "pass")
        try:
            count += 1
            out, err = run_kiv(kiv, scratch, host, third.port, connection, 22)
            faults += check("a relay of another user", out, err, UNSURE % (
                "the other end of the connection is a process of user %s, not the server"
                % pwd.getpwuid(os.getuid()).pw_name))
        finally:
            third.close()
        stored = sql(sock, "select group_concat(id order by id) from %s.ux_t where id < 100" % database)
        if stored != "1,2,3,4,5":
            faults.append("rows stored: %s, not those of the sure rows alone" % stored)
        found, n = pool_rows(kiv, scratch, connection, sock, run_dir)
        faults += found
        count += n
        found, n = stale_pid_rows(kiv, scratch, connection, sock, pid_file)
        faults += found
        count += n
        found, n = activated_rows(kiv, scratch, top, connection)
        faults += found
        count += n
    finally:
        if relay:
            stop_helper(relay)
        mariadb_fixture.stop(server_dir)
        mariadb_fixture.stop(os.path.join(top, "activated"))
        shutil.rmtree(top, ignore_errors=True)
        if made_user:
            subprocess.run(["userdel", SERVER_USER], capture_output=True)
    report(faults, count)


if __name__ == "__main__":
    main()
