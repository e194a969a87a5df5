#include "python/src/held_buffer.h"

#include <utility>

#include "python/src/errors.h"

namespace daderuvevedu {

bool HeldBuffer::hold(PyObject* obj, const char* not_a_buffer) {
  // A memoryview first: it takes any exporter (strided ones too) and tells
  // "no buffer" (TypeError) apart from "no single run of bytes" below.
  Ref view = Ref::steal(PyMemoryView_FromObject(obj));
  if (!view) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise(PyExc_TypeError, not_a_buffer);
    }
    return false;
  }
  // PyBUF_SIMPLE: the bytes as one C-contiguous run, whatever the items.
  if (PyObject_GetBuffer(view.get(), &view_, 0) != 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      raise(PyExc_ValueError,
            "a non-contiguous buffer cannot be read in place: pass a contiguous copy, such as bytes(buf)");
    }
    return false;
  }
  view_owner_ = std::move(view);
  held_ = true;
  return true;
}

HeldBuffer::~HeldBuffer() {
  if (held_) PyBuffer_Release(&view_);
}

}  // namespace daderuvevedu
