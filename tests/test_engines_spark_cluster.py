"""corvalen_columns on a Spark standalone cluster on loopback, the wheel shipped to the executors
as a packed environment: one master and two workers, each a JVM of its own, and jobs from a
driver that does not have the module, submitted classically and through Spark Connect."""

import json
import os
import socket
import subprocess
import sys
import time

import pytest

import spark_cluster
from engine_rows import TEXT_FUNCTIONS, engine, expected, first_error, java_missing, names

ROWS = names(3000, seed=11)
PARTITIONS = 6
JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spark_cluster_job.py")
# The client compiler alone and the serial collector: every JVM here lives for seconds, so the
# optimising compiler does not pay for itself. On this 2-core machine the module took 66 s of
# processor time with these options and 114 s without them.
JAVA_OPTIONS = "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC"
WORKERS = 2
START_LIMIT = 90
JOB_LIMIT = 300


def settings_checked():
    """The wheel to ship, once every reason to skip has been ruled out."""
    if sys.version_info[:2] != (3, 12):
        pytest.skip("the cluster tests run on CPython 3.12 on the host alone (not on 3.13, nor in "
                    "the Debian chroot): one interpreter shows how the wheel is shipped, and the "
                    "cluster adds more than a minute to the run")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("not under the sanitizers: the cluster's JVMs and Python workers would start "
                    "with them preloaded")
    engine("pyspark")
    engine("pyarrow")
    pytest.importorskip("venv_pack", reason="venv-pack is not installed here "
                        "(scripts/engines.sh installs it)")
    if java_missing():
        pytest.skip("no Java runtime for Spark (scripts/engines.sh installs default-jre-headless)")
    wheel = os.environ.get("CORVALEN_WHEEL", "")
    if not os.path.isfile(wheel):
        pytest.skip("CORVALEN_WHEEL names no wheel file: the executors' environment is made from "
                    "the wheel (scripts/lib.sh's run_python_suite sets it)")
    return wheel


def spark_home():
    import pyspark

    return os.path.dirname(os.path.abspath(pyspark.__file__))


def base_environment(**extra):
    """The environment of every Spark process here: loopback, little memory, no Python paths of
    this test run."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "VIRTUAL_ENV", "PYSPARK_PYTHON", "PYSPARK_DRIVER_PYTHON",
                           "SPARK_HOME", "SPARK_CONF_DIR")}
    env.update({"SPARK_HOME": spark_home(), "SPARK_LOCAL_IP": "127.0.0.1",
                "SPARK_DAEMON_MEMORY": "192m", "SPARK_DAEMON_JAVA_OPTS": JAVA_OPTIONS, **extra})
    return env


class Cluster:
    def __init__(self, root):
        self.root = root
        self.port, self.ui_port = spark_cluster.free_port(), spark_cluster.free_port()
        self.url = f"spark://127.0.0.1:{self.port}"
        self.daemons = []
        self.worker_dirs = []
        self.archive = None
        self.driver_python = None
        self.connect_server = None
        self.connect_port = None

    def start(self, name, command, env):
        daemon = spark_cluster.Daemon(name, command, env, os.path.join(self.root, f"{name}.log"))
        self.daemons.append(daemon)
        return daemon

    def settings(self):
        """Spark settings of every application on the cluster: one core from each worker, so that
        both run tasks, and everything bound to loopback."""
        return {
            "spark.master": self.url,
            "spark.driver.host": "127.0.0.1",
            "spark.driver.bindAddress": "127.0.0.1",
            "spark.driver.memory": "512m",
            "spark.executor.memory": "512m",
            "spark.executor.cores": "1",
            "spark.cores.max": str(WORKERS),
            "spark.scheduler.minRegisteredResourcesRatio": "1.0",
            "spark.locality.wait": "0",
            # A failing task fails its job at once, not after three more tries.
            "spark.task.maxFailures": "1",
            "spark.ui.enabled": "false",
            "spark.ui.showConsoleProgress": "false",
            "spark.sql.execution.arrow.maxRecordsPerBatch": "400",
            "spark.driver.extraJavaOptions": JAVA_OPTIONS,
            "spark.executor.extraJavaOptions": JAVA_OPTIONS,
        }

    def submit_command(self, *arguments, **settings):
        command = [os.path.join(spark_home(), "bin", "spark-submit")]
        for key, value in {**self.settings(), **settings}.items():
            command += ["--conf", f"{key}={value}"]
        return command + list(arguments)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    wheel = settings_checked()
    root = str(tmp_path_factory.mktemp("spark-cluster"))
    cluster = Cluster(root)
    spark_class = os.path.join(spark_home(), "bin", "spark-class")
    try:
        cluster.start("master", [spark_class, "org.apache.spark.deploy.master.Master",
                                 "--host", "127.0.0.1", "--port", str(cluster.port),
                                 "--webui-port", str(cluster.ui_port)],
                      # No REST submission server: it would listen on a fixed port.
                      base_environment(SPARK_MASTER_OPTS="-Dspark.master.rest.enabled=false"))
        for number in range(1, WORKERS + 1):
            work = os.path.join(root, f"worker-{number}")
            local = os.path.join(root, f"worker-{number}-local")
            os.makedirs(local)
            cluster.worker_dirs.append(work)
            cluster.start(f"worker-{number}",
                          [spark_class, "org.apache.spark.deploy.worker.Worker",
                           "--host", "127.0.0.1", "--port", str(spark_cluster.free_port()),
                           "--webui-port", str(spark_cluster.free_port()), "--cores", "1",
                           "--memory", "512m", "--work-dir", work, cluster.url],
                          base_environment(SPARK_LOCAL_DIRS=local))
        # The JVMs start meanwhile.
        cluster.archive = spark_cluster.make_environment(wheel, os.path.join(root, "environment"))
        cluster.driver_python = spark_cluster.make_driver_environment(os.path.join(root, "driver"),
                                                           "corvalen")
        spark_cluster.wait_for_workers(cluster.ui_port, WORKERS, cluster.daemons, START_LIMIT)
        yield cluster
    finally:
        left = spark_cluster.stop_daemons(cluster.daemons)
        spark_cluster.remove_environments(root)
        if left:
            pytest.fail(f"processes of the cluster outlived SIGKILL: {left}")


def run_driver(cluster, name, command, env, output, meanwhile=None):
    """Runs a driver in a session of its own to its end, calling `meanwhile(driver)` once it has
    started, and makes sure nothing of its session is left. Returns what it wrote to `output`."""
    driver = spark_cluster.Daemon(name, command, env, os.path.join(cluster.root, f"{name}.log"))
    try:
        if meanwhile is not None:
            meanwhile(driver)
        code = driver.process.wait(timeout=JOB_LIMIT)
    except subprocess.TimeoutExpired:
        code = None
    finally:
        left = spark_cluster.stop_daemons([driver])
    assert not left, f"processes of the {name} driver outlived SIGKILL: {left}"
    assert code == 0, (f"the {name} driver exited with status {code}:\n"
                       f"{spark_cluster.log_tail(driver.log_path, 60)}")
    with open(output) as file:
        return json.load(file)


def write_input(cluster):
    path = os.path.join(cluster.root, "input.json")
    with open(path, "w") as file:
        json.dump({"names": ROWS, "functions": list(TEXT_FUNCTIONS), "partitions": PARTITIONS},
                  file)
    return path


def start_connect_server(cluster):
    """Starts a Spark Connect server in the foreground against the cluster, with the gRPC port
    on loopback."""
    cluster.connect_port = spark_cluster.free_port()
    command = cluster.submit_command(
        "--class", "org.apache.spark.sql.connect.service.SparkConnectServer", "spark-internal",
        **{"spark.connect.grpc.binding.address": "127.0.0.1",
           "spark.connect.grpc.binding.port": str(cluster.connect_port)})
    # spark-submit sizes the server's JVM as a daemon's, by SPARK_DAEMON_MEMORY, not by
    # spark.driver.memory, and Spark refuses a driver of less than 450 MiB.
    cluster.connect_server = cluster.start("connect-server", command,
                                           base_environment(SPARK_DAEMON_MEMORY="512m"))


def start_connect_server_once_granted(cluster):
    """Starts the Connect server once the running application holds every core. The master
    grants cores in the order applications register, and the server's application keeps its
    cores while it runs: started earlier, it could take them first and the classic job would
    wait for ever; started now, its JVM boots beside the classic job and its application waits
    for the cores until that job ends."""

    def meanwhile(driver):
        deadline = time.monotonic() + START_LIMIT
        while driver.process.poll() is None and time.monotonic() < deadline:
            if any(app.get("cores") == WORKERS
                   for app in spark_cluster.master_state(cluster.ui_port).get("activeapps", [])):
                start_connect_server(cluster)
                return
            time.sleep(0.25)

    return meanwhile


@pytest.fixture(scope="module")
def register_run(cluster):
    """corvalen_columns.spark.register from a driver that has the module (this test's own
    interpreter), under spark-submit, the executors' module from the shipped archive. It runs
    before the classic job, since the Connect server that job starts keeps its cores."""
    output = os.path.join(cluster.root, "register.json")
    command = cluster.submit_command(JOB, "register", write_input(cluster), output,
                                     **{"spark.archives": f"{cluster.archive}#environment"})
    env = base_environment(PYSPARK_PYTHON="./environment/bin/python",
                           PYSPARK_DRIVER_PYTHON=sys.executable)
    return run_driver(cluster, "register", command, env, output)


@pytest.fixture(scope="module")
def classic_run(cluster):
    """The job under spark-submit in client mode: the archive through spark.archives, the
    executors' interpreter through PYSPARK_PYTHON, the driver's own through
    PYSPARK_DRIVER_PYTHON."""
    output = os.path.join(cluster.root, "classic.json")
    command = cluster.submit_command(JOB, "classic", write_input(cluster), output,
                                     **{"spark.archives": f"{cluster.archive}#environment"})
    env = base_environment(PYSPARK_PYTHON="./environment/bin/python",
                           PYSPARK_DRIVER_PYTHON=cluster.driver_python)
    return run_driver(cluster, "classic", command, env, output,
                      start_connect_server_once_granted(cluster))


@pytest.fixture(scope="module")
def connect_server(cluster, classic_run):
    """The Connect server, started while the classic job ran, once it listens. The cluster's
    fixture stops it with the daemons."""
    if cluster.connect_server is None:
        start_connect_server(cluster)
    server = cluster.connect_server
    deadline = time.monotonic() + START_LIMIT
    while True:
        server.check_running()
        try:
            with socket.create_connection(("127.0.0.1", cluster.connect_port), timeout=1):
                break
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the Connect server did not listen within {START_LIMIT} "
                                   f"s:\n{spark_cluster.log_tail(server.log_path)}") from None
            time.sleep(0.25)
    return server, f"sc://127.0.0.1:{cluster.connect_port}"


@pytest.fixture(scope="module")
def connect_run(cluster, connect_server):
    """The same job from a Spark Connect client: the archive through addArtifacts, the
    executors' interpreter through spark.sql.execution.pyspark.python."""
    _server, url = connect_server
    output = os.path.join(cluster.root, "connect.json")
    command = [cluster.driver_python, "-I", JOB, "connect", write_input(cluster), output, url,
               cluster.archive]
    return run_driver(cluster, "connect", command, base_environment(), output)


MODES = ["classic", "connect"]
# How many directories below a worker's directory each mode's Python workers run.
DEPTH = {"classic": 2, "connect": 3}
# What the cluster's listening processes run, by a word of their command lines.
KINDS = ["deploy.master.Master", "deploy.worker.Worker", "CoarseGrainedExecutorBackend",
         "SparkConnectServer", "pyspark.daemon"]


def test_register_gives_sql_functions_that_run_on_the_executors(register_run):
    services = expected("krn_service", ROWS)
    assert register_run["groups"] == sorted(
        ([service, services.count(service)] for service in set(services)), key=repr)


@pytest.mark.parametrize("mode", MODES)
def test_every_row_matches_the_per_call_functions(request, mode):
    rows = request.getfixturevalue(f"{mode}_run")["rows"]
    assert [row[0] for row in rows] == list(range(len(ROWS)))
    for column, function in enumerate(TEXT_FUNCTIONS, start=1):
        assert [row[column] for row in rows] == expected(function, ROWS), function


@pytest.mark.parametrize("mode", MODES)
def test_both_workers_ran_tasks_from_the_shipped_environment(request, cluster, mode):
    rows = request.getfixturevalue(f"{mode}_run")["rows"]
    workers = set()
    for *_, pid, cwd, module_file in rows:
        # An executor works in <worker dir>/<application id>/<executor id>. The archive is
        # unpacked there for a classic job, and for a Connect session in a directory of the
        # session's below it, where the session's Python workers run.
        work = next((work for work in cluster.worker_dirs if cwd.startswith(work + os.sep)), None)
        assert work is not None, f"task {pid} ran in {cwd}, in no worker's directory"
        assert len(os.path.relpath(cwd, work).split(os.sep)) == DEPTH[mode], cwd
        assert module_file.startswith(os.path.join(cwd, "environment") + os.sep), (cwd,
                                                                                  module_file)
        workers.add(work)
    assert workers == set(cluster.worker_dirs)


@pytest.mark.parametrize("mode", MODES)
def test_an_invalid_row_fails_the_job_with_its_token(request, mode):
    error = request.getfixturevalue(f"{mode}_run")["error"]
    row, token = first_error("krn_service", ROWS[:50])
    assert error is not None, "the job with an invalid row succeeded"
    assert f"ValueError: {token}" in error and f"at row {row}" in error, error


def test_the_cluster_listens_on_loopback_only(cluster, connect_server, connect_run):
    # While the Connect server's application runs, so do its executors, in the workers' sessions,
    # and their Python daemons.
    server, _url = connect_server
    listening = spark_cluster.listening_addresses()
    kinds, outside = set(), []
    for daemon in [*cluster.daemons, server]:
        for pid in daemon.members():
            command = spark_cluster.command_line(pid)
            kind = next((kind for kind in KINDS if kind in command), command)
            for inode in spark_cluster.socket_inodes(pid) & listening.keys():
                kinds.add(kind)
                address, port = listening[inode]
                if not spark_cluster.is_loopback(address):
                    outside.append((daemon.name, pid, kind, address, port))
    assert not outside
    # Every kind of process listens somewhere, so each kind was looked at.
    assert kinds == set(KINDS)


def test_stopping_a_daemon_ends_every_group_of_its_session(tmp_path):
    # A daemon that ignores SIGTERM, and a child of it that moves to a process group of its own
    # and ignores it too, as PySpark's Python daemon makes its group: both must end.
    child = ("import os, signal, time; os.setpgid(0, 0); "
             "signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(60)")
    parent = ("import signal, subprocess, sys, time; "
              "signal.signal(signal.SIGTERM, signal.SIG_IGN); "
              f"subprocess.Popen([sys.executable, '-c', {child!r}]); time.sleep(60)")
    daemon = spark_cluster.Daemon("stubborn", [sys.executable, "-c", parent], None,
                                  str(tmp_path / "stubborn.log"))
    try:
        deadline = time.monotonic() + 30
        while len(set(daemon.members().values())) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(set(daemon.members().values())) == 2, daemon.members()
    finally:
        left = spark_cluster.stop_daemons([daemon], grace=0.5)
    assert left == {} and daemon.members() == {}
