// Where a value decoder puts its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zeth {

// Where a block decoder puts its values when they should go somewhere other
// than a vector of their own (straight into an output array, narrowed on
// the way, or checked as they come): begin() once, with the number of
// values the block holds (at most the caller's ceiling), before any of
// them; then put() and fill() in order until that many have come. A
// decoder that fails part way stops calling; the values given so far are
// then to be thrown away.
template <class Word>
class ValueSink {
 public:
  virtual void begin(size_t count) = 0;
  virtual void put(std::span<const Word> values) = 0;
  virtual void fill(Word value, size_t n) = 0;
  // The values table[indices[i]] for i below n (at most 64; every index
  // below table.size()): a dictionary's rows. A sink that writes its values
  // somewhere can look them up on the way there.
  virtual void put_looked_up(std::span<const Word> table, const uint64_t* indices, size_t n) {
    Word values[64];
    for (size_t i = 0; i < n; ++i) values[i] = table[indices[i]];
    put({values, n});
  }
  // Where the next n values (at most 64) may be written as they are, or
  // null. A sink that keeps the values unchanged can offer its own memory:
  // the decoder then writes them there and calls put_written(n) instead of
  // put().
  virtual Word* slots(size_t) { return nullptr; }
  virtual void put_written(size_t) {}

 protected:
  ~ValueSink() = default;
};

// Appends the values to a vector.
template <class Word>
class VectorSink final : public ValueSink<Word> {
 public:
  explicit VectorSink(std::vector<Word>& out) : out_(out) {}
  void begin(size_t count) override { out_.reserve(out_.size() + count); }
  void put(std::span<const Word> values) override { out_.insert(out_.end(), values.begin(), values.end()); }
  void fill(Word value, size_t n) override { out_.insert(out_.end(), n, value); }

 private:
  std::vector<Word>& out_;
};

}  // namespace zeth
