// Automatic segmentation. A segment starts with a probe of its first 1,024
// values, whose strategy becomes the segment's. It then grows by a window
// that doubles from 1,024 to 8,192 values: before each step the 1,024 values
// at the current end are classified, and a different strategy ends the
// segment there. Probes thus sit at offsets 0, 1024, 2048, 4096, 8192, 16384,
// 24576, ... from the start (at most eleven per 65,536 values); the values
// between probes are not examined. Fewer than 256 values left after the
// current end are taken into the segment unexamined.
#include "zeth/codecs/segmenter.h"

#include <algorithm>

#include "zeth/codecs/classifier.h"

namespace zeth {

namespace {

constexpr uint64_t kProbe = 1024;
constexpr uint64_t kMinProbe = 256;
constexpr uint64_t kMaxWindow = 8192;

BlockStrategy probe(std::span<const uint64_t> values, uint64_t from, uint64_t to) {
  return classify_values(values.subspan(from, to - from)).strategy;
}

// The end of the segment that starts at `start`, and its strategy.
Segment grow_segment(std::span<const uint64_t> values, uint64_t start) {
  const uint64_t n = values.size();
  uint64_t c = std::min(n, start + kProbe);
  const BlockStrategy s = probe(values, start, c);
  if (start + kProbe >= n) return {start, c, s};
  uint64_t window = kProbe;
  while (true) {
    const uint64_t candidate = std::min(n, c + window);
    const uint64_t probe_end = std::min(n, c + kProbe);
    if (probe_end - c < kMinProbe) return {start, candidate, s};
    if (probe(values, c, probe_end) != s) return {start, c, s};
    const uint64_t step = window;
    window = std::min(2 * window, kMaxWindow);
    if (c + step >= n || candidate - start >= kMaxSegmentValues) return {start, candidate, s};
    c = candidate;
  }
}

}  // namespace

std::vector<Segment> segment_values(std::span<const uint64_t> values, uint16_t forced_strategy) {
  std::vector<Segment> out;
  const uint64_t n = values.size();
  if (forced_strategy != 0) {
    const auto s = static_cast<BlockStrategy>(forced_strategy);
    for (uint64_t start = 0; start < n; start += kMaxSegmentValues) {
      out.push_back({start, std::min(n, start + kMaxSegmentValues), s});
    }
    return out;
  }
  for (uint64_t start = 0; start < n;) {
    const Segment seg = grow_segment(values, start);
    out.push_back(seg);
    start = seg.end;
  }
  return out;
}

}  // namespace zeth
