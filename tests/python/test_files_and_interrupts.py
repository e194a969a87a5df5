"""Saving over files that others read, reading only regular files, Ctrl-C
and out-of-memory through the pyarrow exchange, column names that the C
interface would cut, and Ctrl-C while a table writer waits for another."""

from __future__ import annotations

import errno
import fcntl
import os
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import traceback

import pyarrow as pa
import pytest

import daderuvevedu as vc

# ---- saving while another process reads ----

TABLES = """
import pyarrow as pa

def tables():
    n = 300_000
    big = pa.table({"id": pa.array([(i * 2654435761) % 2**32 for i in range(n)], pa.int64()),
                    "s": [f"s{(i * 7919) % 5003}" for i in range(n)]})
    small = pa.table({"id": pa.array(range(10), pa.int64())})
    return big, small

def which(table, expected):
    # The index of the expected table that `table` equals whole, else None.
    for k, e in enumerate(expected):
        if table.column_names == e.column_names and table.num_rows == e.num_rows and all(
                table.column(c).combine_chunks().equals(e.column(c).combine_chunks()) for c in e.column_names):
            return k
    return None
"""

# Once the reader is ready, saves the two tables over one path in turn, by
# both calls, for about three seconds, then leaves the file `done` beside it.
WRITER = TABLES + """
import os, sys, time
import daderuvevedu as vc

path, done, ready = sys.argv[1:4]
big, small = (vc.compress(t) for t in tables())
give_up = time.monotonic() + 60
while not os.path.exists(ready) and time.monotonic() < give_up:
    time.sleep(0.01)
saves, end = 0, time.monotonic() + 3
while time.monotonic() < end or saves < 40:
    if saves % 2:
        big.save(path)
    else:
        vc.write_vorn(small, path)
    saves += 1
open(done, "w").close()
print(saves)
"""

# Reads the path by every file reader until the writer is done; every read
# must give one of the two tables whole.
READER = TABLES + """
import os, sys, time
import daderuvevedu as vc

path, done, ready = sys.argv[1:4]
expected = tables()
seen = [0, 0]
open(ready, "w").close()
give_up = time.monotonic() + 60  # a writer that died must not keep this running
while True:
    finished = os.path.exists(done) or time.monotonic() > give_up
    results = [vc.decompress_file(path), vc.read_vorn(path).decompress(), vc.VornBuffer.load(path).decompress()]
    # A batch reader takes its schema from the first file when it is made: a
    # step that finds the other table there since then refuses it.
    replaced = "does not match the reader's schema"
    batches = vc.VornBatchReader([path, path])
    for _ in range(2):
        try:
            results.append(next(batches))
        except ValueError as e:
            assert replaced in str(e), e
    try:
        results += [pa.Table.from_batches([b]) for b in vc.VornBatchReader([path]).to_reader()]
    except ValueError as e:
        assert replaced in str(e), e
    names = vc.read_vorn_schema(path).names
    assert names in (["id", "s"], ["id"]), names
    for r in results:
        k = which(r, expected)
        assert k is not None, (r.num_rows, r.column_names)
        seen[k] += 1
    if finished:
        break
print(seen[0], seen[1])
"""


def concurrent_save_and_read(tmp_path, monkeypatch):
    args = [str(tmp_path / name) for name in ("t.vorn", "done", "ready")]
    vc.compress(pa.table({"id": pa.array(range(10), pa.int64())})).save(args[0])
    reader = subprocess.Popen([sys.executable, "-c", READER, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    writer = subprocess.run([sys.executable, "-c", WRITER, *args], capture_output=True, text=True,
                            timeout=120)
    out, err = reader.communicate(timeout=120)
    assert writer.returncode == 0, writer.stderr
    # A reader killed by SIGBUS exits with -7 (135 from a shell).
    assert reader.returncode == 0, (reader.returncode, err)
    big_reads, small_reads = map(int, out.split())
    assert big_reads + small_reads > 0
    assert int(writer.stdout) >= 40
    assert sorted(os.listdir(tmp_path)) == ["done", "ready", "t.vorn"]  # no temporary file left


# ---- what a save keeps ----

BYTES = b"new bytes of the buffer"


def buffer_of_bytes(tmp_path):
    src = tmp_path / "src.bin"
    src.write_bytes(BYTES)
    buf = vc.read_vorn(str(src))
    src.unlink()
    return buf


def permission_bits_kept(tmp_path, monkeypatch):
    buf = buffer_of_bytes(tmp_path)
    old = os.umask(0o027)
    try:
        buf.save(str(tmp_path / "new.vorn"))
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "new.vorn").st_mode) == 0o640  # 0666 less the umask
    target = tmp_path / "t.vorn"
    target.write_bytes(b"x" * 9000)
    os.chmod(target, 0o604)
    vc.write_vorn(buf, str(target))
    assert target.read_bytes() == BYTES
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o604


def symlink_stays_a_link(tmp_path, monkeypatch):
    buf = buffer_of_bytes(tmp_path)
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "t.vorn").write_bytes(b"old")
    os.symlink("real/t.vorn", tmp_path / "link.vorn")
    os.symlink("real/missing.vorn", tmp_path / "dangling.vorn")
    buf.save(str(tmp_path / "link.vorn"))
    vc.write_vorn(buf, str(tmp_path / "dangling.vorn"))
    for link, real in (("link.vorn", "t.vorn"), ("dangling.vorn", "missing.vorn")):
        assert os.path.islink(tmp_path / link)
        assert (tmp_path / "real" / real).read_bytes() == BYTES
    assert sorted(os.listdir(tmp_path / "real")) == ["missing.vorn", "t.vorn"]


def fifo_written_in_place(tmp_path, monkeypatch):
    buf = buffer_of_bytes(tmp_path)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    buf.save(str(fifo))
    reader.join(timeout=60)
    assert got == [BYTES]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


def device_written_in_place(tmp_path, monkeypatch):
    # A device node of our own with the numbers of /dev/full: renaming a file
    # over it would "succeed"; writing to it must fail and leave the node.
    node = tmp_path / "full"
    try:
        os.mknod(node, stat.S_IFCHR | 0o600, os.makedev(1, 7))
    except PermissionError:
        pytest.skip("no permission to make a device node")
    with pytest.raises(OSError) as info:
        buffer_of_bytes(tmp_path).save(str(node))
    assert (info.value.errno, info.value.strerror, info.value.filename) == (errno.ENOSPC, "No space left on device",
                                                                            str(node))
    assert stat.S_ISCHR(os.lstat(node).st_mode)


def save_as_unprivileged_user(d, others_file):
    # A read-only file stays refused (and unchanged) even though its
    # directory would let a new file take its place; a writable file in a
    # closed directory, and another user's writable file in a sticky
    # directory, are still written (in place: neither can be replaced).
    buf = vc.read_vorn(os.path.join(d, "src.bin"))
    with pytest.raises(PermissionError) as info:
        buf.save(os.path.join(d, "open", "ro.vorn"))
    assert info.value.filename == os.path.join(d, "open", "ro.vorn")
    buf.save(os.path.join(d, "closed", "rw.vorn"))
    if others_file:
        buf.save(os.path.join(d, "sticky", "theirs.vorn"))


def unprivileged_permissions(tmp_path, monkeypatch):
    d = tempfile.mkdtemp()  # outside tmp_path, whose parents an unprivileged user may not enter
    try:
        os.chmod(d, 0o755)
        with open(os.path.join(d, "src.bin"), "wb") as f:
            f.write(BYTES)
        for sub, mode in (("open", 0o777), ("closed", 0o755), ("sticky", 0o1777)):
            os.mkdir(os.path.join(d, sub))
            os.chmod(os.path.join(d, sub), mode)
        ro, rw = os.path.join(d, "open", "ro.vorn"), os.path.join(d, "closed", "rw.vorn")
        theirs = os.path.join(d, "sticky", "theirs.vorn")
        for p, mode in ((ro, 0o444), (rw, 0o666), (theirs, 0o666)):
            with open(p, "wb") as f:
                f.write(b"old")
            os.chmod(p, mode)
        if os.geteuid() != 0:
            save_as_unprivileged_user(d, others_file=False)
        else:
            # Root may write anything: check as "nobody" in a child process.
            os.chown(rw, 65534, 65534)
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    os.setgroups([])
                    os.setgid(65534)
                    os.setuid(65534)
                    save_as_unprivileged_user(d, others_file=True)
                    code = 0
                except BaseException:
                    traceback.print_exc()
                finally:
                    os._exit(code)
            _, status = os.waitpid(pid, 0)
            assert os.waitstatus_to_exitcode(status) == 0
        with open(ro, "rb") as f:
            assert f.read() == b"old"
        with open(rw, "rb") as f:
            assert f.read() == BYTES
        if os.geteuid() == 0:
            with open(theirs, "rb") as f:
                assert f.read() == BYTES
            assert os.stat(theirs).st_uid == 0
        for sub, names in (("open", ["ro.vorn"]), ("closed", ["rw.vorn"]), ("sticky", ["theirs.vorn"])):
            assert sorted(os.listdir(os.path.join(d, sub))) == names
    finally:
        subprocess.run(["rm", "-rf", d], check=True)


# ---- reading: regular files only ----

# In a child with bounded memory: without the check, /dev/zero is read until
# memory runs out and a FIFO without a writer blocks the open forever.
READ_SPECIAL = """
import os, resource, sys
import daderuvevedu as vc
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
d = sys.argv[1]
os.mkfifo(os.path.join(d, "pipe"))
for path in ("/dev/zero", os.path.join(d, "pipe")):
    for read in (vc.read_vorn, vc.VornBuffer.load, vc.decompress_file, vc.read_vorn_schema):
        try:
            read(path)
        except RuntimeError as e:
            mapped = read in (vc.decompress_file, vc.read_vorn_schema)
            assert str(e) == ("io error: " if mapped else "") + path + ": not a regular file", (read, path, str(e))
        else:
            raise AssertionError((read, path))
for read in (vc.read_vorn, vc.VornBuffer.load, vc.decompress_file, vc.read_vorn_schema):
    try:
        read(d)
    except IsADirectoryError as e:
        assert e.filename == d, (read, e)
    else:
        raise AssertionError(read)
"""


def reads_refuse_special_files(tmp_path, monkeypatch):
    proc = subprocess.run([sys.executable, "-c", READ_SPECIAL, str(tmp_path)], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr


# ---- the pyarrow exchange ----

class Raising:
    """An Arrow producer whose export raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __arrow_c_array__(self, requested_schema=None):
        raise self.exc


class TableRaising:
    """Stands in for pyarrow.Table; combine_chunks raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def combine_chunks(self):
        raise self.exc


def raised_unchanged(exc, use_table):
    def case(tmp_path, monkeypatch):
        obj = Raising(exc) if not use_table else TableRaising(exc)
        if use_table:
            monkeypatch.setattr(pa, "Table", TableRaising)
        for compress in (vc.compress, vc.VornWriter().compress):
            with pytest.raises(BaseException) as info:
                compress(obj)
            assert info.value is exc and type(info.value) is type(exc)
    return case


def ordinary_errors_still_wrapped(tmp_path, monkeypatch):
    with pytest.raises(RuntimeError, match=r"^Arrow FFI: ValueError: bad export$") as info:
        vc.compress(Raising(ValueError("bad export")))
    assert isinstance(info.value.__cause__, ValueError)


# ---- column names ----

def nul_in_column_names(tmp_path, monkeypatch):
    for make in (pa.table, pa.record_batch):
        for compress in (vc.compress, vc.VornWriter().compress):
            obj = make({"ok": [1], "ab\x00cd": [2]})
            with pytest.raises(ValueError) as info:
                compress(obj)
            assert str(info.value) == ("column 1 has a name with a NUL character ('ab\\x00cd'), "
                                       "which cannot be stored: rename the column")
    unusual = pa.table({"ab cd": [1], "é\t✓": [2], "": [3]})
    assert vc.decompress(vc.compress(unusual)).column_names == unusual.column_names


# ---- Ctrl-C while a writer waits for the table's writer lock ----

# Writes to the table while the test holds its writer lock; reports what the
# call ended with.
WAIT_FOR_LOCK = """
import signal, sys
import pyarrow as pa
import daderuvevedu as vc
signal.signal(signal.SIGINT, signal.default_int_handler)  # even where the runner ignores SIGINT
root, op = sys.argv[1:3]
t = vc.VornTable(root)
buf = vc.compress(pa.table({"a": pa.array([1, 2, 3], pa.int32())}))
schema = vc.TableSchema([vc.SchemaField(1, "a", "int32"), vc.SchemaField(2, "b", "utf8")])
try:
    if op == "append":
        v = t.append(buf)
    elif op == "evolve_schema":
        v = t.evolve_schema(schema)
    else:
        v = t.evolve_schema_with_options(schema, vc.EvolveOptions())
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
else:
    print("committed", v, flush=True)
"""


def has_open(pid, path):
    # Whether the process holds a descriptor of `path` (it opens the lock
    # file just before it waits).
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except FileNotFoundError:
        return False
    for fd in names:
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except OSError:
            pass
    return False


def poll(condition, timeout=60.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def table_files(root):
    return {d: sorted(os.listdir(root / d)) for d in ("_vorn_log", "data")}


def interrupted_lock_wait(op):
    def case(tmp_path, monkeypatch):
        if not os.path.isdir("/proc/self/fd"):
            pytest.skip("needs /proc to see the writer waiting")
        root = tmp_path / "t"
        t = vc.VornTable(str(root))
        t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int32")]))
        lock_path = os.path.realpath(root / "_vorn_log" / "writer.lock")
        with open(lock_path, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # another writer, stopped mid-commit
            before = table_files(root)
            child = subprocess.Popen([sys.executable, "-c", WAIT_FOR_LOCK, str(root), op],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                assert poll(lambda: has_open(child.pid, lock_path) or child.poll() is not None)
                assert child.poll() is None, child.communicate()
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=60)
            finally:
                if child.poll() is None:
                    child.kill()
                    child.communicate()
            assert (child.returncode, out) == (0, "KeyboardInterrupt\n"), err
            assert table_files(root) == before  # no entry, no data file, no temporary
        assert t.current_version() == 0
        # With the lock free, the same write goes through.
        child = subprocess.run([sys.executable, "-c", WAIT_FOR_LOCK, str(root), op], capture_output=True,
                               text=True, timeout=60)
        assert child.stdout == "committed 1\n", child.stderr
    return case


CASES = {
    "concurrent save and read": concurrent_save_and_read,
    "save keeps the permission bits": permission_bits_kept,
    "a symbolic link stays a link": symlink_stays_a_link,
    "a FIFO is written in place": fifo_written_in_place,
    "a device is written in place": device_written_in_place,
    "read-only file and closed directory": unprivileged_permissions,
    "reads refuse /dev/zero, a FIFO and a directory": reads_refuse_special_files,
    "KeyboardInterrupt from __arrow_c_array__": raised_unchanged(KeyboardInterrupt(), False),
    "MemoryError from __arrow_c_array__": raised_unchanged(MemoryError("export"), False),
    "SystemExit from __arrow_c_array__": raised_unchanged(SystemExit(3), False),
    "KeyboardInterrupt from combine_chunks": raised_unchanged(KeyboardInterrupt(), True),
    "MemoryError from combine_chunks": raised_unchanged(MemoryError("combine"), True),
    "other export errors stay Arrow FFI": ordinary_errors_still_wrapped,
    "NUL in a column name": nul_in_column_names,
    "Ctrl-C while an append waits for the writer lock": interrupted_lock_wait("append"),
    "Ctrl-C while a schema change waits for the writer lock": interrupted_lock_wait("evolve_schema"),
    "Ctrl-C while a schema change with options waits": interrupted_lock_wait("evolve_schema_with_options"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_files_and_interrupts(case, tmp_path, monkeypatch):
    case(tmp_path, monkeypatch)


# ---- saves killed part way ----

# Saves one 16 MiB buffer over the path again and again until killed.
SAVE_FOREVER = """
import os, sys
import pyarrow as pa
import daderuvevedu as vc

buf = vc.compress(pa.table({"b": [os.urandom(1 << 20) for _ in range(16)]}))
while True:
    buf.save(sys.argv[1])
"""

# A writer at work: holds the lock on a temporary of the path until its
# standard input closes.
LIVE_WRITER = """
import fcntl, sys
with open(sys.argv[1], "w") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    print("holding", flush=True)
    sys.stdin.read()
"""


def test_killed_saves_leave_nothing_after_the_next_save(tmp_path):
    target = tmp_path / "t.vorn"
    buf = vc.compress(pa.table({"id": pa.array(range(1000), pa.int64())}))
    buf.save(str(target))

    def temporaries():
        return sorted(n for n in os.listdir(tmp_path) if n.startswith(".t.vorn.") and n.endswith(".tmp"))

    # Kill a saver while its temporary is being written (its next save would
    # have removed what an earlier one left), ...
    for _ in range(50):
        if temporaries():
            break
        saver = subprocess.Popen([sys.executable, "-c", SAVE_FOREVER, str(target)], stderr=subprocess.PIPE)
        try:
            assert poll(lambda: temporaries() or saver.poll() is not None)
            assert saver.poll() is None, saver.communicate()
        finally:
            saver.kill()
            saver.communicate()
    assert len(temporaries()) == 1
    # ... leave what two more killed savers would have, ...
    for name in (f".t.vorn.{'0' * 16}.tmp", f".t.vorn.{'9f' * 8}.tmp"):
        (tmp_path / name).write_bytes(b"partly written")
    # ... and one more temporary, of a writer still at work.
    live = f".t.vorn.{'ab' * 8}.tmp"
    writer = subprocess.Popen([sys.executable, "-c", LIVE_WRITER, str(tmp_path / live)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline() == "holding\n"
        (tmp_path / "other.tmp").write_bytes(b"not ours")
        buf.save(str(target))
        assert sorted(os.listdir(tmp_path)) == [live, "other.tmp", "t.vorn"]
    finally:
        writer.communicate(timeout=60)
    vc.write_vorn(buf, str(target))
    assert sorted(os.listdir(tmp_path)) == ["other.tmp", "t.vorn"]
    assert vc.read_vorn(str(target)).to_bytes() == buf.to_bytes()
