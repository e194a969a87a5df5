// PyInit__daderuvevedu: the module object, its classes, functions and
// __version__, each name appended to __all__ as it is added. Nothing else
// runs at import: pyarrow is imported by the calls that need it, and no
// thread is started.
#include <string>
#include <string_view>

#include "python/src/errors.h"
#include "python/src/functions.h"
#include "python/src/registry.h"

namespace daderuvevedu {

namespace {

constexpr const char* kModuleName = "_daderuvevedu";
constexpr const char* kVersion = "0.6.2";

const char kModuleDoc[] =
    "DadeRuvevedu — high-performance adaptive columnar compression.\n"
    "\n"
    "Quick start:\n"
    "\n"
    "```python\n"
    "import pyarrow as pa\n"
    "import daderuvevedu as vc\n"
    "\n"
    "table = pa.table({\n"
    "    \"id\": pa.array(range(1_000_000), type=pa.int64()),\n"
    "    \"score\": pa.array([i % 1000 for i in range(1_000_000)], type=pa.int32()),\n"
    "})\n"
    "buf = vc.compress(table)\n"
    "restored = vc.decompress(buf)\n"
    "recent = vc.decompress(buf, predicate=vc.col(\"id\") > 500_000)\n"
    "vc.write_vorn(buf, \"data.vorn\")\n"
    "loaded = vc.read_vorn(\"data.vorn\")\n"
    "info = vc.inspect(buf)\n"
    "print(info.num_blocks, \"blocks,\", info.size_bytes, \"bytes\")\n"
    "```\n";

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    kModuleDoc,
    0,  // no per-module state: a second initialisation is refused instead
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module functions, in registration order.
PyMethodDef* const kFunctions[] = {
    &compress_def,    &decompress_def,          &inspect_def,         &col_def,
    &read_vorn_def,   &write_vorn_def,          &merge_vorn_buffers_def,
    &decompress_file_def, &read_vorn_schema_def,
};

// Set once a module object has been handed to the interpreter.
bool g_initialised = false;

// Appends `name` to __all__ (made on the first addition), then sets the
// attribute.
bool add(PyObject* module, const char* name, PyObject* value) {
  bool ok;
  Ref all = optional_attr(module, "__all__", ok);
  if (!ok) return false;
  if (!all) {
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  Ref text = py_str(name);
  if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
  return PyObject_SetAttrString(module, name, value) == 0;
}

PyObject* init_module() {
  if (g_initialised) {
    return raise(PyExc_ImportError,
                 "the _daderuvevedu module can be initialised only once per interpreter process");
  }
  Ref module = Ref::steal(PyModule_Create(&kModuleDef));
  if (!module) return nullptr;

  for (size_t i = 0; i < static_cast<size_t>(ClassId::Count); ++i) {
    const auto id = static_cast<ClassId>(i);
    PyTypeObject* type = create_class_type(id);
    if (type == nullptr) return nullptr;
    const std::string name(class_name(id));
    if (!add(module.get(), name.c_str(), reinterpret_cast<PyObject*>(type))) return nullptr;
  }

  Ref module_name = py_str(kModuleName);
  if (!module_name) return nullptr;
  for (PyMethodDef* def : kFunctions) {
    Ref fn = Ref::steal(PyCFunction_NewEx(def, module.get(), module_name.get()));
    if (!fn || !add(module.get(), def->ml_name, fn.get())) return nullptr;
  }

  Ref version = py_str(kVersion);
  if (!version || !add(module.get(), "__version__", version.get())) return nullptr;

  g_initialised = true;
  return module.release();
}

}  // namespace

}  // namespace daderuvevedu

PyMODINIT_FUNC PyInit__daderuvevedu(void) {
  return daderuvevedu::guarded([] { return daderuvevedu::init_module(); });
}
