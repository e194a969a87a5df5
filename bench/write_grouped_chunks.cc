// write_grouped_chunks IPC_FILE CHUNK_ROWS PROFILE OUT_DIR
//
// Cuts the one record batch of an Arrow IPC file into chunks of CHUNK_ROWS
// rows and writes each as OUT_DIR/chunk-NNNN.vorn, with its string columns
// grouped by name, in turn: all of them as one cross-column group; the first
// half and the rest as two groups; automatic grouping. merge_chunks.py
// merges the chunks and reads the result back.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zeth/writer/vorn_writer.h"

#include "bench_tables.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: write_grouped_chunks IPC_FILE CHUNK_ROWS PROFILE(0-3) OUT_DIR\n");
  return 2;
}

zeth::CrossColumnGrouping grouping_for(size_t chunk, const std::vector<std::string>& strings) {
  using Mode = zeth::CrossColumnGrouping::Mode;
  switch (chunk % 3) {
    case 0: return {Mode::Explicit, {strings}};
    case 1: {
      const auto half = static_cast<std::ptrdiff_t>(strings.size() / 2);
      return {Mode::Explicit, {{strings.begin(), strings.begin() + half}, {strings.begin() + half, strings.end()}}};
    }
    default: return {Mode::Auto, {}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const auto batch = bench::ipc_file_batch(argv[1]);
  const long long chunk_rows = std::atoll(argv[2]);
  const int profile = std::atoi(argv[3]);
  if (!batch || chunk_rows <= 0 || profile < 0 || profile > 3) return usage();

  std::vector<std::string> strings;
  for (const auto& f : batch->schema()->fields()) {
    if (f->type()->id() == arrow::Type::STRING) strings.push_back(f->name());
  }
  size_t chunk = 0;
  for (int64_t lo = 0; lo < batch->num_rows(); lo += chunk_rows, ++chunk) {
    zeth::VornWriter writer = zeth::VornWriter::with_strategy(0);
    writer.profile = static_cast<zeth::Profile>(profile);
    writer.cross_column_grouping = grouping_for(chunk, strings);
    auto bytes = writer.compress(*batch->Slice(lo, chunk_rows));
    if (!bytes) {
      std::fprintf(stderr, "chunk %zu: %s\n", chunk, bytes.error().to_string().c_str());
      return 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/chunk-%04zu.vorn", chunk);
    std::ofstream out(std::string(argv[4]) + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out) return 1;
  }
  return 0;
}
