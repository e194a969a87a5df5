// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, a NumPy array, pyarrow.Buffer, mmap), read in place and held
// for as long as the HeldBuffer lives.
//
// The buffer calls entered the limited API in CPython 3.11, but the two
// functions are exported by every CPython 3 and the Py_buffer layout below is
// the one 3.11 made stable (unchanged since 3.3), so a module built for 3.8
// may call them on any later interpreter.
#pragma once

#include <cstdint>

#include "python/src/py_ref.h"
#include "zeth/byte_cursor.h"

#if Py_LIMITED_API + 0 < 0x030b0000
extern "C" {
typedef struct bufferinfo {
  void* buf;
  PyObject* obj;
  Py_ssize_t len;
  Py_ssize_t itemsize;
  int readonly;
  int ndim;
  char* format;
  Py_ssize_t* shape;
  Py_ssize_t* strides;
  Py_ssize_t* suboffsets;
  void* internal;
} Py_buffer;
PyAPI_FUNC(int) PyObject_GetBuffer(PyObject* obj, Py_buffer* view, int flags);
PyAPI_FUNC(void) PyBuffer_Release(Py_buffer* view);
}
#endif

namespace daderuvevedu {

// Not movable: an exporter may know its views by address, so the view
// stays where it was filled until it is released.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer();

  // Holds the bytes of `obj`; false with an exception set: TypeError
  // `not_a_buffer` for an object without the buffer protocol (str
  // included); ValueError for a buffer that is not C-contiguous (a strided
  // memoryview or array), which has no single run of bytes to read; any
  // other exception of the exporter as it came. Call once.
  bool hold(PyObject* obj, const char* not_a_buffer);

  zeth::Bytes bytes() const {
    return {static_cast<const uint8_t*>(view_.buf), static_cast<size_t>(view_.len)};
  }

 private:
  Ref view_owner_;  // the memoryview the bytes were taken from
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace daderuvevedu
