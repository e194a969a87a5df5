// Arbitrary bytes as a String block through the Arrow decoder's fast path
// and through the reference path alone: the fast path never accepts a block
// the reference refuses, and when both accept, their arrays are equal. The
// fast path runs on one worker (rows written one after the other) and on
// the whole pool (pieces sized first, then written in parallel).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <arrow/api.h>
#include <tbb/task_arena.h>

#include "zeth/strings/string_decoder_internal.h"
#include "zeth/guard.h"
#include "zeth/reader/batch_check.h"

namespace {

using namespace zeth;
using namespace zeth::string_compressor;

Result<std::shared_ptr<arrow::Array>> decode_on(Bytes block, bool sized) {
  return guard([&]() -> Result<std::shared_ptr<arrow::Array>> {
    // Small ceilings: a few bytes can legitimately stand for millions of rows.
    Budget budget(DecodeLimits{1 << 20, 32 << 20});
    return decode_arrow(block, DtypeTag::Utf8, 1, 0, DecodeContext{&budget, true, 0, false, sized});
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes block(data, size);
  const auto reference = decode_on(block, false);
  Result<std::shared_ptr<arrow::Array>> fast_one;
  tbb::task_arena(1).execute([&] { fast_one = decode_on(block, true); });
  auto fast_all = decode_on(block, true);
  for (const auto* fast : {&fast_one, &fast_all}) {
    if (!*fast) continue;
    if (!reference) std::abort();
    if (!(**fast)->Validate().ok() || (**fast)->null_count() != 0) std::abort();
    // Every offset walked, whatever the decoder vouches for.
    const auto& array = **fast;
    const auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("s", array->type(), false)}),
                                                array->length(), {array});
    if (!zeth::reader::check_batch(*batch, zeth::reader::OffsetCheck::WalkAll)) std::abort();
    if (!(**fast)->Equals(**reference)) std::abort();
  }
  return 0;
}
