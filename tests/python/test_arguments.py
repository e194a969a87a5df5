"""Argument binding and conversion: one table of calls and their errors."""

from __future__ import annotations

import pathlib

import numpy as np
import pyarrow as pa
import pytest

import daderuvevedu as vc

T = pa.table({"a": [1, 2, 3]})

class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class FsPath:
    """An os.PathLike whose __fspath__ gives `v` (or raises it)."""

    def __init__(self, v):
        self.v = v

    def __fspath__(self):
        if isinstance(self.v, BaseException):
            raise self.v
        return self.v


def buffer(tmp_path) -> vc.VornBuffer:
    p = tmp_path / "b.vorn"
    p.write_bytes(b"")
    return vc.read_vorn(str(p))


# (id, call, exception type, exact message or None, message prefix or None)
CASES = [
    # binding
    ("compress missing table", lambda b: vc.compress(), TypeError,
     "compress() missing 1 required positional argument: 'table'", None),
    ("write_vorn missing both", lambda b: vc.write_vorn(), TypeError,
     "write_vorn() missing 2 required positional arguments: 'buf' and 'path'", None),
    ("too many positional", lambda b: vc.compress(T, "auto", "speed", False, 5), TypeError,
     "compress() takes from 1 to 4 positional arguments but 5 were given", None),
    ("too many for a fixed count", lambda b: vc.col("a", "b"), TypeError,
     "col() takes 1 positional arguments but 2 were given", None),
    ("unknown keyword", lambda b: vc.compress(T, level=3), TypeError,
     "compress() got an unexpected keyword argument 'level'", None),
    ("position and keyword", lambda b: vc.compress(T, table=T), TypeError,
     "compress() got multiple values for argument 'table'", None),
    ("method names carry the class", lambda b: vc.VornBuffer.load(), TypeError,
     "VornBuffer.load() missing 1 required positional argument: 'path'", None),
    ("between names its class", lambda b: vc.col("a").between(1), TypeError,
     "Column.between() missing 1 required positional argument: 'hi'", None),
    # text
    ("bytes for text", lambda b: vc.compress(T, strategy=b"rle"), TypeError,
     "argument 'strategy': 'bytes' object cannot be converted to 'str'", None),
    ("bytes for a path", lambda b: vc.read_vorn(b"x.vorn"), TypeError,
     "argument 'path': 'bytes' object cannot be converted to 'str or os.PathLike'", None),
    ("int for a path", lambda b: b.save(3), TypeError,
     "argument 'path': 'int' object cannot be converted to 'str or os.PathLike'", None),
    ("path-like giving bytes", lambda b: vc.decompress_file(FsPath(b"x.vorn")), TypeError,
     "argument 'path': 'FsPath' object gives a bytes path; paths are taken as str only", None),
    ("path-like giving neither", lambda b: vc.read_vorn_schema(FsPath(3)), TypeError, None,
     "argument 'path': expected FsPath.__fspath__() to return str or bytes, not int"),
    ("path-like that raises", lambda b: vc.read_vorn(FsPath(KeyError("no path"))), KeyError, None, None),
    ("path list element", lambda b: vc.VornBatchReader([pathlib.Path("a"), b"b"]), TypeError,
     "argument 'paths': 'bytes' object cannot be converted to 'str or os.PathLike'", None),
    ("embedded NUL in a path-like", lambda b: vc.write_vorn(b, pathlib.Path("a\0b")), ValueError,
     "embedded null byte", None),
    ("int for a name", lambda b: vc.col(5), TypeError,
     "argument 'name': 'int' object cannot be converted to 'str'", None),
    ("lone surrogate", lambda b: vc.col("a\ud800"), UnicodeEncodeError, None, None),
    ("embedded NUL in a path", lambda b: vc.read_vorn("a\0b"), ValueError, "embedded null byte", None),
    ("embedded NUL in save", lambda b: b.save("a\0b"), ValueError, "embedded null byte", None),
    ("embedded NUL in a path list", lambda b: vc.VornBatchReader(["ok", "a\0b"]), ValueError,
     "embedded null byte", None),
    ("embedded NUL in decompress_file", lambda b: vc.decompress_file("a\0b"), ValueError,
     "embedded null byte", None),
    ("embedded NUL in read_vorn_schema", lambda b: vc.read_vorn_schema(path="a\0b"), ValueError,
     "embedded null byte", None),
    ("embedded NUL in load", lambda b: vc.VornBuffer.load("a\0b"), ValueError, "embedded null byte", None),
    # flags
    ("int for a flag", lambda b: vc.compress(T, u64_only=1), TypeError,
     "argument 'u64_only': 'int' object cannot be converted to 'bool'", None),
    ("None for a flag", lambda b: vc.VornWriter(u64_only=None), TypeError,
     "argument 'u64_only': 'NoneType' object cannot be converted to 'bool'", None),
    # values
    ("strategy name", lambda b: vc.compress(T, strategy="RLE"), ValueError,
     "unknown strategy 'RLE'. Use: auto|rle|delta|dict|bitslab|lz4", None),
    ("strategy before profile", lambda b: vc.compress(T, strategy="x", profile="y"), ValueError,
     "unknown strategy 'x'. Use: auto|rle|delta|dict|bitslab|lz4", None),
    ("profile name", lambda b: vc.compress(T, profile="Archive"), ValueError,
     "unknown profile 'Archive'. Use: speed|balanced|archive|brotli", None),
    ("writer profile name", lambda b: vc.VornWriter("fast"), ValueError,
     "unknown profile 'fast'. Use: speed|balanced|archive|brotli", None),
    ("table converted before the names", lambda b: vc.compress(42, strategy="x"), TypeError,
     "expected a pyarrow.Table, a pyarrow.RecordBatch or an object whose __arrow_c_array__ gives a struct array, "
     "got int", None),
    # buffers
    ("str to decompress", lambda b: vc.decompress("abc"), TypeError, "expected VornBuffer or bytes-like object", None),
    ("predicate checked before buf", lambda b: vc.decompress("no buffer", predicate=3), TypeError,
     "argument 'predicate': 'int' object cannot be converted to 'Predicate'", None),
    ("column_name checked before buf", lambda b: vc.decompress("no buffer", column_name=1), TypeError,
     "argument 'column_name': 'int' object cannot be converted to 'str'", None),
    ("method predicate", lambda b: b.decompress(predicate=vc.col("a")), TypeError,
     "argument 'predicate': 'Column' object cannot be converted to 'Predicate'", None),
    ("write_vorn needs a VornBuffer", lambda b: vc.write_vorn(b"abc", "x.vorn"), TypeError,
     "argument 'buf': 'bytes' object cannot be converted to 'VornBuffer'", None),
    ("merge needs a list", lambda b: vc.merge_vorn_buffers(b), TypeError,
     "argument 'buffers': 'VornBuffer' object cannot be converted to 'Sequence'", None),
    ("merge refuses str", lambda b: vc.merge_vorn_buffers("ab"), TypeError,
     "argument 'buffers': 'str' object cannot be converted to 'Sequence'", None),
    ("merge elements", lambda b: vc.merge_vorn_buffers([b, b"x"]), TypeError,
     "argument 'buffers': 'bytes' object cannot be converted to 'VornBuffer'", None),
    ("merge of nothing", lambda b: vc.merge_vorn_buffers([]), ValueError, "no buffers to merge", None),
    # file readers: text where a list is expected
    ("paths as one str", lambda b: vc.VornBatchReader("a.vorn"), TypeError,
     "argument 'paths': 'str' object cannot be converted to 'Sequence'", None),
    ("columns as one str", lambda b: vc.decompress_file("a.vorn", columns="id"), TypeError,
     "argument 'columns': 'str' object cannot be converted to 'Sequence'", None),
    ("column list elements", lambda b: vc.decompress_file("a.vorn", columns=["id", 3]), TypeError,
     "argument 'columns': 'int' object cannot be converted to 'str'", None),
    ("reader predicate", lambda b: vc.VornBatchReader(["a"], None, "p"), TypeError,
     "argument 'predicate': 'str' object cannot be converted to 'Predicate'", None),
    ("reader converts paths first", lambda b: vc.VornBatchReader(3, columns="x"), TypeError,
     "argument 'paths': 'int' object cannot be converted to 'Sequence'", None),
    # integers for predicates
    ("between bound not an integer", lambda b: vc.col("a").between("0", 1), TypeError, None, "argument 'lo': "),
    ("between second bound", lambda b: vc.col("a").between(0, 1.5), TypeError, None, "argument 'hi': "),
    ("between out of range", lambda b: vc.col("a").between(0, 2**127), OverflowError, None, None),
    ("between below range", lambda b: vc.col("a").between(-(2**127) - 1, 0), OverflowError, None, None),
]


@pytest.mark.parametrize("name,call,exc,message,prefix", CASES, ids=[c[0] for c in CASES])
def test_argument_errors(tmp_path, name, call, exc, message, prefix):
    with pytest.raises(exc) as info:
        call(buffer(tmp_path))
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    if prefix is not None:
        assert str(info.value).startswith(prefix), str(info.value)


def test_renamed_type_error_keeps_the_cause():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("no integer here") from e

    with pytest.raises(TypeError) as info:
        vc.col("a").between(Bad(), 1)
    assert str(info.value) == "argument 'lo': no integer here"
    assert isinstance(info.value.__cause__, KeyError)


@pytest.mark.parametrize(
    "kwargs",
    [dict(strategy="auto", profile="speed", u64_only=False), dict(u64_only=True), dict(u64_only=np.True_),
     dict(u64_only=np.False_), dict(strategy="lz4", profile="brotli")],
    ids=["defaults", "bool", "numpy true", "numpy false", "other names"],
)
def test_accepted_arguments_reach_the_writer(kwargs):
    # Valid arguments pass every check and the buffer reads back.
    assert vc.decompress(vc.compress(T, **kwargs)).column("a").to_pylist() == [1, 2, 3]


def test_none_counts_as_absent_for_predicate_and_columns(tmp_path):
    # None is taken as "no predicate" / "all columns": the call goes on to
    # the file (which does not exist).
    for call in (lambda: vc.decompress_file(str(tmp_path / "none.vorn"), predicate=None, columns=None),
                 lambda: vc.VornBatchReader([str(tmp_path / "none.vorn")], None, None)):
        with pytest.raises(FileNotFoundError):
            call()


def test_str_subclasses_are_text():
    class Name(str):
        pass

    assert repr(vc.col(Name("sub"))) == 'col("sub")'


def test_index_objects_are_integers():
    assert repr(vc.col("a").between(Index(-3), Index(2**100))) == (
        f'Predicate(Between {{ column: "a", lo: -3, hi: {2**100} }})')
