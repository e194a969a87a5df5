"""Damaged text in a table's log or a file's footer: bytes that are not
UTF-8, or bytes after a NUL. Every call that reads them raises RuntimeError
with the core error's display text, bytes that are not UTF-8 shown as
escapes; none raises UnicodeDecodeError."""

from __future__ import annotations

import os

import pyarrow as pa
import pytest

import daderuvevedu as vc

ENTRY_HEAD = (b'{"version":1,"timestamp_ms":2,"operation":"append","data_files_added":[],'
              b'"data_files_removed":[],"row_count_delta":0')
PARSE_ERROR = "[json.exception.parse_error.101] parse error at line 1, column {}: syntax error while parsing "

# (case, bytes of the log entry at version 1, detail of the parse error as Python shows it)
LOG_ENTRIES = [
    ("byte 0xFF in a string", ENTRY_HEAD + b',"metadata":{"k":"\xff"}}',
     PARSE_ERROR.format(len(ENTRY_HEAD) + 19) + "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xff'"),
    ("cut UTF-8 sequence in a key", ENTRY_HEAD + b',"\xc3":1}',
     PARSE_ERROR.format(len(ENTRY_HEAD) + 4)
     + "object key - invalid string: ill-formed UTF-8 byte; last read: '\"\\xc3\"'; expected string literal"),
    ("junk after a NUL", ENTRY_HEAD + b'}\0 this is not JSON {{{',
     PARSE_ERROR.format(len(ENTRY_HEAD) + 2) + "value - unexpected control character U+0000 (NUL); expected end of input"),
    # Valid UTF-8 in a message crosses unchanged.
    ("operation outside the six", ENTRY_HEAD.replace(b'"append"', '"été"'.encode()) + b"}",
     "unknown variant `été`, expected one of `create`, `append`, `delete`, `compact`, `schema_change`, `metadata`"),
]

SCHEMA = vc.TableSchema([vc.SchemaField(1, "a", "int32")])


def ints(values) -> vc.VornBuffer:
    return vc.compress(pa.table({"a": pa.array(values, pa.int32())}))


TABLE_CALLS = [
    ("current_version", lambda t: t.current_version()),
    ("live_files", lambda t: t.live_files()),
    ("current_schema", lambda t: t.current_schema()),
    ("field_ids_for_current_schema", lambda t: t.field_ids_for_current_schema()),
    ("scan", lambda t: t.scan()),
    ("append", lambda t: t.append(ints([1]))),
    ("evolve_schema", lambda t: t.evolve_schema(SCHEMA)),
    ("evolve_schema_with_options", lambda t: t.evolve_schema_with_options(SCHEMA, vc.EvolveOptions())),
]


@pytest.mark.parametrize("text,detail", [c[1:] for c in LOG_ENTRIES], ids=[c[0] for c in LOG_ENTRIES])
def test_a_damaged_log_entry_fails_every_table_call(tmp_path, text, detail):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(SCHEMA)
    log = root / "_vorn_log"
    (log / "00000001.json").write_bytes(text)
    expected = f"invalid vorn file: bad log entry {log / '00000001.json'}: {detail}"
    for name, call in TABLE_CALLS:
        with pytest.raises(RuntimeError) as e:
            call(t)
        assert str(e.value) == expected, name
    assert sorted(n for n in os.listdir(log) if n.endswith(".json")) == ["00000000.json", "00000001.json"]


NOT_UTF8 = "invalid vorn file: column list is not valid UTF-8"


def damaged_footer(name: bytes) -> bytes:
    """A valid buffer whose footer names the column `name` (top-level "id"
    or the struct child "inner") with its first byte replaced by 0xFF; the
    lengths stay as they were."""
    good = vc.compress(pa.table({"id": [1, 2, 3], "s": [{"inner": 1}, {"inner": 2}, None]})).to_bytes()
    quoted = b'"name":"' + name + b'"'
    assert good.count(quoted) == 1
    return good.replace(quoted, b'"name":"\xff' + name[1:] + b'"')


# (call, path of the damaged file -> result, expected message with {path})
FOOTER_CALLS = [
    ("decompress", lambda path: vc.decompress(path.read_bytes()), NOT_UTF8),
    ("VornBuffer.decompress", lambda path: vc.read_vorn(str(path)).decompress(), NOT_UTF8),
    ("inspect", lambda path: vc.inspect(path.read_bytes()), NOT_UTF8),
    ("merge_vorn_buffers", lambda path: vc.merge_vorn_buffers([vc.read_vorn(str(path.parent / "good.vorn")),
                                                                      vc.read_vorn(str(path))]), NOT_UTF8),
    # Every reader of a file names it.
    ("decompress_file", lambda path: vc.decompress_file(str(path)),
     "invalid vorn file: {path}: column list is not valid UTF-8"),
    ("decompress_file with columns", lambda path: vc.decompress_file(str(path), columns=["id"]),
     "invalid vorn file: {path}: column list is not valid UTF-8"),
    ("read_vorn_schema", lambda path: vc.read_vorn_schema(str(path)),
     "invalid vorn file: {path}: column list is not valid UTF-8"),
    ("VornBatchReader", lambda path: vc.VornBatchReader([str(path)]),
     "invalid vorn file: {path}: column list is not valid UTF-8"),
    ("VornBatchReader step", lambda path: list(vc.VornBatchReader([str(path.parent / "good.vorn"), str(path)])),
     "External error: invalid vorn file: {path}: column list is not valid UTF-8"),
    ("VornTable.append", lambda path: vc.VornTable(str(path.parent / "t")).append(vc.read_vorn(str(path))),
     NOT_UTF8),
]


@pytest.mark.parametrize("name", [b"id", b"inner"])
@pytest.mark.parametrize("call,message", [c[1:] for c in FOOTER_CALLS], ids=[c[0] for c in FOOTER_CALLS])
def test_a_footer_name_that_is_not_utf8_is_an_invalid_file(tmp_path, name, call, message):
    vc.write_vorn(vc.compress(pa.table({"id": [1]})), str(tmp_path / "good.vorn"))
    path = tmp_path / "bad.vorn"
    path.write_bytes(damaged_footer(name))
    with pytest.raises(RuntimeError) as e:
        call(path)
    assert str(e.value) == message.format(path=path)
