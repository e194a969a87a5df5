// Merging commutes with reading: two or three record batches of one schema,
// each written under its own settings (profile, strategy, grouping of the
// string columns: none, automatic or named groups), are merged with
// merge_buffers; the merged buffer must read back, through the buffer
// reader, a projection and the file reader, as the concatenation of what
// each input reads back as, column by column.
//
// Merging never fails here: batches of one schema always merge, however
// their rows shaped their column trees (nested lists whose inner lists are
// all empty in one batch and not in another, batches of no rows).
//
// Input: byte 0 flags (bit 0: three batches, not two; bit 1: nested
// columns, lists of lists, maps and structs among them; bit 2: long strings, so that automatic grouping may form groups;
// bits 3-4: where a buffer without block entries joins the inputs, if at
// all), bytes 1-3 one settings byte per batch (bits 0-1 profile, bits 2-3
// grouping: none, automatic, {s1, s2}, or {s2, s3, s1} with {b1, b2}; bit 4
// u64_only; bits 5-7 strategy mod 6), bytes 4-5 where the batches are cut,
// byte 6 the columns of the projection (one bit per top-level column), then
// little-endian u64 words, one per row (at most 1,024 rows in all).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <source_location>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zeth/atlas/buffer_merge.h"
#include "zeth/reader/mapped_file.h"
#include "zeth/reader/vorn_reader.h"
#include "zeth/writer/vorn_writer.h"

namespace {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

[[noreturn]] void fault(std::source_location where = std::source_location::current()) {
  std::fprintf(stderr, "merge_round_trip: check failed at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

void check(bool ok, std::source_location where = std::source_location::current()) {
  if (!ok) fault(where);
}

// The value of a core call that must succeed; its error is shown otherwise.
template <class T>
T& ok(zeth::Result<T>& r, std::source_location where = std::source_location::current()) {
  if (!r) {
    std::fprintf(stderr, "merge_round_trip: %s\n", r.error().to_string().c_str());
    fault(where);
  }
  return *r;
}

template <class T>
T value(arrow::Result<T>&& r) {
  if (!r.ok()) fault();
  return std::move(r).ValueOrDie();
}

// Phrases of 64 to 127 bytes, one length class and one length exponent, so
// that the long string columns fall under one grouping key.
std::string phrase(uint64_t w) {
  static const char* kWords[] = {"harbour", "delta", "north", "freight", "ledger", "amber", "quartz", "signal"};
  std::string out = "item " + std::to_string(w % 97);
  while (out.size() < 64 + w % 48) out += std::string(" ") + kWords[(w >> (out.size() % 29)) % 8];
  return out;
}

std::string text(uint64_t w, bool long_strings) { return long_strings ? phrase(w) : std::to_string(w % 1000); }

std::shared_ptr<arrow::Array> strings_of(const std::vector<uint64_t>& w, int shift, bool long_strings, bool binary) {
  arrow::StringBuilder s;
  arrow::BinaryBuilder b;
  for (uint64_t x : w) {
    const std::string t = text((x >> shift) % 53, long_strings);
    check((binary ? b.Append(t) : s.Append(t)).ok());
  }
  return binary ? value(b.Finish()) : value(s.Finish());
}

// The elements of an Int64 list inside a nested column: mostly none, so
// that a small batch often holds only empty inner lists.
void append_inner_list(arrow::ListBuilder& list, uint64_t w, int shift) {
  check(list.Append().ok());
  auto* items = static_cast<arrow::Int64Builder*>(list.value_builder());
  if ((w >> shift) % 8 != 0) return;
  for (uint64_t k = 0; k <= (w >> (shift + 3)) % 3; ++k) check(items->Append(static_cast<int64_t>(w >> k)).ok());
}

std::shared_ptr<arrow::ListBuilder> int64_lists() {
  return std::make_shared<arrow::ListBuilder>(arrow::default_memory_pool(), std::make_shared<arrow::Int64Builder>());
}

// list<list<int64>>: up to two inner lists a row.
std::shared_ptr<arrow::Array> list_of_lists(const std::vector<uint64_t>& w) {
  auto inner = int64_lists();
  arrow::ListBuilder outer(arrow::default_memory_pool(), inner);
  for (uint64_t x : w) {
    check(outer.Append().ok());
    for (uint64_t j = 0; j < (x >> 58) % 3; ++j) append_inner_list(*inner, x, static_cast<int>(40 + 6 * j));
  }
  return value(outer.Finish());
}

// map<string, list<int64>>: up to two entries a row, keys "k0", "k1".
std::shared_ptr<arrow::Array> map_of_lists(const std::vector<uint64_t>& w) {
  auto keys = std::make_shared<arrow::StringBuilder>();
  auto values = int64_lists();
  arrow::MapBuilder maps(arrow::default_memory_pool(), keys, values);
  for (uint64_t x : w) {
    check(maps.Append().ok());
    for (uint64_t j = 0; j < (x >> 56) % 3; ++j) {
      check(keys->Append("k" + std::to_string(j)).ok());
      append_inner_list(*values, x, static_cast<int>(28 + 6 * j));
    }
  }
  return value(maps.Finish());
}

// list<struct<v: list<int64>>>: up to two structs a row.
std::shared_ptr<arrow::Array> list_of_structs(const std::vector<uint64_t>& w) {
  auto v = int64_lists();
  auto type = arrow::struct_({arrow::field("v", arrow::list(arrow::int64()))});
  auto structs = std::make_shared<arrow::StructBuilder>(type, arrow::default_memory_pool(),
                                                        std::vector<std::shared_ptr<arrow::ArrayBuilder>>{v});
  arrow::ListBuilder lists(arrow::default_memory_pool(), structs);
  for (uint64_t x : w) {
    check(lists.Append().ok());
    for (uint64_t j = 0; j < (x >> 54) % 3; ++j) {
      check(structs->Append().ok());
      append_inner_list(*v, x, static_cast<int>(16 + 6 * j));
    }
  }
  return value(lists.Finish());
}

BatchPtr make_batch(const std::vector<uint64_t>& w, bool nested, bool long_strings) {
  const size_t n = w.size();
  arrow::Int64Builder i64;
  arrow::Int32Builder i32;
  arrow::DoubleBuilder f64;
  arrow::BooleanBuilder flags;
  arrow::Decimal128Builder dec(arrow::decimal128(38, 10));
  for (size_t i = 0; i < n; ++i) {
    double d;
    std::memcpy(&d, &w[i], 8);
    check(i64.Append(static_cast<int64_t>(w[i])).ok() && i32.Append(static_cast<int32_t>(w[i] >> 40)).ok() &&
          f64.Append(d).ok() && flags.Append((w[i] & 1) != 0).ok() &&
          dec.Append(arrow::Decimal128(static_cast<int64_t>(w[i] >> 2), w[i] * 31)).ok());
  }
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  auto add = [&](const std::string& name, std::shared_ptr<arrow::Array> a) {
    fields.push_back(arrow::field(name, a->type()));
    arrays.push_back(std::move(a));
  };
  add("n", value(i64.Finish()));
  add("s1", strings_of(w, 0, long_strings, false));
  add("d", value(i32.Finish()));
  add("s2", strings_of(w, 8, long_strings, false));
  add("x", value(f64.Finish()));
  add("s3", strings_of(w, 16, long_strings, false));
  add("b1", strings_of(w, 24, long_strings, true));
  add("flag", value(flags.Finish()));
  add("b2", strings_of(w, 32, long_strings, true));
  add("dec", value(dec.Finish()));
  if (nested) {
    // Row r holds (w[r] >> 60) % 4 elements.
    arrow::ListBuilder lists(arrow::default_memory_pool(), std::make_shared<arrow::Int64Builder>());
    auto* items = static_cast<arrow::Int64Builder*>(lists.value_builder());
    for (size_t r = 0; r < n; ++r) {
      check(lists.Append().ok());
      for (uint64_t k = 0; k < (w[r] >> 60) % 4; ++k) check(items->Append(static_cast<int64_t>(w[(r + k) % n])).ok());
    }
    add("l", value(lists.Finish()));
    add("st", value(arrow::StructArray::Make({arrays[2], arrays[1]}, {arrow::field("a", arrow::int32()),
                                                                       arrow::field("t", arrow::utf8())})));
    add("ll", list_of_lists(w));
    add("mp", map_of_lists(w));
    add("ls", list_of_structs(w));
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), static_cast<int64_t>(n), arrays);
}

zeth::VornWriter writer_for(uint8_t settings) {
  zeth::VornWriter writer = zeth::VornWriter::with_strategy((settings >> 5) % 6);
  writer.profile = static_cast<zeth::Profile>(settings & 3);
  writer.u64_only = (settings & 16) != 0;
  using Mode = zeth::CrossColumnGrouping::Mode;
  switch ((settings >> 2) & 3) {
    case 0: writer.cross_column_grouping = {Mode::Disabled, {}}; break;
    case 1: writer.cross_column_grouping = {Mode::Auto, {}}; break;
    case 2: writer.cross_column_grouping = {Mode::Explicit, {{"s1", "s2"}}}; break;
    default: writer.cross_column_grouping = {Mode::Explicit, {{"s2", "s3", "s1"}, {"b1", "b2"}}}; break;
  }
  return writer;
}

bool same(const arrow::Array& a, const arrow::Array& b) {
  return a.Equals(b, arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false));
}

// The columns of `got` must be those of `expected` with the same names, in
// order, each equal to the concatenation of that column of every part.
void check_concatenation(const BatchPtr& got, const std::vector<BatchPtr>& parts, const std::vector<std::string>& names) {
  check(got->num_columns() == static_cast<int>(names.size()));
  for (int c = 0; c < got->num_columns(); ++c) {
    check(got->schema()->field(c)->name() == names[static_cast<size_t>(c)]);
    arrow::ArrayVector pieces;
    for (const auto& p : parts) {
      const auto column = p->GetColumnByName(names[static_cast<size_t>(c)]);
      check(column != nullptr);
      check(column->type()->Equals(*got->column(c)->type()));
      pieces.push_back(column);
    }
    const auto expected = value(arrow::Concatenate(pieces));
    check(same(*got->column(c), *expected));
  }
}

// The merged buffer read through a read-only mapping of an in-memory file.
BatchPtr read_as_file(const std::vector<uint8_t>& bytes) {
  const int fd = memfd_create("merged", 0);
  check(fd >= 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0);
    done += static_cast<size_t>(n);
  }
  auto batch = zeth::decompress_mapped_file("/proc/self/fd/" + std::to_string(fd), zeth::Predicate::none(),
                                            zeth::kDefaultColumnName);
  close(fd);
  return ok(batch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 7;
  if (size < kHead + 8) return 0;
  const uint8_t flags = data[0];
  const size_t count = (flags & 1) != 0 ? 3 : 2;
  const bool nested = (flags & 2) != 0;
  const bool long_strings = (flags & 4) != 0;
  const size_t empty_at = (flags >> 3) & 3;  // 0: none; else before input empty_at - 1
  std::vector<uint64_t> words(std::min<size_t>((size - kHead) / 8, 1024));
  std::memcpy(words.data(), data + kHead, words.size() * 8);

  // Cut points, ascending; a batch may be empty.
  size_t cut1 = words.size() * data[4] / 255, cut2 = words.size() * data[5] / 255;
  if (cut1 > cut2) std::swap(cut1, cut2);
  const size_t bounds[] = {0, count == 3 ? cut1 : cut2, cut2, words.size()};
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<BatchPtr> parts;
  for (size_t k = 0; k < count; ++k) {
    const size_t from = bounds[k], to = k + 1 == count ? words.size() : bounds[k + 1];
    const std::vector<uint64_t> rows(words.begin() + static_cast<std::ptrdiff_t>(from),
                                     words.begin() + static_cast<std::ptrdiff_t>(to));
    auto written = writer_for(data[1 + k]).compress(*make_batch(rows, nested, long_strings));
    auto read = zeth::decompress_buffer(ok(written), zeth::Predicate::none(), zeth::kDefaultColumnName);
    parts.push_back(ok(read));
    buffers.push_back(std::move(*written));
  }
  if (empty_at != 0) {
    // A buffer without block entries (numeric columns of no rows), whose
    // columns differ from the others': it adds nothing.
    arrow::Int64Builder none;
    auto empty = arrow::RecordBatch::Make(arrow::schema({arrow::field("other", arrow::int64())}), 0,
                                          {value(none.Finish())});
    auto written = zeth::VornWriter::with_strategy(0).compress(*empty);
    buffers.insert(buffers.begin() + static_cast<std::ptrdiff_t>(std::min(empty_at - 1, buffers.size())),
                   std::move(ok(written)));
  }

  const std::vector<zeth::Bytes> inputs(buffers.begin(), buffers.end());
  auto merged = zeth::merge_buffers(inputs);
  ok(merged);

  // The columns come back in the order of the first input with rows (the
  // first input when none has rows), which lists its grouped columns last.
  auto whole = zeth::decompress_buffer(*merged, zeth::Predicate::none(), zeth::kDefaultColumnName);
  ok(whole);
  const BatchPtr* first = &parts.front();
  for (const auto& p : parts) {
    if (p->num_rows() > 0) {
      first = &p;
      break;
    }
  }
  std::vector<std::string> names;
  for (const auto& f : (*first)->schema()->fields()) names.push_back(f->name());
  check_concatenation(*whole, parts, names);

  // A projection: the chosen names, asked for in reverse, come back in the
  // batch's order; no names give the rows without columns.
  std::vector<std::string> wanted, in_order;
  for (size_t c = 0; c < names.size(); ++c) {
    if ((data[6] >> (c % 8)) & 1) in_order.push_back(names[c]);
  }
  wanted.assign(in_order.rbegin(), in_order.rend());
  auto projected =
      zeth::decompress_buffer_columns(*merged, zeth::Predicate::none(), zeth::kDefaultColumnName, wanted);
  ok(projected);
  if (in_order.empty()) {
    check((*projected)->num_rows() == (*whole)->num_rows() && (*projected)->num_columns() == 0);
  } else {
    check_concatenation(*projected, parts, in_order);
  }

  check_concatenation(read_as_file(*merged), parts, names);
  return 0;
}
