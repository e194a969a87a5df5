// decompress_file(), read_vorn_schema() and VornBatchReader: reads of .vorn
// files through read-only mappings that never outlive a call or a step.
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arrow/record_batch.h>

#include "python/src/args.h"
#include "python/src/arrow_bridge.h"
#include "python/src/core_calls.h"
#include "python/src/errors.h"
#include "python/src/functions.h"
#include "python/src/registry.h"

namespace daderuvevedu {

namespace {

// Neither the file functions nor the reader take a name for the column of a
// buffer without a column tree.
constexpr std::string_view kColumnName = "value";

// Asking a file for what it does not hold (a column it lacks, or for a
// batch reader a schema other than the reader's) is the caller's mistake:
// ValueError with the core's text. Every other failure keeps its mapping.
bool is_request_error(const zeth::CoreError& e) {
  return e.kind() == zeth::ErrorKind::FieldMissing || e.kind() == zeth::ErrorKind::SchemaEvolution;
}

PyObject* raise_read_error(const zeth::CoreError& e) {
  if (is_request_error(e)) return raise(PyExc_ValueError, e.detail());
  return raise_file_error(e);
}

PyObject* raise_step_error(const zeth::CoreError& e) {
  if (is_request_error(e)) return raise(PyExc_ValueError, e.detail());
  return raise_reader_step_error(e);
}

// The optional `columns` argument: absent or None means every column.
bool columns_arg(PyObject* obj, std::optional<std::vector<std::string>>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  auto names = text_list_arg(obj, "columns", /*paths=*/false);
  if (!names) return false;
  out = std::move(*names);
  return true;
}

PyObject* decompress_file(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 3> kParams = {{{"path", true}, {"predicate", false}, {"columns", false}}};
  auto b = bind("decompress_file()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto path = path_arg((*b)[0], "path");
  if (!path) return nullptr;
  auto predicate = predicate_arg((*b)[1], "predicate");
  if (!predicate) return nullptr;
  std::optional<std::vector<std::string>> columns;
  if (!columns_arg((*b)[2], columns)) return nullptr;
  auto batch = core::decompress_file(*path, *predicate, kColumnName, columns);
  if (!batch) return raise_read_error(batch.error());
  return table_to_python(*batch);
}

PyObject* read_vorn_schema(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 1> kParams = {{{"path", true}}};
  auto b = bind("read_vorn_schema()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto path = path_arg((*b)[0], "path");
  if (!path) return nullptr;
  auto schema = core::read_file_schema(*path);
  if (!schema) return raise_file_error(schema.error());
  PyObject* py_schema = schema_to_python(*schema);
  if (py_schema == nullptr) return replace_with_arrow_ffi_error();
  return py_schema;
}

// ---- VornBatchReader ----

struct BatchReader {
  BatchReader(core::FileReader r, Ref s) : reader(std::move(r)), schema(std::move(s)) {}

  // Held only while the core reader takes a step (no Python code runs then),
  // so calls from several threads are served one file at a time.
  std::mutex cell;
  core::FileReader reader;
  Ref schema;  // the pyarrow.Schema made at construction, the same object on every read

  std::optional<zeth::Result<std::shared_ptr<arrow::RecordBatch>>> step() {
    std::lock_guard lock(cell);
    return reader.next();
  }

  // The files not yet taken, claimed all at once: no other step takes them
  // while the caller hands them on, and `from` gives them back (put_back)
  // when it cannot.
  zeth::Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> take_rest(size_t& from) {
    std::lock_guard lock(cell);
    from = reader.position();
    return reader.take_rest();
  }

  void put_back(size_t from) {
    std::lock_guard lock(cell);
    reader.put_back(from);
  }
};

BatchReader* reader_of(PyObject* self) { return self_value<BatchReader>(self, ClassId::VornBatchReader); }

PyObject* reader_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 3> kParams = {{{"paths", true}, {"columns", false}, {"predicate", false}}};
  auto b = bind("VornBatchReader.__new__()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto paths = text_list_arg((*b)[0], "paths", /*paths=*/true);
  if (!paths) return nullptr;
  std::optional<std::vector<std::string>> columns;
  if (!columns_arg((*b)[1], columns)) return nullptr;
  auto predicate = predicate_arg((*b)[2], "predicate");
  if (!predicate) return nullptr;
  if (paths->empty()) return raise(PyExc_ValueError, "no paths were given: VornBatchReader needs at least one file");
  auto reader = core::FileReader::open(std::move(*paths), std::move(columns), std::move(*predicate));
  if (!reader) return raise_read_error(reader.error());
  Ref schema = Ref::steal(schema_to_python(reader->schema()));
  if (!schema) return replace_with_arrow_ffi_error();
  return new_instance<BatchReader>(ClassId::VornBatchReader, std::move(*reader), std::move(schema));
}

PyObject* reader_iter(PyObject* self) {
  if (reader_of(self) == nullptr) return nullptr;
  Py_INCREF(self);
  return self;
}

PyObject* reader_next(PyObject* self) {
  BatchReader* r = reader_of(self);
  if (r == nullptr) return nullptr;
  auto item = r->step();
  if (!item) return nullptr;  // StopIteration, on this and every later call
  if (!*item) return raise_step_error(item->error());
  return table_to_python(**item);
}

// The whole-list calls take every remaining file or none: every remaining
// file's batch handed to pyarrow by `convert`, in a new list; a file that
// fails raises its error as the file functions word it, a conversion that
// fails raises its own, and either way every file stays to be read. `from`
// is where the files were taken from, for a caller that fails later.
template <PyObject* (*convert)(const std::shared_ptr<arrow::RecordBatch>&)>
Ref take_rest_as(BatchReader& r, size_t& from) {
  auto batches = r.take_rest(from);
  if (!batches) {
    raise_read_error(batches.error());
    return Ref();
  }
  Ref list = Ref::steal(PyList_New(0));
  bool handed_on = static_cast<bool>(list);
  for (size_t i = 0; handed_on && i < batches->size(); ++i) {
    Ref item = Ref::steal(convert((*batches)[i]));
    handed_on = item && PyList_Append(list.get(), item.get()) == 0;
  }
  if (!handed_on) {
    r.put_back(from);
    return Ref();
  }
  return list;
}

PyObject* reader_as_batch_list(PyObject* self) {
  BatchReader* r = reader_of(self);
  if (r == nullptr) return nullptr;
  size_t from = 0;
  return take_rest_as<table_to_python>(*r, from).release();
}

PyObject* reader_to_reader(PyObject* self) {
  BatchReader* r = reader_of(self);
  if (r == nullptr) return nullptr;
  Ref pa = Ref::steal(PyImport_ImportModule("pyarrow"));
  if (!pa) return nullptr;
  Ref cls = Ref::steal(PyObject_GetAttrString(pa.get(), "RecordBatchReader"));
  if (!cls) return nullptr;
  // Every remaining file is decoded now, not while the result is read.
  size_t from = 0;
  Ref batches = take_rest_as<batch_to_python>(*r, from);
  if (!batches) return nullptr;
  Ref name = py_str("from_batches");
  Ref result;
  if (name) {
    result = Ref::steal(PyObject_CallMethodObjArgs(cls.get(), name.get(), r->schema.get(), batches.get(), nullptr));
  }
  if (!result) r->put_back(from);
  return result.release();
}

PyObject* reader_schema(PyObject* self) {
  BatchReader* r = reader_of(self);
  if (r == nullptr) return nullptr;
  return Ref::borrow(r->schema.get()).release();
}

PyObject* reader_remaining(PyObject* self) {
  BatchReader* r = reader_of(self);
  if (r == nullptr) return nullptr;
  std::lock_guard lock(r->cell);
  return PyLong_FromSize_t(r->reader.remaining());
}

PyMethodDef reader_methods[] = {
    {"to_reader", as_pycfunction(&noargs_entry<reader_to_reader>), METH_NOARGS,
     "to_reader($self)\n--\n\n"
     "Decode every remaining file now and return a ``pyarrow.RecordBatchReader``\n"
     "over their record batches, one per file, in path order.\n"
     "\n"
     "All or nothing: when a file fails, the call raises its error (as\n"
     ":func:`decompress_file` words it) and takes no file, so a retry reads\n"
     "every remaining file again.\n"},
    {"as_batch_list", as_pycfunction(&noargs_entry<reader_as_batch_list>), METH_NOARGS,
     "as_batch_list($self)\n--\n\n"
     "Decode every remaining file and return a list with one ``pyarrow.Table``\n"
     "per file, in path order.\n"
     "\n"
     "All or nothing: when a file fails, the call raises its error (as\n"
     ":func:`decompress_file` words it) and takes no file, so a retry reads\n"
     "every remaining file again.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef reader_getset[] = {
    {"schema", &getter_entry<reader_schema>, nullptr,
     "The pyarrow schema of every table and batch: the first file's, projected onto ``columns``.", nullptr},
    {"remaining", &getter_entry<reader_remaining>, nullptr, "Number of files not yet read.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kReaderDoc[] =
    "VornBatchReader(paths, columns=None, predicate=None)\n--\n\n"
    "Streaming batch reader over one or more ``.vorn`` files.\n"
    "\n"
    "Each step maps one file read-only, decodes it and unmaps it again, so no\n"
    "file stays open between steps. Iteration yields one ``pyarrow.Table``\n"
    "per file; a file that fails raises and the next step goes on with the\n"
    "following file. ``as_batch_list()`` and ``to_reader()`` take every\n"
    "remaining file or, when one fails, none.\n"
    "\n"
    "Every table and batch has the reader's ``schema``: the first file's\n"
    "columns, projected onto ``columns``. A file whose columns differ (names,\n"
    "order or types) raises ``ValueError`` naming it and the first difference,\n"
    "before anything of it is handed on.\n"
    "\n"
    "A file must not change while its step reads it. A file that another\n"
    "program shrinks or rewrites in place while it is mapped can end the\n"
    "process with a bus error (SIGBUS); replace files with ``VornBuffer.save``\n"
    "or ``write_vorn``, which rename a new file over the old one.\n"
    "\n"
    "Args:\n"
    "    paths: A list of file paths.\n"
    "    columns: Optional list of top-level column names to read, as in\n"
    "        :func:`decompress_file`.\n"
    "    predicate: Optional :class:`Predicate` tested against each block, as\n"
    "        in :func:`decompress_file`.\n"
    "\n"
    "Example::\n"
    "\n"
    "    for table in vc.VornBatchReader([\"a.vorn\", \"b.vorn\"], columns=[\"id\"]):\n"
    "        print(table.num_rows)\n";

PyType_Slot reader_slots[] = {
    {Py_tp_doc, const_cast<char*>(kReaderDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<reader_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<BatchReader>)},
    {Py_tp_iter, reinterpret_cast<void*>(&unary_entry<reader_iter>)},
    {Py_tp_iternext, reinterpret_cast<void*>(&iternext_entry<reader_next>)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec vorn_batch_reader_spec = {"daderuvevedu.VornBatchReader", static_cast<int>(sizeof(Native<BatchReader>)),
                                      0, Py_TPFLAGS_DEFAULT, reader_slots};

// What every help text of a file reader says about files changed under it.
#define MAPPED_FILE_NOTE \
  "The file must not change while it is read. A file that another program\n" \
  "shrinks or rewrites in place while it is mapped can end the process with a\n" \
  "bus error (SIGBUS), as with any memory-mapped reader. ``VornBuffer.save``\n" \
  "and ``write_vorn`` replace a file safely: they write a new file and rename\n" \
  "it over the old one, so a reader keeps the old file whole.\n"

PyMethodDef decompress_file_def = {
    "decompress_file", as_pycfunction(&kw_entry<decompress_file>), METH_VARARGS | METH_KEYWORDS,
    "decompress_file(path, predicate=None, columns=None)\n--\n\n"
    "Decompress a ``.vorn`` file into a ``pyarrow.Table``, reading it through a\n"
    "read-only memory mapping that is released before the call returns.\n"
    "\n"
    "Args:\n"
    "    path: The file path.\n"
    "    predicate: Optional :class:`Predicate` tested against each block:\n"
    "        when no block can match, the table has no rows (its columns stay).\n"
    "    columns: Optional list of top-level column names: only those are\n"
    "        decoded, in the file's column order. A name the file does not\n"
    "        hold raises ``ValueError``; an empty list gives the file's rows\n"
    "        without columns.\n"
    "\n"
    MAPPED_FILE_NOTE};

PyMethodDef read_vorn_schema_def = {
    "read_vorn_schema", as_pycfunction(&kw_entry<read_vorn_schema>), METH_VARARGS | METH_KEYWORDS,
    "read_vorn_schema(path)\n--\n\n"
    "Return the ``pyarrow.Schema`` of a ``.vorn`` file, read from its footer\n"
    "alone (no block is decoded).\n"
    "\n"
    MAPPED_FILE_NOTE};

}  // namespace daderuvevedu
