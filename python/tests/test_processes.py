"""Processes and threads: two writers through the module, the interpreter lock released while
the engine waits, the figures of vorn info, and the interpreter the module is built for."""

import json
import os
import subprocess
import sys
import threading
import time

import pytest
from conftest import make

import vornstore

WRITER = """
import sys, vornstore
with vornstore.open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[3])):
        f[f"{sys.argv[2]}{i}"] = str(i).encode()
        f.insert("BOTH", sys.argv[2].encode())
"""

# Takes the writers' lock byte of the file, says so, and gives it back when told to or after
# a few seconds.
HOLDER = """
import fcntl, select, sys
with open(sys.argv[1], "r+b") as f:
    fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)
    print("locked", flush=True)
    select.select([sys.stdin], [], [], 5)
    fcntl.lockf(f, fcntl.LOCK_UN, 1, 0)
"""


def test_two_processes_write_one_file():
    n = 150
    with make("SHARED", key_length=6, record_size=4, records=1000):
        pass
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, "SHARED", p, str(n)])
               for p in ("A", "B")]
    assert [w.wait(120) for w in writers] == [0, 0]
    with vornstore.open("SHARED") as f:
        assert len(f) == 2 * n + 1
        assert all(f[f"{p}{i}"] == str(i).encode().ljust(4, b"\0") for p in "AB" for i in range(n))
        assert sorted(f.get_all("BOTH")) == sorted([b"A\0\0\0"] * n + [b"B\0\0\0"] * n)
        assert f.check() == []


def test_a_writer_waiting_for_the_lock_lets_other_threads_run():
    f = make("WAIT")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, "WAIT.vrn"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    assert holder.stdout.readline() == b"locked\n"
    events = []

    def writer():
        f["K"] = b"stored"
        events.append("stored")

    t = threading.Thread(target=writer)
    t.start()
    time.sleep(0.5)  # the writer is in the engine by now, waiting for the lock
    events.append("main ran")  # only if the writer let go of the interpreter lock
    holder.communicate(b"go\n", timeout=30)
    t.join(30)
    assert events == ["main ran", "stored"]
    assert f["K"] == b"stored\0\0"
    f.close()


def test_a_held_turn_keeps_other_writers_waiting_until_it_ends():
    f = make("TURN")
    with f.turn():
        with f.turn():  # turns nest
            for i in range(50):
                f[f"K{i}"] = b"mine"
        other = subprocess.Popen([sys.executable, "-c", WRITER, "TURN", "X", "1"])
        time.sleep(0.5)
        assert other.poll() is None and "X0" not in f  # waiting for the turn
        f.erase(f.insert("GONE", b""))
    assert other.wait(60) == 0
    assert f["X0"] == b"0".ljust(8, b"\0") and len(f) == 52
    with f.turn():
        f.close()  # the turn ends with the file
    with make("TURN2"):
        pass
    with vornstore.open("TURN2") as ro:
        with pytest.raises(vornstore.error) as e:
            ro.turn().__enter__()
        assert e.value.code == 16


def test_stats_are_the_figures_of_vorn_info(vorn):
    with make("INFO", key_length=5, record_size=10, records=300) as f:
        for i in range(40):
            f[f"K{i}"] = b"x"
        f.erase(f.insert("GONE", b""))
        stats = f.stats()
        info = json.loads(vorn("info", "INFO", "--json"))
        # The checker's count of problems is what f.check() lists.
        assert info.pop("problems") == 0 and f.check() == []
    assert stats == info
    assert stats["live"] == 40 and stats["deleted"] == 1


def test_the_tests_run_under_the_interpreter_the_module_is_built_for():
    built_for = os.path.realpath(vornstore.interpreter)
    assert built_for == os.path.realpath(os.environ["VORNSTORE_INTERPRETER"])
    assert os.path.realpath(sys.executable) == built_for
    assert built_for in vornstore.__doc__ or vornstore.interpreter in vornstore.__doc__
