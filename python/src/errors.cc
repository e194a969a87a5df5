#include "python/src/errors.h"

#include <new>
#include <string>

namespace daderuvevedu {

namespace {

PyObject* internal_fault_type() {
  // Kept for the life of the process, like the module's classes.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "daderuvevedu.InternalFault",
        "An internal fault of the DadeRuvevedu extension: a bug, not a usage error.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

// The pending exception, taken out of the interpreter and normalised.
struct Fetched {
  Ref type, value, traceback;

  static Fetched take() {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (v != nullptr && tb != nullptr) PyException_SetTraceback(v, tb);
    return Fetched{Ref::steal(t), Ref::steal(v), Ref::steal(tb)};
  }
  void restore() {
    PyErr_Restore(type.release(), value.release(), traceback.release());
  }
};

// Sets `fresh` (an exception instance) as the pending exception.
PyObject* raise_instance(Ref fresh) {
  if (!fresh) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(fresh.get())), fresh.get());
  return nullptr;
}

Ref new_exception(PyObject* type, std::string_view message) {
  Ref text = py_str(message);
  if (!text) return {};
  return Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
}

// Exceptions that are not about the data: Ctrl-C, exit requests, the
// internal fault (none of them derives from Exception) and running out of
// memory. Wrapped in a RuntimeError they would be caught by handlers meant
// for conversion failures.
bool passes_unwrapped(PyObject* exception) {
  return !PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(PyExc_Exception)) ||
         PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(PyExc_MemoryError));
}

}  // namespace

PyObject* raise(PyObject* type, std::string_view message) {
  Ref text = py_str(message);
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* core_error_to_py(const zeth::CoreError& e) {
  switch (e.kind()) {
    case zeth::ErrorKind::UnsupportedType: return raise(PyExc_TypeError, e.to_string());
    case zeth::ErrorKind::InvalidInput: return raise(PyExc_ValueError, e.to_string());
    default: return raise(PyExc_RuntimeError, e.to_string());
  }
}

namespace {

// The cause of an Io error that carries an errno; nullptr for any other error.
const zeth::IoError* system_error(const zeth::CoreError& e) {
  const zeth::IoError* io = e.io_cause();
  return io != nullptr && io->kind == zeth::IoError::Kind::Os ? io : nullptr;
}

// OSError(errno, strerror[, filename]): called on OSError itself, the
// constructor picks the subclass for the errno, as Python's own file
// functions do.
PyObject* raise_errno(const zeth::IoError& e) {
  Ref code = Ref::steal(PyLong_FromLong(e.os_code));
  Ref text = py_str(e.message);
  Ref file = e.path.empty() ? Ref() : py_str(e.path);
  if (!code || !text || (!e.path.empty() && !file)) return nullptr;
  Ref args = Ref::steal(file ? PyTuple_Pack(3, code.get(), text.get(), file.get())
                             : PyTuple_Pack(2, code.get(), text.get()));
  if (!args) return nullptr;
  return raise_instance(Ref::steal(PyObject_CallObject(PyExc_OSError, args.get())));
}

}  // namespace

PyObject* raise_file_error(const zeth::CoreError& e) {
  if (const zeth::IoError* io = system_error(e)) return raise_errno(*io);
  return core_error_to_py(e);
}

PyObject* raise_reader_step_error(const zeth::CoreError& e) {
  if (const zeth::IoError* io = system_error(e)) return raise_errno(*io);
  return raise(PyExc_RuntimeError, "External error: " + e.to_string());
}

PyObject* raise_os_error(const zeth::IoError& e) {
  if (e.kind == zeth::IoError::Kind::Os) return raise_errno(e);
  return raise(PyExc_RuntimeError, e.to_string());
}

PyObject* raise_internal_fault(std::string_view text) {
  PyObject* type = internal_fault_type();
  if (type == nullptr) return nullptr;  // the interpreter's own error is pending
  return raise(type, text);
}

PyObject* raise_conversion_error(PyObject* obj, std::string_view kind) {
  std::string message = "'" + type_qualname(obj) + "' object cannot be converted to '";
  message += kind;
  message += "'";
  return raise(PyExc_TypeError, message);
}

PyObject* rename_argument_error(const char* param) {
  if (!PyErr_Occurred()) return nullptr;
  Fetched f = Fetched::take();
  if (f.type.get() != PyExc_TypeError || !f.value) {
    f.restore();
    return nullptr;
  }
  bool ok;
  std::string message = str_of(f.value.get(), ok);
  if (!ok) return nullptr;
  Ref renamed = new_exception(PyExc_TypeError, std::string("argument '") + param + "': " + message);
  if (!renamed) return nullptr;
  if (PyObject* cause = PyException_GetCause(f.value.get())) PyException_SetCause(renamed.get(), cause);
  return raise_instance(std::move(renamed));
}

PyObject* replace_with_arrow_ffi_error() {
  if (!PyErr_Occurred()) return nullptr;
  Fetched f = Fetched::take();
  if (!f.value || passes_unwrapped(f.value.get())) {
    f.restore();
    return nullptr;
  }
  std::string name = type_qualname(f.value.get());
  bool ok;
  std::string message = str_of(f.value.get(), ok);
  if (!ok) {
    PyErr_Clear();
    message = "<exception str() failed>";
  }
  Ref wrapped = new_exception(PyExc_RuntimeError, "Arrow FFI: " + name + ": " + message);
  if (!wrapped) return nullptr;
  PyException_SetCause(wrapped.get(), f.value.release());
  return raise_instance(std::move(wrapped));
}

namespace detail {

PyObject* raise_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return raise_internal_fault("out of memory");
    } catch (const std::exception& e) {
      return raise_internal_fault(std::string("unexpected C++ exception: ") + e.what());
    } catch (...) {
      return raise_internal_fault("unexpected C++ exception");
    }
  } catch (...) {
    // Building the message failed too: there is no memory left for text.
    return PyErr_NoMemory();
  }
}

void ensure_exception_set() noexcept {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
}

}  // namespace detail

}  // namespace daderuvevedu
