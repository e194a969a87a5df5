// Fuzz bytes become a small table of numeric columns, list<int64> columns
// and text columns (string, binary, list<string>), cut into parts, and a
// predicate over its columns. A predicate may only skip rows that cannot
// match, so whenever some row satisfies it, evaluated row by row on the
// original values (a comparison on a list passes when one of its elements
// does; one on a text column, which no block range describes, may pass):
//   - the buffer stitched from the parts (each compressed by the writer, so
//     every column has one block per part at least) decodes whole, equal to
//     the table;
//   - read as a buffer of one column (each flat column's entries alone),
//     the block holding a row that satisfies the predicate on that column's
//     value is admitted.
// A buffer with no matching row gives the whole table or no rows of its columns.
//
// Input, consumed byte by byte (zeros once it runs out): column count and
// types, row count, part cuts, the values (each a small number, an extreme
// of its type, a float special or raw bits; a list row is a count of 0 to 3
// and its elements; a text value a length of 0 to 3 and its bytes, drawn
// from a few letters so that string columns share words), then the
// predicate tree.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zeth/atlas/atlas.h"
#include "zeth/atlas/buffer_merge.h"
#include "zeth/dtype.h"
#include "zeth/reader/predicate.h"
#include "zeth/reader/vorn_reader.h"
#include "zeth/types.h"
#include "zeth/writer/vorn_writer.h"

namespace {

using zeth::DtypeTag;
using zeth::i128;
using zeth::kI128Max;
using zeth::kI128Min;
using zeth::Predicate;
using zeth::u128;

[[noreturn]] void fault() { std::abort(); }

class Source {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  u128 bits(unsigned bytes) {
    u128 v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<u128>(byte()) << (8 * i);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The elements of a list<int64> column: their sign, or both.
enum class Elements { None, Negative, Positive, Mixed };

// A text column: string, binary, or a list of strings.
enum class Text { None, Utf8, Binary, Utf8List };

struct Kind {
  DtypeTag tag;
  unsigned bits;  // width of the stored pattern
  bool is_signed;
  bool real;
  Elements elements = Elements::None;  // a list<int64> column when not None
  Text text = Text::None;              // a text column when not None
};

const Kind kKinds[] = {
    {DtypeTag::UInt8, 8, false, false},          {DtypeTag::UInt16, 16, false, false},
    {DtypeTag::UInt32, 32, false, false},        {DtypeTag::UInt64, 64, false, false},
    {DtypeTag::Int8, 8, true, false},            {DtypeTag::Int16, 16, true, false},
    {DtypeTag::Int32, 32, true, false},          {DtypeTag::Int64, 64, true, false},
    {DtypeTag::Float32, 32, true, true},         {DtypeTag::Float64, 64, true, true},
    {DtypeTag::Boolean, 1, false, false},        {DtypeTag::Date32, 32, true, false},
    {DtypeTag::Date64, 64, true, false},         {DtypeTag::TimestampSecond, 64, true, false},
    {DtypeTag::TimestampMillis, 64, true, false}, {DtypeTag::TimestampMicros, 64, true, false},
    {DtypeTag::TimestampNanos, 64, true, false}, {DtypeTag::Decimal128, 128, true, false},
    {DtypeTag::Int64, 64, true, false, Elements::Negative},
    {DtypeTag::Int64, 64, true, false, Elements::Positive},
    {DtypeTag::Int64, 64, true, false, Elements::Mixed},
    {DtypeTag::Utf8, 0, false, false, Elements::None, Text::Utf8},
    {DtypeTag::Binary, 0, false, false, Elements::None, Text::Binary},
    {DtypeTag::Utf8, 0, false, false, Elements::None, Text::Utf8List},
};

// Decimal values span precision 38: up to 10^38 - 1 in magnitude.
constexpr i128 kDecimalLimit = [] {
  i128 p = 1;
  for (int i = 0; i < 38; ++i) p *= 10;
  return p - 1;
}();

i128 least_of(const Kind& k) {
  if (k.tag == DtypeTag::Decimal128) return -kDecimalLimit;
  return k.is_signed ? -(i128{1} << (k.bits - 1)) : 0;
}
i128 greatest_of(const Kind& k) {
  if (k.tag == DtypeTag::Decimal128) return kDecimalLimit;
  return k.is_signed ? (i128{1} << (k.bits - 1)) - 1 : (i128{1} << k.bits) - 1;
}

// One value as the reference sees it.
struct Cell {
  i128 integer = 0;
  double real = 0;
};

struct Column {
  const Kind* kind;
  std::vector<u128> words;  // the stored patterns
  std::vector<Cell> cells;
  std::vector<std::vector<int64_t>> lists;  // list columns: each row's elements
  std::vector<std::vector<std::string>> texts;  // text columns: each row's strings (one unless a list)

  bool is_list() const { return kind->elements != Elements::None || kind->text == Text::Utf8List; }
  bool is_text() const { return kind->text != Text::None; }
};

const double kInf = std::numeric_limits<double>::infinity();
const double kSpecials[] = {0.0,     -0.0,    0.5,   -0.5,    1.0,   -1.0,  2.5,     -2.5,
                            kInf,    -kInf,   0x1p53, -0x1p53, 0x1p127, -0x1p127, 1e300, -1e300,
                            4.9e-324, -4.9e-324, 0x1p24, 3.0};

u128 word_of_real(const Kind& k, double v) {
  if (k.bits == 32) return std::bit_cast<uint32_t>(static_cast<float>(v));
  return std::bit_cast<uint64_t>(v);
}

u128 next_word(Source& in, const Kind& k) {
  const uint8_t mode = in.byte();
  if (k.real) {
    switch (mode % 5) {
      case 0: return word_of_real(k, kSpecials[(mode / 5) % std::size(kSpecials)]);
      case 1: return word_of_real(k, static_cast<double>(static_cast<int8_t>(in.byte())) / 2);
      case 2: return k.bits == 32 ? u128{0x7FC00000u} | (in.byte() & 0x80u ? u128{0x80000000u} : 0)
                                  : u128{0x7FF8000000000000u} | (in.byte() & 0x80u ? u128{1} << 63 : 0);
      default: return in.bits(k.bits / 8);  // any pattern, NaNs with payloads included
    }
  }
  const u128 mask = k.bits == 128 ? ~u128{0} : (u128{1} << k.bits) - 1;
  i128 v = 0;
  switch (mode % 4) {
    case 0: v = static_cast<int8_t>(in.byte()) % 5; break;
    case 1: {
      const i128 ends[] = {least_of(k), least_of(k) + 1, greatest_of(k) - 1, greatest_of(k), -1, 0, 1};
      v = ends[(mode / 4) % std::size(ends)];
      break;
    }
    default: {
      const u128 raw = in.bits(k.bits == 1 ? 1 : k.bits / 8);
      if (k.tag == DtypeTag::Decimal128) {
        v = static_cast<i128>(raw % static_cast<u128>(kDecimalLimit)) * (raw >> 127 ? -1 : 1);
      } else {
        v = static_cast<i128>(raw & mask);
      }
    }
  }
  v = std::clamp(v, least_of(k), greatest_of(k));
  return static_cast<u128>(v) & mask;
}

// One element of a list column, of the sign the column's elements take.
int64_t next_element(Source& in, Elements sign) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  constexpr int64_t kGreatest = std::numeric_limits<int64_t>::max();
  const uint8_t mode = in.byte();
  int64_t v = 0;
  switch (mode % 3) {
    case 0: v = static_cast<int8_t>(in.byte()); break;
    case 1: {
      const int64_t ends[] = {kLeast, kLeast + 1, kGreatest - 1, kGreatest, -1, 0, 1};
      v = ends[(mode / 3) % std::size(ends)];
      break;
    }
    default: v = static_cast<int64_t>(static_cast<uint64_t>(in.bits(8)));
  }
  // -1 - v maps the non-negative numbers onto the negative ones and back.
  if ((sign == Elements::Negative && v >= 0) || (sign == Elements::Positive && v < 0)) v = -1 - v;
  return v;
}

Cell cell_of(const Kind& k, u128 word) {
  Cell c;
  if (k.real) {
    c.real = k.bits == 32 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(word)))
                          : std::bit_cast<double>(static_cast<uint64_t>(word));
  } else if (k.is_signed && k.bits < 128) {
    const unsigned spare = 128 - k.bits;
    c.integer = static_cast<i128>(word << spare) >> spare;
  } else {
    c.integer = static_cast<i128>(word);
  }
  return c;
}

// The order of a real and an integer, by the floor of the real.
// Returns -1, 0, 1; NaN is never asked.
int order(double x, i128 v) {
  if (x == kInf || x >= 0x1p127) return 1;
  if (x == -kInf || x < -0x1p127) return -1;
  const double f = std::floor(x);
  const auto fi = static_cast<i128>(f);
  if (fi < v) return -1;
  if (fi > v) return 1;
  return x == f ? 0 : 1;
}

int order(const Kind& k, const Cell& c, i128 v) {
  if (k.real) return order(c.real, v);
  return c.integer < v ? -1 : c.integer > v ? 1 : 0;
}

// Whether one value passes a comparison (NaN passes none).
bool passes(const Predicate& p, const Kind& k, const Cell& c) {
  if (k.real && std::isnan(c.real)) return false;
  switch (p.kind) {
    case Predicate::Kind::GreaterThan: return order(k, c, p.value) > 0;
    case Predicate::Kind::LessThan: return order(k, c, p.value) < 0;
    case Predicate::Kind::Equal: return order(k, c, p.value) == 0;
    case Predicate::Kind::Between: return order(k, c, p.lo()) >= 0 && order(k, c, p.hi) <= 0;
    default: return true;
  }
}

// Row-by-row truth. `only` >= 0 applies every comparison to that column.
bool holds(const Predicate& p, const std::vector<Column>& cols, size_t row, int only) {
  switch (p.kind) {
    case Predicate::Kind::None:
    case Predicate::Kind::EqualStr:
    case Predicate::Kind::InStr: return true;
    case Predicate::Kind::And: return holds(*p.left, cols, row, only) && holds(*p.right, cols, row, only);
    case Predicate::Kind::Or: return holds(*p.left, cols, row, only) || holds(*p.right, cols, row, only);
    case Predicate::Kind::GreaterThan:
    case Predicate::Kind::LessThan:
    case Predicate::Kind::Equal:
    case Predicate::Kind::Between: break;
  }
  const Column& col = cols[only >= 0 ? static_cast<size_t>(only) : static_cast<size_t>(p.column[1] - '0')];
  // Text is compared with no number: such a row may match.
  if (col.is_text()) return true;
  if (!col.is_list()) return passes(p, *col.kind, col.cells[row]);
  return std::any_of(col.lists[row].begin(), col.lists[row].end(),
                     [&](int64_t e) { return passes(p, *col.kind, Cell{e, 0}); });
}

// A comparison value near a value of the table, or an extreme.
i128 pick_value(Source& in, const std::vector<Column>& cols, size_t rows, size_t c) {
  const uint8_t mode = in.byte();
  const Column& col = cols[c];
  const size_t row = in.byte() % rows;
  const int delta = static_cast<int>(mode / 8 % 3) - 1;
  switch (mode % 8) {
    case 0: return kI128Min;
    case 1: return kI128Max;
    case 2: return static_cast<int8_t>(in.byte());
    case 3: return static_cast<i128>(in.bits(16));
    default: {
      if (col.is_text()) return static_cast<int8_t>(in.byte());
      if (col.is_list()) {
        const auto& elements = col.lists[row];
        if (elements.empty()) return delta;
        return i128{elements[in.byte() % elements.size()]} + delta;
      }
      if (!col.kind->real) {
        const i128 x = col.cells[row].integer;
        if ((delta < 0 && x == kI128Min) || (delta > 0 && x == kI128Max)) return x;
        return x + delta;
      }
      const double x = col.cells[row].real;
      if (!std::isfinite(x) || std::fabs(x) >= 0x1p126) return x < 0 ? kI128Min : kI128Max;
      return static_cast<i128>(std::floor(x)) + delta;
    }
  }
}

Predicate pick_predicate(Source& in, const std::vector<Column>& cols, size_t rows, int depth) {
  const uint8_t b = in.byte();
  const size_t c = (b >> 4) % cols.size();
  const std::string name = "c" + std::to_string(c);
  switch (depth >= 3 ? b % 5 : b % 8) {
    case 0: return Predicate::greater_than(name, pick_value(in, cols, rows, c));
    case 1: return Predicate::less_than(name, pick_value(in, cols, rows, c));
    case 2: return Predicate::equal(name, pick_value(in, cols, rows, c));
    case 3:
    case 4: {
      const i128 lo = pick_value(in, cols, rows, c);
      return Predicate::between(name, lo, pick_value(in, cols, rows, c));
    }
    case 5:
    case 6: {
      Predicate left = pick_predicate(in, cols, rows, depth + 1);
      Predicate right = pick_predicate(in, cols, rows, depth + 1);
      return b % 8 == 5 ? Predicate::and_(std::move(left), std::move(right))
                        : Predicate::or_(std::move(left), std::move(right));
    }
    default: return Predicate::none();
  }
}

std::shared_ptr<arrow::DataType> arrow_type(const Kind& k) {
  if (k.elements != Elements::None) return arrow::list(arrow::int64());
  // Strings inside a list come back as a field that is not nullable.
  if (k.text == Text::Utf8List) return arrow::list(arrow::field("item", arrow::utf8(), false));
  if (k.text == Text::Binary) return arrow::binary();
  if (k.tag == DtypeTag::Decimal128) return arrow::decimal128(38, 10);
  return zeth::dtype_to_arrow(k.tag);
}

// A list<int64> array of the column's rows [begin, end).
std::shared_ptr<arrow::Array> make_list_array(const Column& col, size_t begin, size_t end) {
  std::vector<int32_t> offsets = {0};
  std::vector<int64_t> elements;
  for (size_t r = begin; r < end; ++r) {
    elements.insert(elements.end(), col.lists[r].begin(), col.lists[r].end());
    offsets.push_back(static_cast<int32_t>(elements.size()));
  }
  const auto count = static_cast<int64_t>(elements.size());
  auto values = arrow::ArrayData::Make(arrow::int64(), count, {nullptr, arrow::Buffer::FromVector(std::move(elements))});
  return arrow::MakeArray(arrow::ArrayData::Make(arrow_type(*col.kind), static_cast<int64_t>(end - begin),
                                                 {nullptr, arrow::Buffer::FromVector(std::move(offsets))}, {values}));
}

// A string, binary or list<string> array of the column's rows [begin, end).
std::shared_ptr<arrow::Array> make_text_array(const Column& col, size_t begin, size_t end) {
  const auto type = arrow_type(*col.kind);
  std::unique_ptr<arrow::ArrayBuilder> builder;
  if (!arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok()) fault();
  for (size_t r = begin; r < end; ++r) {
    const auto& strings = col.texts[r];
    arrow::Status st;
    if (col.kind->text == Text::Utf8List) {
      auto& list = static_cast<arrow::ListBuilder&>(*builder);
      st = list.Append();
      for (const auto& text : strings) {
        if (st.ok()) st = static_cast<arrow::StringBuilder&>(*list.value_builder()).Append(text);
      }
    } else if (col.kind->text == Text::Binary) {
      st = static_cast<arrow::BinaryBuilder&>(*builder).Append(strings.front());
    } else {
      st = static_cast<arrow::StringBuilder&>(*builder).Append(strings.front());
    }
    if (!st.ok()) fault();
  }
  auto array = builder->Finish();
  if (!array.ok()) fault();
  return *array;
}

// An array of the column's rows [begin, end), built from the stored patterns.
std::shared_ptr<arrow::Array> make_array(const Column& col, size_t begin, size_t end) {
  if (col.is_text()) return make_text_array(col, begin, end);
  if (col.is_list()) return make_list_array(col, begin, end);
  const Kind& k = *col.kind;
  const auto n = static_cast<int64_t>(end - begin);
  if (k.tag == DtypeTag::Boolean) {
    arrow::BooleanBuilder b;
    for (size_t i = begin; i < end; ++i) {
      if (!b.Append(col.words[i] != 0).ok()) fault();
    }
    return *b.Finish();
  }
  const size_t width = k.bits / 8;
  auto buffer = *arrow::AllocateBuffer(static_cast<int64_t>(width * (end - begin)));
  for (size_t i = begin; i < end; ++i) std::memcpy(buffer->mutable_data() + (i - begin) * width, &col.words[i], width);
  return arrow::MakeArray(arrow::ArrayData::Make(arrow_type(k), n, {nullptr, std::move(buffer)}));
}

std::shared_ptr<arrow::RecordBatch> make_batch(const std::vector<Column>& cols, size_t begin, size_t end) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (size_t c = 0; c < cols.size(); ++c) {
    fields.push_back(arrow::field("c" + std::to_string(c), arrow_type(*cols[c].kind), false));
    arrays.push_back(make_array(cols[c], begin, end));
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), static_cast<int64_t>(end - begin), arrays);
}

bool same_rows(const arrow::RecordBatch& got, const arrow::RecordBatch& want) {
  if (got.num_columns() != want.num_columns() || got.num_rows() != want.num_rows()) return false;
  const auto exact = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
  for (int i = 0; i < got.num_columns(); ++i) {
    if (got.schema()->field(i)->name() != want.schema()->field(i)->name()) return false;
    if (!got.column(i)->Equals(*want.column(i), exact)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source in(data, size);
  const size_t ncols = 1 + in.byte() % 3;
  std::vector<Column> cols(ncols);
  for (auto& col : cols) col.kind = &kKinds[in.byte() % std::size(kKinds)];
  const size_t rows = 1 + in.byte() % 24;
  // Parts: rows cut at up to three points (empty parts are skipped).
  std::vector<size_t> cuts = {0, rows};
  for (int i = in.byte() % 4; i > 0; --i) cuts.push_back(in.byte() % rows);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (auto& col : cols) {
    for (size_t r = 0; r < rows; ++r) {
      if (col.is_text()) {
        std::vector<std::string> strings(col.kind->text == Text::Utf8List ? in.byte() % 3 : 1);
        for (auto& text : strings) {
          text.resize(in.byte() % 4);
          for (char& ch : text) ch = static_cast<char>('a' + in.byte() % 3);
        }
        col.texts.push_back(std::move(strings));
        continue;
      }
      if (col.is_list()) {
        std::vector<int64_t> elements(in.byte() % 4);
        for (auto& e : elements) e = next_element(in, col.kind->elements);
        col.lists.push_back(std::move(elements));
        continue;
      }
      col.words.push_back(next_word(in, *col.kind));
      col.cells.push_back(cell_of(*col.kind, col.words.back()));
    }
  }
  const Predicate p = pick_predicate(in, cols, rows, 0);

  std::vector<std::vector<uint8_t>> parts;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    auto part = zeth::VornWriter().compress(*make_batch(cols, cuts[i], cuts[i + 1]));
    if (!part) fault();
    parts.push_back(std::move(*part));
  }
  const std::vector<zeth::Bytes> views(parts.begin(), parts.end());
  const auto buffer = zeth::merge_buffers(views);
  if (!buffer) fault();
  const auto atlas = zeth::read_atlas(*buffer);
  if (!atlas) fault();

  bool some_row = false;
  for (size_t r = 0; r < rows && !some_row; ++r) some_row = holds(p, cols, r, -1);
  const auto table = make_batch(cols, 0, rows);
  const auto got = zeth::decompress_buffer(*buffer, p, zeth::kDefaultColumnName);
  if (!got) fault();
  const bool whole = same_rows(**got, *table);
  if (some_row && !whole) fault();
  // An empty answer: no rows, of the columns a whole read gives.
  const auto schema = zeth::read_buffer_schema(*buffer);
  if (!schema) fault();
  if (!whole && ((*got)->num_rows() != 0 || !(*got)->schema()->Equals(**schema))) fault();

  // Each flat column's entries as the blocks of a buffer of one column:
  // entries follow row order, each covering row_count rows. (The leaves of a
  // list column hold lengths, bases and deltas, or its strings and lengths,
  // no column of its values.)
  for (size_t c = 0; c < ncols; ++c) {
    if (cols[c].is_list()) continue;
    const std::string name = "c" + std::to_string(c);
    const auto d = std::find_if(atlas->schema.begin(), atlas->schema.end(),
                                [&](const zeth::ColumnDescriptor& d) { return d.name == name; });
    if (d == atlas->schema.end() || !d->children.empty()) fault();
    std::vector<zeth::BlockMeta> entries;
    for (const auto& m : atlas->blocks) {
      if (m.column_id == d->column_id) entries.push_back(m);
    }
    const std::vector<size_t> admitted = zeth::admitted_blocks(entries, p);
    size_t row = 0;
    for (size_t e = 0; e < entries.size(); ++e) {
      const bool in_list = std::find(admitted.begin(), admitted.end(), e) != admitted.end();
      for (uint32_t k = 0; k < entries[e].row_count; ++k, ++row) {
        if (row >= rows) fault();
        if (!in_list && holds(p, cols, row, static_cast<int>(c))) fault();
      }
    }
    if (row != rows) fault();
  }
  return 0;
}
