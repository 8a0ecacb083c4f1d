"""A Spark standalone cluster on loopback for the cluster tests: daemons each in a session of its
own, stopped by process group; the packed environment that ships the wheel; the sockets that the
cluster's processes listen on."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import venv


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now (the daemon binds it soon after)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def log_tail(path, lines=40):
    try:
        with open(path, errors="replace") as file:
            return "".join(file.readlines()[-lines:])
    except OSError as error:
        return f"(no log: {error})"


class Daemon:
    """A process started in a session of its own. Its session holds it and everything it starts
    (a worker's executors, an executor's Python daemon and workers), unless a descendant starts a
    session of its own, which none here does; PySpark's Python daemon does make a process group of
    its own inside the session, so the session is what gathers them all."""

    def __init__(self, name, command, env, log_path):
        self.name = name
        self.log_path = log_path
        # It works in the directory of its log, so that nothing it writes lands in the caller's.
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(command, env=env, cwd=os.path.dirname(log_path),
                                            stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        # A session leader's pid is the id of its session and of its first process group.
        self.session = self.process.pid

    def check_running(self):
        code = self.process.poll()
        if code is not None:
            raise RuntimeError(f"{self.name} exited with status {code}:\n{log_tail(self.log_path)}")

    def members(self):
        """{pid: process group} of the processes of the session that have not ended."""
        return session_members(self.session)


def session_members(session):
    """{pid: process group} of the processes of a session that have not ended (a zombie has
    ended; only its entry is left for its parent to collect)."""
    members = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                stat = file.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after it do not.
        state, _parent, group, sid = stat[stat.rindex(")") + 2:].split()[:4]
        if int(sid) == session and state != "Z":
            members[int(entry)] = int(group)
    return members


def signal_groups(daemon, number):
    for group in set(daemon.members().values()):
        try:
            os.killpg(group, number)
        except ProcessLookupError:
            pass


def stop_daemons(daemons, grace=10.0):
    """Stops every process group of each daemon's session by its id: SIGTERM, then SIGKILL for
    what is left after `grace` seconds. Returns {name: {pid: command}} of the sessions with a
    member that outlived SIGKILL."""
    for daemon in daemons:
        signal_groups(daemon, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(daemon.members() for daemon in daemons):
        time.sleep(0.1)
    for daemon in daemons:
        signal_groups(daemon, signal.SIGKILL)
    left = {}
    for daemon in daemons:
        try:
            daemon.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        # A killed process is gone once the kernel has torn it down; give that a moment.
        deadline = time.monotonic() + 5
        while (members := daemon.members()) and time.monotonic() < deadline:
            time.sleep(0.1)
        if members:
            left[daemon.name] = {pid: command_line(pid) for pid in members}
    return left


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "(ended)"


def master_state(master_ui_port):
    """The master's state (workers, applications), from its web UI's JSON."""
    url = f"http://127.0.0.1:{master_ui_port}/json/"
    with urllib.request.urlopen(url, timeout=2) as response:
        return json.load(response)


def alive_workers(master_ui_port):
    """The workers that the master lists as ALIVE."""
    return [worker for worker in master_state(master_ui_port).get("workers", [])
            if worker.get("state") == "ALIVE"]


def wait_for_workers(master_ui_port, count, daemons, limit):
    """Waits until `count` workers have registered with the master, failing with the daemons'
    logs once any daemon has exited or `limit` seconds have passed."""
    deadline = time.monotonic() + limit
    workers = []
    while time.monotonic() < deadline:
        for daemon in daemons:
            daemon.check_running()
        try:
            workers = alive_workers(master_ui_port)
        except OSError:
            workers = []
        if len(workers) >= count:
            return workers
        time.sleep(0.25)
    logs = "\n".join(f"--- {d.name}\n{log_tail(d.log_path, 15)}" for d in daemons)
    raise RuntimeError(f"{len(workers)} of {count} workers registered with the master within "
                       f"{limit} s\n{logs}")


def make_environment(wheel, directory):
    """A venv with the wheel and pyarrow (the version this interpreter has, so that pip takes it
    from its cache), made with the base interpreter of this one, so of the same minor version, and
    packed by venv-pack into <directory>.tar.gz. Returns the archive's path."""
    from importlib.metadata import version

    packages = [f"pyarrow=={version('pyarrow')}"]
    venv.EnvBuilder(with_pip=False, symlinks=True).create(directory)
    python = os.path.join(directory, "bin", "python")
    install = [sys.executable, "-m", "pip", "--python", python, "install", "-q",
               "--disable-pip-version-check", "--no-input", "--only-binary", ":all:"]
    run([*install, wheel, *packages])
    archive = f"{directory}.tar.gz"
    # Stored without compression: it goes over loopback only, where packing and unpacking
    # would cost more time than the bytes saved.
    run([sys.executable, "-m", "venv_pack", "-p", directory, "-o", archive,
         "--compress-level", "0", "-q"])
    return archive


def run(command):
    """Runs a command to its end; a failure raises with what it printed."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with status {done.returncode}:\n"
                           f"{done.stdout}{done.stderr}")


def make_driver_environment(directory, exclude_prefix):
    """A venv for a driver that has this interpreter's packages but not those whose names start
    with `exclude_prefix`: its site-packages holds a link to each of the others."""
    venv.EnvBuilder(with_pip=False, symlinks=True).create(directory)
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    target = os.path.join(directory, "lib", version, "site-packages")
    source = next(path for path in sys.path
                  if path.endswith("site-packages") and path.startswith(sys.prefix))
    for entry in os.listdir(source):
        if not entry.startswith(exclude_prefix) and entry != "__pycache__":
            os.symlink(os.path.join(source, entry), os.path.join(target, entry))
    return os.path.join(directory, "bin", "python")


def socket_inodes(pid):
    """The inodes of the sockets that process `pid` has open."""
    inodes = set()
    try:
        entries = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for entry in entries:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{entry}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def listening_addresses():
    """{inode: (address, port)} of every TCP socket in the LISTEN state, IPv4 and IPv6, with the
    address as text."""
    listening = {}
    for table, family in (("/proc/net/tcp", socket.AF_INET), ("/proc/net/tcp6", socket.AF_INET6)):
        try:
            with open(table) as file:
                lines = file.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, state, inode = fields[1], fields[3], int(fields[9])
            if state != "0A":
                continue
            address, port = local.split(":")
            # The kernel prints each 32-bit word of the address in host (little-endian) order.
            raw = b"".join(int(address[i:i + 8], 16).to_bytes(4, "little")
                           for i in range(0, len(address), 8))
            listening[inode] = (socket.inet_ntop(family, raw), int(port, 16))
    return listening


def is_loopback(address):
    return address.startswith("127.") or address in ("::1", "::ffff:127.0.0.1") or (
        address.startswith("::ffff:127."))


def remove_environments(root):
    """Removes the packed environment under `root`: the venv, its archive and each executor's
    unpacked copy, some 170 MB each, so that kept temporary directories stay small."""
    for directory, subdirectories, files in os.walk(root):
        if "environment" in subdirectories:
            shutil.rmtree(os.path.join(directory, "environment"))
            subdirectories.remove("environment")
        if "environment.tar.gz" in files:
            os.remove(os.path.join(directory, "environment.tar.gz"))
