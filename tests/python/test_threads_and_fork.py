"""The module in a forked child, under multiprocessing, and from threads."""

from __future__ import annotations

import pytest

from conftest import run_python

FOOTER_WORK = """
import os
import daderuvevedu as vc

def work():
    data = bytes(8) + (0).to_bytes(4, "little") + (0).to_bytes(4, "little") + (16).to_bytes(4, "little") \\
        + (0x56524E32).to_bytes(4, "little")
    assert vc.inspect(data).num_blocks == 0
    p = (vc.col("a") > 1) & (vc.col("b") <= 2)
    assert "And" in repr(p)
"""

CORE_WORK = """
import os
import pyarrow as pa
import daderuvevedu as vc

def work():
    table = pa.table({"id": pa.array(range(200_000), pa.int64()),
                      "s": [f"v{i % 100}" for i in range(200_000)],
                      "f": pa.array([i / 7 for i in range(200_000)])})
    back = vc.decompress(vc.compress(table, profile="archive"))
    assert back.column_names == table.column_names
    assert all(back.column(n).equals(table.column(n)) for n in table.column_names)
"""

FORK = """
work()  # use the module (and the core's thread pool) before forking
pid = os.fork()
if pid == 0:
    try:
        work()
    except BaseException:
        import traceback
        traceback.print_exc()
        os._exit(1)
    os._exit(0)
_, status = os.waitpid(pid, 0)
assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
work()
"""

MULTIPROCESSING = """
import multiprocessing as mp

def child(_):
    work()
    return True

if __name__ == "__main__":
    work()
    with mp.get_context("fork").Pool(2) as pool:
        assert pool.map(child, range(4)) == [True] * 4
"""

THREADS = """
import threading
errors = []

def run():
    try:
        for _ in range(3):
            work()
    except BaseException as e:
        errors.append(e)

threads = [threading.Thread(target=run) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert not errors, errors
"""


def test_fork_after_use():
    run_python(FOOTER_WORK + FORK, timeout=60)


@pytest.mark.parametrize("scenario", [FORK, MULTIPROCESSING, THREADS], ids=["fork", "multiprocessing", "threads"])
def test_core_after_fork_and_from_threads(scenario):
    # A deadlock (a pool thread left waiting in a child, or waiting for the
    # interpreter lock) shows as the subprocess's timeout.
    run_python(CORE_WORK + scenario, timeout=120)
