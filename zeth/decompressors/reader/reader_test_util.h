// Helpers shared by the reader's tests: arrays from JSON text and hand-made
// column trees.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "zeth/atlas/atlas.h"
#include "zeth/dtype.h"

namespace zeth::reader::testing {

inline std::shared_ptr<arrow::Array> json_array(const std::shared_ptr<arrow::DataType>& type,
                                                const std::string& text) {
  auto r = arrow::json::ArrayFromJSONString(type, text);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : nullptr;
}

template <class T>
std::shared_ptr<arrow::Buffer> buffer_of(std::vector<T> values) {
  return arrow::Buffer::FromVector(std::move(values));
}

inline ColumnDescriptor leaf(std::string name, DtypeTag tag, uint16_t id) {
  return ColumnDescriptor{std::move(name), static_cast<uint8_t>(tag), {}, id, std::nullopt};
}

inline ColumnDescriptor node(std::string name, DtypeTag tag, std::vector<ColumnDescriptor> children) {
  return ColumnDescriptor{std::move(name), static_cast<uint8_t>(tag), std::move(children), kInnerNodeColumnId,
                          std::nullopt};
}

// Arrays compared bit for bit where floats are concerned (NaN equals NaN,
// -0.0 differs from 0.0).
inline bool same_array(const arrow::Array& a, const arrow::Array& b) {
  return a.Equals(b, arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false));
}

}  // namespace zeth::reader::testing
