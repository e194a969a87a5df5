"""Registration and shape of the module, checked in a fresh interpreter."""

from __future__ import annotations

import json

import pytest

from conftest import run_python

CLASSES = ["Predicate", "Column", "BlockInfo", "FileInfo", "VornBuffer", "VornBatchReader", "VornWriter",
           "SchemaField", "TableSchema", "EvolveOptions", "VornScan", "VornTable"]
FUNCTIONS = ["compress", "decompress", "inspect", "col", "read_vorn", "write_vorn", "merge_vorn_buffers",
             "decompress_file", "read_vorn_schema"]


@pytest.fixture(scope="module")
def shape():
    proc = run_python(
        """
        import importlib, inspect, json, sys
        import daderuvevedu as vc
        ext = vc._daderuvevedu
        out = {"pyarrow_imported_by_import": "pyarrow" in sys.modules}
        out["all"] = list(vc.__all__)
        out["ext_all"] = list(ext.__all__)
        out["attrs_in_order"] = [k for k in vars(ext) if k in ext.__all__]
        out["version"] = vc.__version__
        out["class_modules"] = {n: getattr(vc, n).__module__ for n in vc.__all__ if isinstance(getattr(vc, n), type)}
        out["class_names"] = {n: getattr(vc, n).__name__ for n in out["class_modules"]}
        out["function_modules"] = {n: getattr(vc, n).__module__ for n in vc.__all__ if callable(getattr(vc, n))
                                   and not isinstance(getattr(vc, n), type)}
        out["doc_first_line"] = vc.__doc__.splitlines()[0]
        out["signatures"] = {n: str(inspect.signature(getattr(vc, n))) for n in out["function_modules"]}
        out["class_signatures"] = {n: getattr(vc, n).__text_signature__ for n in out["class_modules"]}
        out["method_signatures"] = {
            f"{c}.{m}": getattr(getattr(vc, c), m).__text_signature__
            for c, ms in {"VornBuffer": ["to_bytes", "decompress", "inspect", "save", "load"],
                          "VornWriter": ["compress", "clear_cache"],
                          "VornBatchReader": ["to_reader", "as_batch_list"],
                          "Column": ["between"],
                          "SchemaField": ["with_nullable", "with_int_default", "with_uint_default",
                                          "with_float_default", "with_bool_default", "with_str_default",
                                          "with_doc"],
                          "TableSchema": ["field_by_id", "field_by_name"],
                          "EvolveOptions": ["with_null_tightening"],
                          "VornTable": ["open", "append", "evolve_schema", "evolve_schema_with_options", "scan",
                                        "live_files", "current_version", "field_ids_for_current_schema",
                                        "current_schema"]}.items() for m in ms}
        out["class_docs"] = {n: getattr(vc, n).__doc__ for n in out["class_modules"]}
        out["getter_docs"] = {
            f"{c}.{g}": getattr(getattr(vc, c), g).__doc__
            for c, gs in {"BlockInfo": ["offset", "z_min", "z_max", "strategy"],
                          "FileInfo": ["size_bytes", "num_blocks", "blocks"],
                          "VornWriter": ["dict_count"], "VornBatchReader": ["schema", "remaining"],
                          "SchemaField": ["field_id", "name", "dtype", "nullable", "default_value", "doc"],
                          "TableSchema": ["schema_id", "parent_schema_id", "fields", "change_summary"],
                          "EvolveOptions": ["allow_null_tightening"], "VornScan": ["remaining"]}.items()
            for g in gs}
        ctor = {}
        for n in ["VornBuffer", "Predicate", "Column", "BlockInfo", "FileInfo", "VornScan"]:
            try:
                getattr(vc, n)()
                ctor[n] = "constructed"
            except TypeError as e:
                ctor[n] = str(e)
        out["no_constructor"] = ctor
        sys.modules.pop(ext.__name__)
        try:
            importlib.import_module(ext.__name__)
            out["reinit"] = "imported again"
        except ImportError as e:
            out["reinit"] = "ImportError"
        out["exposes_exception_class"] = [n for n in dir(ext) if isinstance(getattr(ext, n), type)
                                          and issubclass(getattr(ext, n), BaseException)]
        print(json.dumps(out))
        """
    )
    return json.loads(proc.stdout)


def test_registration_order_and_version(shape):
    expected = CLASSES + FUNCTIONS + ["__version__"]
    assert shape["ext_all"] == expected
    assert shape["all"] == expected
    # Attributes are added in the same order as the names in __all__.
    assert shape["attrs_in_order"] == expected
    assert shape["version"] == "0.6.2"
    assert shape["doc_first_line"] == "DadeRuvevedu — high-performance adaptive columnar compression."
    assert shape["exposes_exception_class"] == []


def test_import_is_quiet_and_happens_once(shape):
    assert shape["pyarrow_imported_by_import"] is False
    assert shape["reinit"] == "ImportError"


def test_classes_and_functions_report_their_modules(shape):
    assert set(shape["class_modules"]) == set(CLASSES)
    assert set(shape["class_modules"].values()) == {"daderuvevedu"}
    assert shape["class_names"] == {n: n for n in CLASSES}
    assert set(shape["function_modules"]) == set(FUNCTIONS)
    assert set(shape["function_modules"].values()) == {"_daderuvevedu"}


def test_classes_without_constructor(shape):
    assert shape["no_constructor"] == {n: "No constructor defined" for n in shape["no_constructor"]}


def test_text_signatures(shape):
    assert shape["signatures"] == {
        "compress": "(table, strategy='auto', profile='speed', u64_only=False)",
        "decompress": "(buf, predicate=None, column_name='value')",
        "inspect": "(buf)",
        "col": "(name)",
        "read_vorn": "(path)",
        "write_vorn": "(buf, path)",
        "merge_vorn_buffers": "(buffers)",
        "decompress_file": "(path, predicate=None, columns=None)",
        "read_vorn_schema": "(path)",
    }
    assert shape["class_signatures"]["VornWriter"] == '(profile="archive", u64_only=False)'
    assert shape["class_signatures"]["VornBatchReader"] == "(paths, columns=None, predicate=None)"
    assert shape["class_signatures"]["SchemaField"] == "(field_id, name, dtype, nullable=True)"
    assert shape["class_signatures"]["TableSchema"] == "(fields)"
    assert shape["class_signatures"]["EvolveOptions"] == "(allow_null_tightening=False)"
    assert shape["class_signatures"]["VornTable"] == "(path)"
    for n in ["Predicate", "Column", "BlockInfo", "FileInfo", "VornBuffer", "VornScan"]:
        assert shape["class_signatures"][n] is None, n
    assert shape["method_signatures"] == {
        "VornBuffer.to_bytes": "($self)",
        "VornBuffer.decompress": '($self, predicate=None, column_name="value")',
        "VornBuffer.inspect": "($self)",
        "VornBuffer.save": "($self, path)",
        "VornBuffer.load": "(path)",
        "VornWriter.compress": "($self, table)",
        "VornWriter.clear_cache": "($self)",
        "VornBatchReader.to_reader": "($self)",
        "VornBatchReader.as_batch_list": "($self)",
        "Column.between": "($self, lo, hi)",
        "SchemaField.with_nullable": "($self, nullable)",
        "SchemaField.with_int_default": "($self, value)",
        "SchemaField.with_uint_default": "($self, value)",
        "SchemaField.with_float_default": "($self, value)",
        "SchemaField.with_bool_default": "($self, value)",
        "SchemaField.with_str_default": "($self, value)",
        "SchemaField.with_doc": "($self, doc)",
        "TableSchema.field_by_id": "($self, field_id)",
        "TableSchema.field_by_name": "($self, name)",
        "EvolveOptions.with_null_tightening": "()",
        "VornTable.open": "(path)",
        "VornTable.append": "($self, buf)",
        "VornTable.evolve_schema": "($self, schema)",
        "VornTable.evolve_schema_with_options": "($self, schema, opts)",
        "VornTable.scan": "($self)",
        "VornTable.live_files": "($self)",
        "VornTable.current_version": "($self)",
        "VornTable.field_ids_for_current_schema": "($self)",
        "VornTable.current_schema": "($self)",
    }


def test_docstrings(shape):
    docs = shape["class_docs"]
    assert docs["FileInfo"] == "Full inspection result for a .vorn buffer — returned by ``vc.inspect()``."
    assert docs["BlockInfo"] == "Metadata for a single compressed block from the Atlas footer."
    openings = {
        "Predicate": "A filter predicate used for predicate pushdown during decompression.",
        "Column": "Intermediate object returned by ``vc.col(name)``.",
        "VornBuffer": "A compressed DadeRuvevedu buffer.",
        "VornBatchReader": "Streaming batch reader over one or more ``.vorn`` files.",
        "VornWriter": "A stateful compressor that caches a trained Zstd dictionary for each",
        "SchemaField": "A single field in a :class:`TableSchema`.",
        "TableSchema": "The logical schema of a :class:`VornTable` at a given schema version.",
        "EvolveOptions": "Options controlling schema-evolution behaviour.",
        "VornScan": "Streaming iterator over the live files of a :class:`VornTable`.",
        "VornTable": "A versioned columnar table backed by a ``.vorntable/`` directory.",
    }
    for name, opening in openings.items():
        assert docs[name].startswith(opening), name
    assert shape["getter_docs"]["BlockInfo.offset"] == "Byte offset of this block within the .vorn buffer."
    assert shape["getter_docs"]["FileInfo.blocks"] == "Per-block metadata."
    assert shape["getter_docs"]["VornWriter.dict_count"] == "Number of column dictionaries currently in the cache."
    assert all(d and "\n" not in d for d in shape["getter_docs"].values())


def test_module_loads_without_pyarrow_imported_first():
    # The extension finds Arrow's libraries inside the installed pyarrow by
    # itself; importing it first is not required, and pyarrow is imported by
    # the calls that need it.
    run_python(
        """
        import sys
        import daderuvevedu as vc
        assert "pyarrow" not in sys.modules
        p = vc.col("a") > 1
        import pyarrow as pa
        try:
            vc.compress(pa.array([1]))  # crosses, then is refused: not a struct array
        except TypeError as e:
            assert str(e).endswith(", got Int64Array"), e
        """
    )


def test_attributes_are_read_only(as_buffer):
    import daderuvevedu as vc
    from conftest import Entry, Layout

    info = vc.inspect(as_buffer(Layout([b"x"], [Entry(0)]).bytes()))
    objects = [vc.col("a"), vc.col("a") > 1, info, info.blocks[0], vc.VornWriter(), as_buffer(b"")]
    for obj in objects:
        with pytest.raises(AttributeError):
            obj.anything = 1
    for obj, name in [(info, "size_bytes"), (info, "blocks"), (info.blocks[0], "z_min"),
                      (vc.VornWriter(), "dict_count")]:
        with pytest.raises(AttributeError, match="not writable"):
            setattr(obj, name, 1)
