// The module functions, in registration order, and the helpers the class
// files share.
#pragma once

#include <optional>
#include <vector>

#include "python/src/py_ref.h"
#include "zeth/byte_cursor.h"
#include "zeth/reader/predicate.h"

namespace daderuvevedu {

extern PyMethodDef compress_def;
extern PyMethodDef decompress_def;
extern PyMethodDef inspect_def;
extern PyMethodDef col_def;
extern PyMethodDef read_vorn_def;
extern PyMethodDef write_vorn_def;
extern PyMethodDef merge_vorn_buffers_def;
extern PyMethodDef decompress_file_def;
extern PyMethodDef read_vorn_schema_def;

// The optional `predicate` argument: absent or None is the predicate that
// every block passes; otherwise it must be a Predicate, whose value is copied.
std::optional<zeth::Predicate> predicate_arg(PyObject* obj, const char* param);

// A new VornBuffer owning `bytes` (moved, not copied).
PyObject* new_vorn_buffer(std::vector<uint8_t> bytes);

// The bytes of a VornBuffer, read in place.
zeth::Bytes vorn_buffer_bytes(PyObject* buffer);

// decompress and VornBuffer.decompress after their arguments: the buffer's
// bytes (in place) decoded into a pyarrow.Table.
PyObject* decompress_to_table(zeth::Bytes bytes, const zeth::Predicate& predicate, const std::string& column_name);

// inspect and VornBuffer.inspect: the footer as a FileInfo.
PyObject* inspect_bytes(zeth::Bytes bytes);

// VornBuffer.load / read_vorn and VornBuffer.save / write_vorn.
PyObject* load_vorn_file(const std::string& path);
PyObject* save_vorn_file(PyObject* buffer, const std::string& path);

}  // namespace daderuvevedu
