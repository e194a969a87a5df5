// SchemaField, TableSchema and EvolveOptions: plain immutable values that
// describe a versioned table's logical schema and the options of a schema
// change. Every value that leaves an object (a getter, a lookup, an argument
// handed to the table) is a copy; the with_ methods return new fields.
#include <array>
#include <string>

#include "python/src/args.h"
#include "python/src/errors.h"
#include "python/src/registry.h"
#include "python/src/schema_values.h"
#include "zeth/debug_text.h"
#include "zeth/json/value.h"

namespace daderuvevedu {

namespace {

using zeth::DefaultValue;
using zeth::SchemaField;
using zeth::TableSchema;
using zeth::table::EvolveOptions;

// The text holds one {}, which raise_unknown_dtype fills with the rejected name.
const char kUnknownDtype[] =
    "unknown dtype '{}'. Valid values: uint8, uint16, uint32, uint64, int8, int16, int32, int64, float32, float64, "
    "boolean, date32, date64, timestamp_second, timestamp_millis, timestamp_micros, timestamp_nanos, decimal128, "
    "utf8, large_utf8, binary, large_binary";

// The name is read as the contents of a JSON string by the schema reader, so
// escapes in it are decoded and every one of the 26 names is accepted.
std::optional<zeth::DtypeTag> resolve_dtype(const std::string& name) {
  // The name is wrapped in quotes and parsed as JSON. A quote or backslash in it that does not
  // form valid JSON makes the parse fail, and that is reported as an unknown dtype, not as a parse
  // error.
  auto value = zeth::json::parse("\"" + name + "\"");
  if (!value) return std::nullopt;
  // The parsed string goes through the dtype reader that schemas use; any name it rejects gives
  // nullopt.
  auto tag = zeth::deserialize_dtype(*value);
  if (!tag) return std::nullopt;
  return *tag;
}

// The message shows the name as the caller gave it, before any JSON escapes are decoded.
PyObject* raise_unknown_dtype(const std::string& name) {
  std::string message = kUnknownDtype;
  // Only the first {} is replaced, so a name that itself contains {} is inserted as it stands and
  // not scanned again.
  message.replace(message.find("{}"), 2, name);
  return raise(PyExc_ValueError, message);
}

// The reprs spell booleans as lowercase true and false, not as Python's True and False.
const char* bool_text(bool b) { return b ? "true" : "false"; }

// ---- SchemaField ----

SchemaField* field_of(PyObject* self) { return self_value<SchemaField>(self, ClassId::SchemaField); }

// Every argument is checked before the dtype lookup, so a missing or ill-typed argument is
// reported ahead of an unknown dtype name. nullable is true when omitted, as the signature in
// kFieldDoc shows.
PyObject* field_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 4> kParams = {
      {{"field_id", true}, {"name", true}, {"dtype", true}, {"nullable", false}}};
  auto b = bind("SchemaField.__new__()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto field_id = u32_arg((*b)[0], "field_id");
  if (!field_id) return nullptr;
  auto name = text_arg((*b)[1], "name");
  if (!name) return nullptr;
  auto dtype_name = text_arg((*b)[2], "dtype");
  if (!dtype_name) return nullptr;
  auto nullable = flag_arg((*b)[3], "nullable", true);
  if (!nullable) return nullptr;
  auto dtype = resolve_dtype(*dtype_name);
  if (!dtype) return raise_unknown_dtype(*dtype_name);
  // default_value and doc are not set here; the with_ methods add them to copies.
  SchemaField field;
  field.field_id = *field_id;
  field.name = std::move(*name);
  field.dtype = *dtype;
  field.nullable = *nullable;
  return new_schema_field(std::move(field));
}

// Only the four constructor arguments appear; the default value and doc are left out of the repr.
PyObject* field_repr(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  return py_str("SchemaField(field_id=" + std::to_string(f->field_id) + ", name=" + zeth::debug_string(f->name) +
                ", dtype=" + zeth::debug_string(zeth::dtype_json_name(f->dtype)) +
                ", nullable=" + bool_text(f->nullable) + ")")
      .release();
}

PyObject* field_field_id(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  return PyLong_FromUnsignedLong(f->field_id);
}

PyObject* field_name(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  return py_str(f->name).release();
}

PyObject* field_dtype(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  return py_str(zeth::dtype_json_name(f->dtype)).release();
}

PyObject* field_nullable(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  return PyBool_FromLong(f->nullable);
}

// Each alternative of the stored variant becomes the matching Python type. A uint64 default above
// 2**63-1 stays positive because it has its own unsigned conversion. Whatever is not bool, int64,
// uint64 or double is read as a string.
PyObject* field_default_value(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  if (!f->default_value) Py_RETURN_NONE;
  const auto& v = f->default_value->value;
  if (const auto* b = std::get_if<bool>(&v)) return PyBool_FromLong(*b);
  if (const auto* i = std::get_if<int64_t>(&v)) return PyLong_FromLongLong(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return PyLong_FromUnsignedLongLong(*u);
  if (const auto* d = std::get_if<double>(&v)) return PyFloat_FromDouble(*d);
  return py_str(std::get<std::string>(v)).release();
}

PyObject* field_doc(PyObject* self) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  if (!f->doc) Py_RETURN_NONE;
  return py_str(*f->doc).release();
}

// A with_ method: one parameter, converted by `convert`, applied by `apply`
// to a copy of the field.
template <class Convert, class Apply>
PyObject* field_with(PyObject* self, PyObject* args, PyObject* kwargs, const char* callable, const char* param,
                     Convert convert, Apply apply) {
  const SchemaField* f = field_of(self);
  if (f == nullptr) return nullptr;
  // Unlike the other parameter tables this one is not static constexpr, because the parameter's
  // name arrives at run time.
  const std::array<Param, 1> params = {{{param, true}}};
  auto b = bind(callable, params, args, kwargs);
  if (!b) return nullptr;
  // convert is one of the argument helpers. An empty optional ends the call with nullptr and
  // leaves the helper's error pending.
  auto value = convert((*b)[0], param);
  if (!value) return nullptr;
  // The change goes to a copy, so every other reference to self still sees the old field.
  SchemaField copy = *f;
  apply(copy, std::move(*value));
  return new_schema_field(std::move(copy));
}

// Only nullable is replaced; the default value, doc, name, id and dtype carry over from the copy.
PyObject* field_with_nullable(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with(
      self, args, kwargs, "SchemaField.with_nullable()", "nullable",
      [](PyObject* o, const char* p) { return flag_arg(o, p, false); },
      [](SchemaField& f, bool v) { f.nullable = v; });
}

// Convert and Make are template arguments, so each with_*_default is one instantiation of this
// function. Convert checks and narrows the Python value (for example i64_arg for int64), Make
// wraps it in one DefaultValue alternative, and zeth::with_default takes the moved-from copy and
// returns the field that is assigned back to it.
template <class T, std::optional<T> (*Convert)(PyObject*, const char*), DefaultValue (*Make)(T)>
PyObject* field_with_default(PyObject* self, PyObject* args, PyObject* kwargs, const char* callable) {
  return field_with(self, args, kwargs, callable, "value", Convert,
                    [](SchemaField& f, T v) { f = zeth::with_default(std::move(f), Make(std::move(v))); });
}

// These adapters give flag_arg and text_arg the exact two-parameter signature that the Convert
// template parameter names; bool_value also fixes flag_arg's third argument at false.
std::optional<bool> bool_value(PyObject* o, const char* p) { return flag_arg(o, p, false); }
std::optional<std::string> text_value(PyObject* o, const char* p) { return text_arg(o, p); }
// Plain functions, so that they can be passed as pointer template arguments; each one picks a
// single DefaultValue alternative.
DefaultValue make_int(int64_t v) { return DefaultValue::Int(v); }
DefaultValue make_uint(uint64_t v) { return DefaultValue::UInt(v); }
DefaultValue make_float(double v) { return DefaultValue::Float(v); }
DefaultValue make_bool(bool v) { return DefaultValue::Bool(v); }
DefaultValue make_string(std::string v) { return DefaultValue::String(std::move(v)); }

// The wrapper that is called, not the type of the Python value, decides which alternative is
// stored, so with_int_default(5) and with_uint_default(5) store different defaults.
PyObject* field_with_int_default(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with_default<int64_t, i64_arg, make_int>(self, args, kwargs, "SchemaField.with_int_default()");
}
PyObject* field_with_uint_default(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with_default<uint64_t, u64_arg, make_uint>(self, args, kwargs, "SchemaField.with_uint_default()");
}
PyObject* field_with_float_default(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with_default<double, f64_arg, make_float>(self, args, kwargs, "SchemaField.with_float_default()");
}
PyObject* field_with_bool_default(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with_default<bool, bool_value, make_bool>(self, args, kwargs, "SchemaField.with_bool_default()");
}
PyObject* field_with_str_default(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with_default<std::string, text_value, make_string>(self, args, kwargs,
                                                                  "SchemaField.with_str_default()");
}

// Uses the same text_value adapter as with_str_default and stores the text into the optional doc.
PyObject* field_with_doc(PyObject* self, PyObject* args, PyObject* kwargs) {
  return field_with(self, args, kwargs, "SchemaField.with_doc()", "doc", text_value,
                    [](SchemaField& f, std::string v) { f.doc = std::move(v); });
}

// Every entry goes through kw_entry with METH_VARARGS | METH_KEYWORDS, so the single parameter can
// be passed by position or by the name that field_with binds.
PyMethodDef field_methods[] = {
    {"with_nullable", as_pycfunction(&kw_entry<field_with_nullable>), METH_VARARGS | METH_KEYWORDS,
     "with_nullable($self, nullable)\n--\n\nReturn a copy of this field with ``nullable`` set.\n"},
    {"with_int_default", as_pycfunction(&kw_entry<field_with_int_default>), METH_VARARGS | METH_KEYWORDS,
     "with_int_default($self, value)\n--\n\n"
     "Return a copy of this field whose default is the signed 64-bit integer ``value``.\n"},
    {"with_uint_default", as_pycfunction(&kw_entry<field_with_uint_default>), METH_VARARGS | METH_KEYWORDS,
     "with_uint_default($self, value)\n--\n\n"
     "Return a copy of this field whose default is the unsigned 64-bit integer ``value``.\n"},
    {"with_float_default", as_pycfunction(&kw_entry<field_with_float_default>), METH_VARARGS | METH_KEYWORDS,
     "with_float_default($self, value)\n--\n\nReturn a copy of this field whose default is the float ``value``.\n"},
    {"with_bool_default", as_pycfunction(&kw_entry<field_with_bool_default>), METH_VARARGS | METH_KEYWORDS,
     "with_bool_default($self, value)\n--\n\nReturn a copy of this field whose default is the bool ``value``.\n"},
    {"with_str_default", as_pycfunction(&kw_entry<field_with_str_default>), METH_VARARGS | METH_KEYWORDS,
     "with_str_default($self, value)\n--\n\nReturn a copy of this field whose default is the text ``value``.\n"},
    {"with_doc", as_pycfunction(&kw_entry<field_with_doc>), METH_VARARGS | METH_KEYWORDS,
     "with_doc($self, doc)\n--\n\nReturn a copy of this field with its documentation set to ``doc``.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Each setter is nullptr, so assigning to one of these attributes raises AttributeError; the with_
// methods are the only way to get a changed field.
PyGetSetDef field_getset[] = {
    {"field_id", &getter_entry<field_field_id>, nullptr, "The stable identity of the field across renames.",
     nullptr},
    {"name", &getter_entry<field_name>, nullptr, "The current column name.", nullptr},
    {"dtype", &getter_entry<field_dtype>, nullptr, "The logical type by its schema name, such as \"uint64\".",
     nullptr},
    {"nullable", &getter_entry<field_nullable>, nullptr, "Whether the column may hold nulls.", nullptr},
    {"default_value", &getter_entry<field_default_value>, nullptr,
     "The literal that fills the column in older files, or None.", nullptr},
    {"doc", &getter_entry<field_doc>, nullptr, "The field's documentation, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first line, ending in --, supplies the text signature that the interpreter exposes as
// __text_signature__.
const char kFieldDoc[] =
    "SchemaField(field_id, name, dtype, nullable=True)\n--\n\n"
    "A single field in a :class:`TableSchema`.\n"
    "\n"
    "``field_id`` is the column's identity across renames and type\n"
    "promotions; ``dtype`` is a logical type name such as \"uint64\",\n"
    "\"float64\", \"utf8\" or \"timestamp_millis\". Fields are immutable: the\n"
    "``with_`` methods return modified copies.\n"
    "\n"
    "Example::\n"
    "\n"
    "    f = vc.SchemaField(3, \"region\", \"utf8\").with_str_default(\"n/a\")\n";

// Unlike Predicate and Column, SchemaField has a real tp_new, so Python code can construct it.
PyType_Slot field_slots[] = {
    {Py_tp_doc, const_cast<char*>(kFieldDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<field_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<SchemaField>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<field_repr>)},
    {Py_tp_methods, field_methods},
    {Py_tp_getset, field_getset},
    {0, nullptr},
};

// ---- TableSchema ----

TableSchema* schema_of(PyObject* self) { return self_value<TableSchema>(self, ClassId::TableSchema); }

// instance_list_arg checks that every item is a SchemaField before anything is built. schema_id
// and the parent keep TableSchema's defaults, described in kSchemaDoc as 0 and none. Duplicate ids
// or names are not checked here.
PyObject* schema_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 1> kParams = {{{"fields", true}}};
  auto b = bind("TableSchema.__new__()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto items = instance_list_arg((*b)[0], ClassId::SchemaField, "fields");
  if (!items) return nullptr;
  TableSchema schema;
  schema.fields.reserve(items->size());
  // Each native field is copied into the schema, so the Python field objects and the schema share
  // nothing afterwards; the Refs in items keep those objects alive during the loop.
  for (const Ref& item : *items) schema.fields.push_back(native<SchemaField>(item.get()));
  return new_table_schema(std::move(schema));
}

// Only the id and the number of fields appear, not the fields themselves.
PyObject* schema_repr(PyObject* self) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  return py_str("TableSchema(schema_id=" + std::to_string(s->schema_id) +
                ", fields=" + std::to_string(s->fields.size()) + ")")
      .release();
}

PyObject* schema_schema_id(PyObject* self) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  return PyLong_FromUnsignedLong(s->schema_id);
}

PyObject* schema_parent_schema_id(PyObject* self) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  if (!s->parent_schema_id) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*s->parent_schema_id);
}

// Each call builds a fresh list of new SchemaField objects, so changing the list or its items
// never reaches the schema. If an allocation or append fails, Ref drops the partial list, and
// nullptr is returned with the error pending.
PyObject* schema_fields(PyObject* self) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const SchemaField& f : s->fields) {
    Ref item = Ref::steal(new_schema_field(f));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* schema_change_summary(PyObject* self) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  if (!s->change_summary) Py_RETURN_NONE;
  return py_str(*s->change_summary).release();
}

// A null pointer from a core lookup means no match and becomes None; a match is copied into a new
// object.
PyObject* field_or_none(const SchemaField* f) {
  if (f == nullptr) Py_RETURN_NONE;
  return new_schema_field(*f);
}

// The id goes through u32_arg, the same conversion as SchemaField's field_id, so any id the
// constructor accepts can be looked up.
PyObject* schema_field_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  static constexpr std::array<Param, 1> kParams = {{{"field_id", true}}};
  auto b = bind("TableSchema.field_by_id()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto id = u32_arg((*b)[0], "field_id");
  if (!id) return nullptr;
  return field_or_none(zeth::field_by_id(*s, *id));
}

// The name is read with text_arg; how names are compared is left to zeth::field_by_name.
PyObject* schema_field_by_name(PyObject* self, PyObject* args, PyObject* kwargs) {
  const TableSchema* s = schema_of(self);
  if (s == nullptr) return nullptr;
  static constexpr std::array<Param, 1> kParams = {{{"name", true}}};
  auto b = bind("TableSchema.field_by_name()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto name = text_arg((*b)[0], "name");
  if (!name) return nullptr;
  return field_or_none(zeth::field_by_name(*s, *name));
}

PyMethodDef schema_methods[] = {
    {"field_by_id", as_pycfunction(&kw_entry<schema_field_by_id>), METH_VARARGS | METH_KEYWORDS,
     "field_by_id($self, field_id)\n--\n\n"
     "Return a copy of the first field with this ``field_id``, or None.\n"},
    {"field_by_name", as_pycfunction(&kw_entry<schema_field_by_name>), METH_VARARGS | METH_KEYWORDS,
     "field_by_name($self, name)\n--\n\n"
     "Return a copy of the first field with exactly this name, or None.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// All four properties are read-only; fields yields copies, so a schema object never changes after
// it is built.
PyGetSetDef schema_getset[] = {
    {"schema_id", &getter_entry<schema_schema_id>, nullptr, "The schema's number in the table's schema chain.",
     nullptr},
    {"parent_schema_id", &getter_entry<schema_parent_schema_id>, nullptr,
     "The schema this one evolved from, or None.", nullptr},
    {"fields", &getter_entry<schema_fields>, nullptr, "A new list of copies of the fields, in column order.",
     nullptr},
    {"change_summary", &getter_entry<schema_change_summary>, nullptr, "Free text describing the change, or None.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kSchemaDoc[] =
    "TableSchema(fields)\n--\n\n"
    "The logical schema of a :class:`VornTable` at a given schema version.\n"
    "\n"
    "A schema built here has ``schema_id`` 0 and no parent; the table numbers\n"
    "it when it is declared with ``VornTable.evolve_schema``, and\n"
    "``VornTable.current_schema()`` shows what the table stored.\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = vc.TableSchema([\n"
    "        vc.SchemaField(1, \"id\", \"uint64\", nullable=False),\n"
    "        vc.SchemaField(2, \"name\", \"utf8\"),\n"
    "    ])\n";

PyType_Slot schema_slots[] = {
    {Py_tp_doc, const_cast<char*>(kSchemaDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<schema_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<TableSchema>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<schema_repr>)},
    {Py_tp_methods, schema_methods},
    {Py_tp_getset, schema_getset},
    {0, nullptr},
};

// ---- EvolveOptions ----

EvolveOptions* options_of(PyObject* self) {
  return self_value<EvolveOptions>(self, ClassId::EvolveOptions);
}

// allow_null_tightening is optional and false when omitted; it initializes EvolveOptions' first
// member through brace initialization.
PyObject* options_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static constexpr std::array<Param, 1> kParams = {{{"allow_null_tightening", false}}};
  auto b = bind("EvolveOptions.__new__()", kParams, args, kwargs);
  if (!b) return nullptr;
  auto allow = flag_arg((*b)[0], "allow_null_tightening", false);
  if (!allow) return nullptr;
  return new_instance<EvolveOptions>(ClassId::EvolveOptions, EvolveOptions{*allow});
}

// With METH_STATIC and METH_NOARGS the first argument is null and unused; the value comes from
// EvolveOptions::with_null_tightening.
PyObject* options_with_null_tightening(PyObject*) {
  return new_instance<EvolveOptions>(ClassId::EvolveOptions, EvolveOptions::with_null_tightening());
}

PyObject* options_repr(PyObject* self) {
  const EvolveOptions* o = options_of(self);
  if (o == nullptr) return nullptr;
  return py_str(std::string("EvolveOptions(allow_null_tightening=") + bool_text(o->allow_null_tightening) + ")")
      .release();
}

// Returns the flag that was stored at construction; nothing here changes it later.
PyObject* options_allow_null_tightening(PyObject* self) {
  const EvolveOptions* o = options_of(self);
  if (o == nullptr) return nullptr;
  return PyBool_FromLong(o->allow_null_tightening);
}

// Declared static, so it is called on the class, as in the kOptionsDoc example.
PyMethodDef options_methods[] = {
    {"with_null_tightening", as_pycfunction(&noargs_entry<options_with_null_tightening>), METH_NOARGS | METH_STATIC,
     "with_null_tightening()\n--\n\nReturn options that allow tightening a nullable field to non-nullable.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef options_getset[] = {
    {"allow_null_tightening", &getter_entry<options_allow_null_tightening>, nullptr,
     "Whether a nullable field may become non-nullable (checked against the live files).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kOptionsDoc[] =
    "EvolveOptions(allow_null_tightening=False)\n--\n\n"
    "Options controlling schema-evolution behaviour.\n"
    "\n"
    "With ``allow_null_tightening`` a schema change may make a nullable field\n"
    "non-nullable, provided the statistics of every live file show that it\n"
    "holds no null.\n"
    "\n"
    "Example::\n"
    "\n"
    "    table.evolve_schema_with_options(schema, vc.EvolveOptions.with_null_tightening())\n";

// As with the other two classes, tp_dealloc is native_dealloc for the stored C++ type, which runs
// its destructor before the object is freed.
PyType_Slot options_slots[] = {
    {Py_tp_doc, const_cast<char*>(kOptionsDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&new_entry<options_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<EvolveOptions>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<options_repr>)},
    {Py_tp_methods, options_methods},
    {Py_tp_getset, options_getset},
    {0, nullptr},
};

}  // namespace

// Each basicsize is sizeof(Native<T>), room for the object header and one native value, with
// itemsize 0. The part of the name before the last dot becomes __module__. Without
// Py_TPFLAGS_BASETYPE none of these classes can be subclassed from Python.
PyType_Spec schema_field_spec = {"daderuvevedu.SchemaField", static_cast<int>(sizeof(Native<SchemaField>)), 0,
                                 Py_TPFLAGS_DEFAULT, field_slots};
PyType_Spec table_schema_spec = {"daderuvevedu.TableSchema", static_cast<int>(sizeof(Native<TableSchema>)), 0,
                                 Py_TPFLAGS_DEFAULT, schema_slots};
PyType_Spec evolve_options_spec = {"daderuvevedu.EvolveOptions",
                                   static_cast<int>(sizeof(Native<EvolveOptions>)), 0, Py_TPFLAGS_DEFAULT,
                                   options_slots};

// Used by the constructor, the with_ methods, the fields getter and the lookups. The field is
// taken by value, so callers either copy it or move it in. If building the value throws,
// new_instance frees the bare object and rethrows.
PyObject* new_schema_field(SchemaField field) {
  return new_instance<SchemaField>(ClassId::SchemaField, std::move(field));
}

// Takes the schema by value and moves it into the new object's storage; schema_new hands over the
// schema it assembled.
PyObject* new_table_schema(TableSchema schema) {
  return new_instance<TableSchema>(ClassId::TableSchema, std::move(schema));
}

}  // namespace daderuvevedu
