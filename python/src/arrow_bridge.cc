#include "python/src/arrow_bridge.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/util/bitmap_ops.h>

#include "python/src/errors.h"
#include "zeth/narrow_offsets.h"
#include "zeth/reader/string_width.h"

namespace daderuvevedu {

namespace {

// Holders of C structures: whatever is still alive (not moved out or taken
// over by an importer) is released when the holder goes.
struct SchemaHolder {
  ArrowSchema c{};
  SchemaHolder() = default;
  SchemaHolder(const SchemaHolder&) = delete;
  SchemaHolder& operator=(const SchemaHolder&) = delete;
  ~SchemaHolder() {
    if (c.release != nullptr) c.release(&c);
  }
  // Moves the structure out of a producer's capsule: the capsule is inert
  // afterwards and its destructor releases nothing.
  void take_from(ArrowSchema* src) {
    c = *src;
    src->release = nullptr;
  }
};

struct ArrayHolder {
  ArrowArray c{};
  ArrayHolder() = default;
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
  ~ArrayHolder() {
    if (c.release != nullptr) c.release(&c);
  }
  void take_from(ArrowArray* src) {
    c = *src;
    src->release = nullptr;
  }
};

struct StreamHolder {
  ArrowArrayStream c{};
  StreamHolder() = default;
  StreamHolder(const StreamHolder&) = delete;
  StreamHolder& operator=(const StreamHolder&) = delete;
  ~StreamHolder() {
    if (c.release != nullptr) c.release(&c);
  }
};

Ref import_pyarrow() { return Ref::steal(PyImport_ImportModule("pyarrow")); }

Ref attr(PyObject* obj, const char* name) { return Ref::steal(PyObject_GetAttrString(obj, name)); }

Ref address_of(const void* p) {
  return Ref::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p))));
}

// obj.name(*args) with positional object arguments.
template <class... A>
Ref call_method(PyObject* obj, const char* name, A... args) {
  Ref method_name = py_str(name);
  if (!method_name) return {};
  return Ref::steal(PyObject_CallMethodObjArgs(obj, method_name.get(), args..., nullptr));
}

// pyarrow.ArrowException carrying the Arrow error's text.
std::nullptr_t raise_arrow_exception(PyObject* pa, const arrow::Status& st) {
  Ref cls = attr(pa, "ArrowException");
  if (cls) raise(cls.get(), st.ToString());
  return nullptr;
}

// "module.name" of a class, for the instance-test message.
std::string class_path(PyObject* cls, bool& ok) {
  ok = false;
  Ref module = attr(cls, "__module__");
  if (!module) return {};
  Ref name = attr(cls, "__name__");
  if (!name) return {};
  bool ok_m, ok_n;
  std::string m = str_of(module.get(), ok_m);
  std::string n = str_of(name.get(), ok_n);
  ok = ok_m && ok_n;
  return m + "." + n;
}

// isinstance(obj, cls), else TypeError "Expected instance of {}.{}, got {}.{}".
bool expect_instance(PyObject* obj, PyObject* cls) {
  const int r = PyObject_IsInstance(obj, cls);
  if (r != 0) return r == 1;
  bool ok_expected, ok_got;
  std::string expected = class_path(cls, ok_expected);
  if (!ok_expected) return false;
  std::string got = class_path(reinterpret_cast<PyObject*>(Py_TYPE(obj)), ok_got);
  if (!ok_got) return false;
  raise(PyExc_TypeError, "Expected instance of " + expected + ", got " + got);
  return false;
}

// A capsule, else the conversion TypeError.
bool expect_capsule(PyObject* obj) {
  if (PyCapsule_CheckExact(obj)) return true;
  raise_conversion_error(obj, "PyCapsule");
  return false;
}

// The pointer in a capsule that must be named `expected`.
void* capsule_pointer(PyObject* capsule, const char* expected) {
  if (!expect_capsule(capsule)) return nullptr;
  const char* name = PyCapsule_GetName(capsule);
  if (name == nullptr) {
    if (!PyErr_Occurred()) raise(PyExc_ValueError, "Expected schema PyCapsule to have name set.");
    return nullptr;
  }
  if (std::strcmp(name, expected) != 0) {
    raise(PyExc_ValueError,
          std::string("Expected name '") + expected + "' in PyCapsule, instead got '" + name + "'");
    return nullptr;
  }
  return PyCapsule_GetPointer(capsule, expected);
}

// The result of obj.__arrow_c_array__(): the tuple (kept alive while its
// capsules are read) and the two structures inside.
struct CArrayCapsules {
  Ref tuple;
  ArrowSchema* schema = nullptr;
  ArrowArray* array = nullptr;
};

std::optional<CArrayCapsules> call_arrow_c_array(PyObject* method) {
  CArrayCapsules out;
  out.tuple = Ref::steal(PyObject_CallObject(method, nullptr));
  if (!out.tuple) return std::nullopt;
  if (!PyTuple_Check(out.tuple.get())) {
    raise(PyExc_TypeError, "Expected __arrow_c_array__ to return a tuple.");
    return std::nullopt;
  }
  // Both items must be capsules before either name is looked at.
  PyObject* schema_capsule = PyTuple_GetItem(out.tuple.get(), 0);
  if (schema_capsule == nullptr || !expect_capsule(schema_capsule)) return std::nullopt;
  PyObject* array_capsule = PyTuple_GetItem(out.tuple.get(), 1);
  if (array_capsule == nullptr || !expect_capsule(array_capsule)) return std::nullopt;
  out.schema = static_cast<ArrowSchema*>(capsule_pointer(schema_capsule, "arrow_schema"));
  if (out.schema == nullptr) return std::nullopt;
  out.array = static_cast<ArrowArray*>(capsule_pointer(array_capsule, "arrow_array"));
  if (out.array == nullptr) return std::nullopt;
  return out;
}

// A record batch from a struct array exported through __arrow_c_array__.
// The batch's columns are the struct's children cut to the struct's own
// offset and length, so a sliced struct array gives exactly its rows. An
// array of another type sets `not_struct` and leaves no exception: the caller
// says what is taken, as for any other object that is not a table.
std::shared_ptr<arrow::RecordBatch> batch_from_c_array(PyObject* pa, PyObject* method, bool& not_struct) {
  auto capsules = call_arrow_c_array(method);
  if (!capsules) return nullptr;

  // The array is imported with the schema first; only then is its type
  // tested, so a structure that does not match its schema is reported as
  // such whatever its type.
  SchemaHolder schema_c;
  schema_c.take_from(capsules->schema);
  ArrayHolder array_c;
  array_c.take_from(capsules->array);
  auto field = arrow::ImportField(&schema_c.c);
  if (!field.ok()) return raise_arrow_exception(pa, field.status());
  const auto& type = (*field)->type();
  auto imported = arrow::ImportArray(&array_c.c, type);
  if (!imported.ok()) return raise_arrow_exception(pa, imported.status());
  if (type->id() != arrow::Type::STRUCT) {
    not_struct = true;
    return nullptr;
  }
  const auto& st = static_cast<const arrow::StructArray&>(**imported);
  if (st.null_count() != 0) {
    raise(PyExc_ValueError, "struct array with " + std::to_string(st.null_count()) +
                                " null rows cannot be taken as a record batch");
    return nullptr;
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(static_cast<size_t>(st.num_fields()));
  for (int i = 0; i < st.num_fields(); ++i) columns.push_back(st.field(i));
  auto schema = arrow::schema(type->fields(), (*field)->metadata());
  return arrow::RecordBatch::Make(std::move(schema), st.length(), std::move(columns));
}

std::shared_ptr<arrow::Schema> import_schema_object(PyObject* pa, PyObject* schema_obj) {
  bool ok;
  Ref method = optional_attr(schema_obj, "__arrow_c_schema__", ok);
  if (!ok) return nullptr;
  SchemaHolder schema_c;
  if (method) {
    Ref capsule = Ref::steal(PyObject_CallObject(method.get(), nullptr));
    if (!capsule) return nullptr;
    auto* src = static_cast<ArrowSchema*>(capsule_pointer(capsule.get(), "arrow_schema"));
    if (src == nullptr) return nullptr;
    schema_c.take_from(src);
  } else {
    Ref cls = attr(pa, "Schema");
    if (!cls || !expect_instance(schema_obj, cls.get())) return nullptr;
    Ref addr = address_of(&schema_c.c);
    if (!addr || !call_method(schema_obj, "_export_to_c", addr.get())) return nullptr;
  }
  auto schema = arrow::ImportSchema(&schema_c.c);
  if (!schema.ok()) return raise_arrow_exception(pa, schema.status());
  return *schema;
}

std::shared_ptr<arrow::Array> import_array_object(PyObject* pa, PyObject* array_obj) {
  bool ok;
  Ref method = optional_attr(array_obj, "__arrow_c_array__", ok);
  if (!ok) return nullptr;
  SchemaHolder schema_c;
  ArrayHolder array_c;
  Ref keep;  // the capsules, while their structures are moved out
  if (method) {
    auto capsules = call_arrow_c_array(method.get());
    if (!capsules) return nullptr;
    schema_c.take_from(capsules->schema);
    array_c.take_from(capsules->array);
    keep = std::move(capsules->tuple);
  } else {
    Ref cls = attr(pa, "Array");
    if (!cls || !expect_instance(array_obj, cls.get())) return nullptr;
    Ref array_addr = address_of(&array_c.c);
    Ref schema_addr = address_of(&schema_c.c);
    if (!array_addr || !schema_addr) return nullptr;
    if (!call_method(array_obj, "_export_to_c", array_addr.get(), schema_addr.get())) return nullptr;
  }
  auto array = arrow::ImportArray(&array_c.c, &schema_c.c);
  if (!array.ok()) return raise_arrow_exception(pa, array.status());
  return *array;
}

// A pyarrow.RecordBatch read through its schema and columns.
std::shared_ptr<arrow::RecordBatch> batch_from_record_batch(PyObject* pa, PyObject* obj) {
  Ref cls = attr(pa, "RecordBatch");
  if (!cls || !expect_instance(obj, cls.get())) return nullptr;
  Ref schema_obj = attr(obj, "schema");
  if (!schema_obj) return nullptr;
  auto schema = import_schema_object(pa, schema_obj.get());
  if (!schema) return nullptr;
  Ref columns_obj = attr(obj, "columns");
  if (!columns_obj) return nullptr;
  if (!PyList_Check(columns_obj.get())) {
    raise_conversion_error(columns_obj.get(), "list");
    return nullptr;
  }
  // The exports run Python code that may change the list: read its length
  // afresh and hold each element while it is exported.
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (Py_ssize_t i = 0; i < PyList_Size(columns_obj.get()); ++i) {
    Ref column = Ref::borrow(PyList_GetItem(columns_obj.get(), i));
    if (!column) return nullptr;
    auto array = import_array_object(pa, column.get());
    if (!array) return nullptr;
    columns.push_back(std::move(array));
  }
  // A batch whose column count differs from its schema cannot even be
  // validated (Arrow indexes the columns by the schema's fields).
  if (static_cast<int64_t>(columns.size()) != schema->num_fields()) {
    return raise_arrow_exception(
        pa, arrow::Status::Invalid("record batch has ", columns.size(), " columns but its schema has ",
                                   schema->num_fields(), " fields"));
  }
  int64_t rows = columns.empty() ? 0 : columns[0]->length();
  if (columns.empty()) {
    // A batch without columns tells its rows through num_rows alone.
    bool ok;
    Ref num_rows = optional_attr(obj, "num_rows", ok);
    if (!ok) return nullptr;
    if (num_rows) {
      rows = PyLong_AsLongLong(num_rows.get());
      if (rows == -1 && PyErr_Occurred()) return nullptr;
    }
  }
  return arrow::RecordBatch::Make(std::move(schema), rows, std::move(columns));
}

// Step 4: any object that is not a table. Python errors are left pending
// as they are; the caller wraps them. An array that is not a struct array
// sets `not_struct`, with no exception pending.
std::shared_ptr<arrow::RecordBatch> import_batch(PyObject* pa, PyObject* obj, bool& not_struct) {
  bool ok;
  Ref method = optional_attr(obj, "__arrow_c_array__", ok);
  if (!ok) return nullptr;
  auto batch = method ? batch_from_c_array(pa, method.get(), not_struct) : batch_from_record_batch(pa, obj);
  if (!batch) return nullptr;
  // Arrays from any producer: check lengths, types and offsets before the
  // core reads them.
  if (auto st = batch->ValidateFull(); !st.ok()) return raise_arrow_exception(pa, st);
  return batch;
}

// A LargeUtf8 or LargeBinary column as Utf8 or Binary when its own rows hold
// few enough bytes for 32-bit offsets, else nullptr. The offsets are rebased
// to the column's first row (a slice of a larger array fits whenever its own
// rows do) and the value bytes are shared. The batch passed ValidateFull:
// the offsets of an array with rows hold length + 1 values inside the value
// buffer.
arrow::Result<std::shared_ptr<arrow::Array>> narrowed(const arrow::Array& column) {
  const arrow::ArrayData& a = *column.data();
  auto to = a.type->id() == arrow::Type::LARGE_STRING ? arrow::utf8() : arrow::binary();
  // An array of no rows may come without offsets at all (Arrow allows an
  // empty offsets buffer then): there is nothing to read.
  if (a.length == 0) return arrow::MakeEmptyArray(std::move(to));
  const int64_t* off = a.GetValues<int64_t>(1);
  const int64_t first = off[0];
  const int64_t bytes = off[a.length] - first;
  if (!zeth::fits_narrow_offsets(static_cast<uint64_t>(bytes))) return nullptr;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets,
                        arrow::AllocateBuffer((a.length + 1) * static_cast<int64_t>(sizeof(int32_t))));
  auto* out = reinterpret_cast<int32_t*>(offsets->mutable_data());
  for (int64_t i = 0; i <= a.length; ++i) out[i] = static_cast<int32_t>(off[i] - first);
  std::shared_ptr<arrow::Buffer> validity;
  const int64_t nulls = column.null_count();
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(), a.buffers[0]->data(),
                                                                a.offset, a.length));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(to), a.length,
                                                 {std::move(validity), std::move(offsets),
                                                  arrow::SliceBuffer(a.buffers[2], first, bytes)},
                                                 nulls));
}

// Step 5: top-level LargeUtf8 and LargeBinary columns become Utf8 and Binary
// when they fit 32-bit offsets; larger ones stay as they are, and the writer
// stores them as LargeUtf8 or LargeBinary in blocks that each fit.
std::shared_ptr<arrow::RecordBatch> normalize(std::shared_ptr<arrow::RecordBatch> batch) {
  const auto& schema = *batch->schema();
  bool any = false;
  for (const auto& f : schema.fields()) any = any || zeth::reader::is_wide_string_type(*f->type());
  if (!any) return batch;
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (int i = 0; i < schema.num_fields(); ++i) {
    const auto& f = schema.field(i);
    std::shared_ptr<arrow::Array> column = batch->column(i);
    if (zeth::reader::is_wide_string_type(*f->type())) {
      auto narrow = narrowed(*column);
      if (!narrow.ok()) {
        raise(PyExc_RuntimeError, "schema normalization: " + narrow.status().ToString());
        return nullptr;
      }
      if (*narrow) column = *std::move(narrow);
    }
    fields.push_back(column->type()->Equals(*f->type()) ? f : f->WithType(column->type()));
    columns.push_back(std::move(column));
  }
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), batch->num_rows(), std::move(columns));
}

PyObject* batch_to_python_unwrapped(const std::shared_ptr<arrow::RecordBatch>& batch) {
  Ref pa = import_pyarrow();
  if (!pa) return nullptr;
  auto reader = arrow::RecordBatchReader::Make({batch}, batch->schema());
  if (!reader.ok()) return raise_arrow_exception(pa.get(), reader.status());
  StreamHolder stream;
  if (auto st = arrow::ExportRecordBatchReader(*reader, &stream.c); !st.ok()) {
    return raise_arrow_exception(pa.get(), st);
  }
  Ref cls = attr(pa.get(), "RecordBatchReader");
  if (!cls) return nullptr;
  Ref addr = address_of(&stream.c);
  if (!addr) return nullptr;
  Ref py_reader = call_method(cls.get(), "_import_from_c", addr.get());
  if (!py_reader) return nullptr;
  return call_method(py_reader.get(), "read_next_batch").release();
}

// Column names cross the C interface as NUL-terminated strings, so a name
// with a NUL inside would arrive cut ("ab\0cd" as "ab"). The names of a
// pyarrow Table or RecordBatch are read from its schema and such a name is
// refused, before anything is combined or exported. (Other producers' names
// are seen only after their export.)
bool check_column_names(PyObject* obj) {
  // Objects that only stand in for a table may lack these attributes: their
  // names are then not known here.
  bool ok;
  Ref schema = optional_attr(obj, "schema", ok);
  if (!ok) return false;
  if (!schema) return true;
  Ref names = optional_attr(schema.get(), "names", ok);
  if (!ok) return false;
  if (!names || !PyList_Check(names.get())) return true;
  for (Py_ssize_t i = 0; i < PyList_Size(names.get()); ++i) {
    Ref name = Ref::borrow(PyList_GetItem(names.get(), i));
    if (!name) return false;
    if (!PyUnicode_Check(name.get())) continue;
    const Py_ssize_t at = PyUnicode_FindChar(name.get(), 0, 0, PY_SSIZE_T_MAX, 1);
    if (at == -2) return false;
    if (at < 0) continue;
    Ref repr = Ref::steal(PyObject_Repr(name.get()));
    if (!repr) return false;
    std::string shown = str_of(repr.get(), ok);
    if (!ok) return false;
    raise(PyExc_ValueError, "column " + std::to_string(i) + " has a name with a NUL character (" + shown +
                                "), which cannot be stored: rename the column");
    return false;
  }
  return true;
}

// What compress takes, said of an object it cannot take.
std::nullptr_t raise_not_a_batch_source(PyObject* obj) {
  raise(PyExc_TypeError, "expected a pyarrow.Table, a pyarrow.RecordBatch or an object whose __arrow_c_array__ "
                         "gives a struct array, got " + type_qualname(obj));
  return nullptr;
}

// Whether `obj`, neither a table nor a pyarrow.RecordBatch, offers the
// exchange the module takes (__arrow_c_array__); TypeError saying what is
// taken otherwise. Checked before the exchange, whose own errors would reach
// the caller wrapped as "Arrow FFI: ..." and speak of one case only.
bool check_batch_source(PyObject* obj) {
  bool ok;
  Ref method = optional_attr(obj, "__arrow_c_array__", ok);
  if (!ok) return false;
  if (method) return true;
  raise_not_a_batch_source(obj);
  return false;
}

// A table of no rows gives no batch after combine_chunks: it stands for a
// batch of no rows of the table's schema, as a record batch of no rows
// would. The schema crosses as a batch's does.
std::shared_ptr<arrow::RecordBatch> empty_batch_of(PyObject* pa, PyObject* table) {
  Ref schema_obj = attr(table, "schema");
  if (!schema_obj) return nullptr;
  auto schema = import_schema_object(pa, schema_obj.get());
  if (!schema) {
    replace_with_arrow_ffi_error();
    return nullptr;
  }
  auto batch = arrow::RecordBatch::MakeEmpty(std::move(schema));
  if (!batch.ok()) return raise_arrow_exception(pa, batch.status());
  return normalize(*std::move(batch));
}

// `type` with every string and binary type inside it in its large form
// (list<item: string> as list<item: large_string>): the type that holds more
// than 2 GiB of strings in one chunk, and one that compress takes.
std::shared_ptr<arrow::DataType> large_form(const std::shared_ptr<arrow::DataType>& type) {
  auto field_in_large_form = [](const std::shared_ptr<arrow::Field>& f) { return f->WithType(large_form(f->type())); };
  switch (type->id()) {
    case arrow::Type::LIST:
      return arrow::list(field_in_large_form(static_cast<const arrow::ListType&>(*type).value_field()));
    case arrow::Type::STRUCT: {
      arrow::FieldVector fields;
      for (const auto& f : type->fields()) fields.push_back(field_in_large_form(f));
      return arrow::struct_(std::move(fields));
    }
    case arrow::Type::MAP: {
      const auto& map = static_cast<const arrow::MapType&>(*type);
      return std::make_shared<arrow::MapType>(field_in_large_form(map.key_field()),
                                              field_in_large_form(map.item_field()), map.keys_sorted());
    }
    default: return zeth::reader::wide_string_type(type);
  }
}

// The Arrow type of a type object through __arrow_c_schema__; nullptr when
// it offers none or its export cannot be read. False with the exception set
// when calling it fails.
bool import_type_object(PyObject* type_obj, std::shared_ptr<arrow::DataType>& out) {
  out = nullptr;
  bool ok;
  Ref method = optional_attr(type_obj, "__arrow_c_schema__", ok);
  if (!ok) return false;
  if (!method) return true;
  Ref capsule = Ref::steal(PyObject_CallObject(method.get(), nullptr));
  if (!capsule) return false;
  auto* src = static_cast<ArrowSchema*>(capsule_pointer(capsule.get(), "arrow_schema"));
  if (src == nullptr) return false;
  SchemaHolder schema_c;
  schema_c.take_from(src);
  auto type = arrow::ImportType(&schema_c.c);
  if (type.ok()) out = *std::move(type);
  return true;
}

// The advice for a table that combine_chunks leaves in several chunks: a
// string or binary column holds more bytes than one chunk of its type can
// address, and the large type holds them. The columns are named with the
// type to cast them to when the table says which they are ("'s' to
// large_string", "'l' to list<item: large_string>"); otherwise the advice is
// general. False with the exception set when asking the table fails.
bool split_column_advice(PyObject* combined, std::string& advice) {
  advice = "cast string and binary columns of more than 2 GiB to large_string and large_binary";
  bool ok;
  Ref names = optional_attr(combined, "column_names", ok);
  if (!ok) return false;
  Ref columns = optional_attr(combined, "columns", ok);
  if (!ok) return false;
  if (!names || !columns || !PyList_Check(names.get()) || !PyList_Check(columns.get())) return true;
  std::string named;
  const Py_ssize_t n = std::min(PyList_Size(names.get()), PyList_Size(columns.get()));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref column = Ref::borrow(PyList_GetItem(columns.get(), i));
    Ref chunks = optional_attr(column.get(), "num_chunks", ok);
    if (!ok) return false;
    if (!chunks || !PyLong_Check(chunks.get())) continue;
    const long count = PyLong_AsLong(chunks.get());
    if (count == -1 && PyErr_Occurred()) return false;
    if (count < 2) continue;
    Ref type_obj = optional_attr(column.get(), "type", ok);
    if (!ok) return false;
    std::shared_ptr<arrow::DataType> type;
    if (type_obj && !import_type_object(type_obj.get(), type)) return false;
    if (type == nullptr) continue;
    // A column with no string or binary inside has no larger form to take.
    const auto large = large_form(type);
    if (large->Equals(*type)) continue;
    std::string name = str_of(PyList_GetItem(names.get(), i), ok);
    if (!ok) return false;
    named += std::string(named.empty() ? "" : ", ") + "'" + name + "' to " + large->ToString();
  }
  if (!named.empty()) advice = "cast " + named;
  return true;
}

}  // namespace

std::shared_ptr<arrow::RecordBatch> batches_from_python(PyObject* obj) {
  Ref pa = import_pyarrow();
  if (!pa) return nullptr;
  Ref table_cls = attr(pa.get(), "Table");
  if (!table_cls) return nullptr;
  const int is_table = PyObject_IsInstance(obj, table_cls.get());
  if (is_table < 0) return nullptr;
  int is_batch = 0;
  if (is_table == 0) {
    Ref batch_cls = attr(pa.get(), "RecordBatch");
    if (!batch_cls) return nullptr;
    is_batch = PyObject_IsInstance(obj, batch_cls.get());
    if (is_batch < 0) return nullptr;
  }
  if ((is_table == 1 || is_batch == 1) && !check_column_names(obj)) return nullptr;
  if (is_table == 0 && is_batch == 0 && !check_batch_source(obj)) return nullptr;

  Ref batch_obj = Ref::borrow(obj);
  if (is_table == 1) {
    Ref combined = call_method(obj, "combine_chunks");
    if (!combined) return nullptr;
    Ref batches = call_method(combined.get(), "to_batches");
    if (!batches) return nullptr;
    if (PyUnicode_Check(batches.get()) || !PySequence_Check(batches.get())) {
      raise_conversion_error(batches.get(), "Sequence");
      return nullptr;
    }
    const Py_ssize_t n = PySequence_Size(batches.get());
    if (n < 0) return nullptr;
    if (n == 0) return empty_batch_of(pa.get(), combined.get());
    if (n > 1) {
      // combine_chunks keeps a column in several chunks when one chunk
      // cannot hold it (more than 2 GiB of string or binary data): taking
      // the first batch would silently drop the other rows. The large types
      // hold such a column in one chunk, and compress takes them.
      std::string advice;
      if (!split_column_advice(combined.get(), advice)) return nullptr;
      raise(PyExc_ValueError, "the table gives " + std::to_string(n) +
                                  " record batches after combine_chunks (a column holds more than one chunk "
                                  "of its type can, over 2 GiB of string or binary data): " +
                                  advice + ", for example with Table.cast, and compress the table again");
      return nullptr;
    }
    batch_obj = Ref::steal(PySequence_GetItem(batches.get(), 0));
    if (!batch_obj) return nullptr;
  }

  bool not_struct = false;
  auto batch = import_batch(pa.get(), batch_obj.get(), not_struct);
  if (not_struct) return raise_not_a_batch_source(batch_obj.get());
  if (!batch) {
    replace_with_arrow_ffi_error();
    return nullptr;
  }
  // Only blocks keep row counts, and only columns have blocks.
  if (batch->num_columns() == 0 && batch->num_rows() > 0) {
    raise(PyExc_ValueError, "cannot compress " + std::to_string(batch->num_rows()) +
                                " rows without columns: a table needs at least one column to keep its rows");
    return nullptr;
  }
  return normalize(std::move(batch));
}

PyObject* batch_to_python(const std::shared_ptr<arrow::RecordBatch>& batch) {
  PyObject* rb = batch_to_python_unwrapped(batch);
  if (rb == nullptr) replace_with_arrow_ffi_error();
  return rb;
}

PyObject* table_to_python(const std::shared_ptr<arrow::RecordBatch>& batch) {
  Ref rb = Ref::steal(batch_to_python(batch));
  if (!rb) return nullptr;
  Ref pa = import_pyarrow();
  if (!pa) return nullptr;
  Ref cls = attr(pa.get(), "Table");
  if (!cls) return nullptr;
  Ref list = Ref::steal(PyList_New(1));
  if (!list) return nullptr;
  PyList_SetItem(list.get(), 0, rb.release());  // steals
  return call_method(cls.get(), "from_batches", list.get()).release();
}

PyObject* schema_to_python(const std::shared_ptr<arrow::Schema>& schema) {
  Ref pa = import_pyarrow();
  if (!pa) return nullptr;
  SchemaHolder schema_c;
  if (auto st = arrow::ExportSchema(*schema, &schema_c.c); !st.ok()) return raise_arrow_exception(pa.get(), st);
  Ref cls = attr(pa.get(), "Schema");
  if (!cls) return nullptr;
  Ref addr = address_of(&schema_c.c);
  if (!addr) return nullptr;
  return call_method(cls.get(), "_import_from_c", addr.get()).release();
}

}  // namespace daderuvevedu
