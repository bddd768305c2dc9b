#!/usr/bin/env python3
"""A private MariaDB server for the database tests.

  mariadb_fixture.py start DIR   makes a data directory under DIR, starts
                                 mariadbd on 127.0.0.1 at a free port with its
                                 socket in DIR, creates the test database and
                                 user, and writes DIR/connection.txt:
                                 "host port database user password"
  mariadb_fixture.py stop DIR    stops that server and removes DIR

Nothing system-wide is used or changed. Any failure exits non-zero.
"""
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time

# The listening sockets of activated servers, by directory.
ACTIVATED = {}
DATABASE = "kivtest"
USER = "kivtest"
# A test-only credential of this private, loopback-only server.
PASSWORD = "kivtest-fixture-pw"
START_SECONDS = 60


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)


def as_root():
    return os.geteuid() == 0


def as_user(name):
    """The command prefix that runs a program as the system user `name`."""
    return ["setpriv", "--reuid=" + name, "--regid=" + str(pwd.getpwnam(name).pw_gid), "--clear-groups"]


def activated(path):
    """A listening Unix socket at `path` that any user may reach, and what
    hands it to the server as a socket unit does: the socket becomes the
    server's descriptor 3, named in LISTEN_FDS and LISTEN_PID. The process
    that listened (this one) stays the one SO_PEERCRED names."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o777)
    listener.listen(64)

    def hand_on():
        os.dup2(listener.fileno(), 3)
        os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()), LISTEN_FDNAMES="mariadb.socket")
    return listener, hand_on


def start(top, options=(), user=None, bind="127.0.0.1", pid_file=None, activate=False):
    """`options`: further options of the server. `user`: the system user
    the server runs as, as a packaged server runs (root only); the
    directory is then that user's. `pid_file`: where the server writes its
    pid (DIR/mysqld.pid unless given). `activate`: the server's socket is
    made by this process and handed to the server (socket activation); the
    server then listens on nothing else."""
    if os.path.exists(top):
        stop(top)
    data = os.path.join(top, "data")
    os.makedirs(data)
    # Temporary tables of its own: servers set up side by side in the shared
    # /tmp have lost each other's bootstrap tables there.
    tmp = os.path.join(top, "tmp")
    os.makedirs(tmp)
    sock = os.path.join(top, "mysqld.sock")
    prefix = []
    if user:
        entry = pwd.getpwnam(user)
        for path in (top, data, tmp):
            os.chown(path, entry.pw_uid, entry.pw_gid)
        prefix = as_user(user)
    own = ["--user=root"] if as_root() and not user else []
    r = run(prefix + ["mariadb-install-db", "--no-defaults", "--datadir=" + data, "--tmpdir=" + tmp,
                      "--auth-root-authentication-method=socket", "--skip-test-db"] + own)
    if r.returncode != 0:
        sys.exit("mariadb-install-db failed:\n" + r.stdout + r.stderr)
    port = free_port()
    log = open(os.path.join(top, "server.log"), "w")
    listener, hand_on = activated(sock) if activate else (None, None)
    server = subprocess.Popen(
        prefix + ["mariadbd", "--no-defaults", "--datadir=" + data, "--tmpdir=" + tmp, "--socket=" + sock,
                  "--port=%d" % port,
                  "--bind-address=" + bind, "--pid-file=" + (pid_file or os.path.join(top, "mysqld.pid")),
                  "--skip-name-resolve", "--innodb-buffer-pool-size=16M", "--skip-log-bin"] + list(options) + own,
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True, preexec_fn=hand_on,
        pass_fds=(3,) if activate else ())
    if listener:
        # Kept open here as the system manager keeps its own.
        ACTIVATED[top] = listener
    with open(os.path.join(top, "server.pid"), "w") as f:
        f.write(str(server.pid))
    deadline = time.time() + START_SECONDS
    client = ["mariadb", "--no-defaults", "-uroot", "--socket=" + sock]
    while True:
        if server.poll() is not None:
            sys.exit("mariadbd exited:\n" + open(os.path.join(top, "server.log")).read())
        if run(client + ["-e", "select 1"]).returncode == 0:
            break
        if time.time() > deadline:
            server.kill()
            sys.exit("mariadbd did not answer within %d s" % START_SECONDS)
        time.sleep(0.2)
    setup = ("create database %s character set utf8mb4; "
             "create user '%s'@'127.0.0.1' identified by '%s'; "
             "grant all on %s.* to '%s'@'127.0.0.1';") % (DATABASE, USER, PASSWORD, DATABASE, USER)
    r = run(client + ["-e", setup])
    if r.returncode != 0:
        server.kill()
        sys.exit("setting up the test database failed:\n" + r.stderr)
    with open(os.path.join(top, "connection.txt"), "w") as f:
        f.write("127.0.0.1 %d %s %s %s\n" % (port, DATABASE, USER, PASSWORD))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop(top):
    listener = ACTIVATED.pop(top, None)
    if listener:
        listener.close()
    pid_file = os.path.join(top, "server.pid")
    if os.path.exists(pid_file):
        pid = int(open(pid_file).read().strip() or 0)
        if pid > 0:
            try:
                os.kill(pid, 15)
                for _ in range(150):
                    if not alive(pid):
                        break
                    time.sleep(0.1)
                else:
                    os.kill(pid, 9)
            except ProcessLookupError:
                pass
    shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    (start if sys.argv[1] == "start" else stop)(os.path.abspath(sys.argv[2]))
