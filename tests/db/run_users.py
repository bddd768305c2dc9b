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
at, and through a relay run by kiv's own user or by a third user.

Needs root (it switches users); otherwise every row is skipped.

Usage: run_users.py KIV"""

import os
import pwd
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


def run_kiv(kiv, directory, host, port, connection, row, env=None):
    """kiv as SCRIPT_USER; its output and error output."""
    _, _, database, user, password = connection
    nobody = pwd.getpwnam(SCRIPT_USER)
    command = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups",
               kiv, "-n", "users.kiv", host, str(port), database, user, password, str(row)]
    environment = dict(os.environ, HOME=directory, **(env or {}))
    try:
        r = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=CASE_LIMIT, env=environment)
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode("latin-1"), "timed out"
    return r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def start_relay(directory, upstream):
    """A relay run by SCRIPT_USER: its process and port."""
    for name in ("run_proxied.py", "pooling_proxy.py"):
        shutil.copy(os.path.join(HERE, name), directory)
    code = ("import os, sys, time; sys.path.insert(0, %r); from run_proxied import Proxy; "
            "p = Proxy((%r, %d), 'pass'); print(p.port, flush=True); sys.stdin.read()" % ((directory,) + upstream))
    nobody = pwd.getpwnam(SCRIPT_USER)
    relay = subprocess.Popen(["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                              "--clear-groups", PYTHON, "-c", code], cwd=directory, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    return relay, int(relay.stdout.readline())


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
        with open(os.path.join(scratch, "users.kiv"), "w") as f:
            f.write(SCRIPT)
        # The pid file in a folder of the server's user: looked at by
        # others (mode 0711), its own mode that of a packaged server (0660).
        run_dir = os.path.join(top, "run")
        pid_file = os.path.join(run_dir, "mysqld.pid")
        os.makedirs(run_dir)
        server = pwd.getpwnam(SERVER_USER)
        os.chown(run_dir, server.pw_uid, server.pw_gid)
        share(run_dir, 0o711)
        mariadb_fixture.start(server_dir, user=SERVER_USER, bind="127.0.0.1,::1", pid_file=pid_file)
        share(server_dir, 0o755)
        sock = os.path.join(server_dir, "mysqld.sock")
        with open(os.path.join(server_dir, "connection.txt")) as f:
            connection = f.read().split()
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
        stored = sql(sock, "select group_concat(id order by id) from %s.ux_t" % database)
        if stored != "1,2,3,4,5":
            faults.append("rows stored: %s, not those of the sure rows alone" % stored)
    finally:
        if relay:
            relay.stdin.close()
            relay.wait(timeout=CASE_LIMIT)
        mariadb_fixture.stop(server_dir)
        shutil.rmtree(top, ignore_errors=True)
        if made_user:
            subprocess.run(["userdel", SERVER_USER], capture_output=True)
    report(faults, count)


if __name__ == "__main__":
    main()
