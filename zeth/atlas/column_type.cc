/*
 * Decides whether two column descriptors read as one type, and renders that type as text, by
 * walking the children of struct, list and map nodes recursively. reads_int64_items lets every
 * stored form of an Int64 list compare and print alike, and same_field adds the name check for
 * nested fields.
 */
#include "zeth/atlas/column_type.h"

#include <arrow/type.h>
#include <fmt/format.h>

namespace zeth {

namespace {

bool same_field(const ColumnDescriptor& a, const ColumnDescriptor& b) {
  return a.name == b.name && same_column_type(a, b);
}

std::string field_text(const ColumnDescriptor& d) { return fmt::format("{}: {}", d.name, column_type_text(d)); }

}  // namespace

bool reads_int64_items(const ColumnDescriptor& list) {
  const auto& kids = list.children;
  // Any three-child list counts, whatever its leaves are named, so a list with __const_len also
  // reads as Int64 items; this type comparison alone does not tell such forms apart.
  return kids.size() < 2 || kids.size() == 3 || (kids.size() == 2 && kids[1].dtype() == DtypeTag::Int64);
}

bool same_column_type(const ColumnDescriptor& a, const ColumnDescriptor& b) {
  const DtypeTag tag = narrow_form(a.dtype());
  if (tag != narrow_form(b.dtype())) return false;
  const auto& ka = a.children;
  const auto& kb = b.children;
  switch (tag) {
    case DtypeTag::StructContainer:
      if (ka.size() != kb.size()) return false;
      for (size_t i = 0; i < ka.size(); ++i) {
        if (!same_field(ka[i], kb[i])) return false;
      }
      return true;
    case DtypeTag::ListContainer: {
      const bool ia = reads_int64_items(a), ib = reads_int64_items(b);
      // When neither reads as Int64 items, each has two or more children other than three, so
      // kids[1] exists.
      if (ia || ib) return ia && ib;
      return same_field(ka[1], kb[1]);
    }
    case DtypeTag::MapContainer:
      // The lengths (child 0) shape nothing; keys and values do.
      if (ka.size() != kb.size()) return false;
      for (size_t i = 1; i < ka.size(); ++i) {
        if (!same_field(ka[i], kb[i])) return false;
      }
      return true;
    default: return true;
  }
}

std::string column_type_text(const ColumnDescriptor& d) {
  const auto& kids = d.children;
  // Switches on the stored tag, not narrow_form, so a 64-bit string or binary column prints under
  // its own Arrow name, such as large_binary.
  switch (d.dtype()) {
    case DtypeTag::StructContainer: {
      std::string out = "struct<";
      for (size_t i = 0; i < kids.size(); ++i) out += (i > 0 ? ", " : "") + field_text(kids[i]);
      return out + ">";
    }
    case DtypeTag::ListContainer:
      return reads_int64_items(d) ? "list<item: int64>" : fmt::format("list<{}>", field_text(kids[1]));
    case DtypeTag::MapContainer:
      // A map missing its key or value child prints string or int64 in its place.
      return fmt::format("map<{}, {}>", kids.size() > 1 ? column_type_text(kids[1]) : "string",
                         kids.size() > 2 ? column_type_text(kids[2]) : "int64");
    default: return dtype_to_arrow(d.dtype())->ToString();
  }
}

}  // namespace zeth
