// Data-parallel loops on the process-wide work-stealing pool (oneTBB's
// default arena, created on first use with one worker per processor the
// process may run on).
//
// Each loop runs on the calling thread until every task has finished, keeps
// results in input order, and reports one error. Exceptions thrown inside a
// task become Internal errors (see guard.h); none reaches the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zeth/error.h"
#include "zeth/guard.h"

namespace zeth::parallel {

namespace detail {

// Keeps the error of the lowest failing index. Tasks above a known failure
// are skipped, tasks below it still run, so the reported error does not
// depend on scheduling.
class FirstError {
 public:
  explicit FirstError(size_t n) : errors_(n) {}

  bool should_skip(size_t i) const { return i > lowest_.load(std::memory_order_relaxed); }

  void record(size_t i, CoreError e) {
    errors_[i] = std::move(e);
    size_t cur = lowest_.load(std::memory_order_relaxed);
    while (i < cur && !lowest_.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
    }
  }

  Status result() {
    size_t i = lowest_.load();
    if (i == kNone) return {};
    return fail(std::move(*errors_[i]));
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::atomic<size_t> lowest_{kNone};
  std::vector<std::optional<CoreError>> errors_;
};

template <class F>
void run_indices(size_t n, F&& body) {
  if (n == 1) {
    body(0);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

}  // namespace detail

// Runs f(i) -> Status for every i in [0, n); stops at the first error (by
// index) and returns it.
template <class F>
Status for_each(size_t n, F&& f) {
  if (n == 0) return {};
  detail::FirstError first(n);
  auto body = [&](size_t i) {
    if (first.should_skip(i)) return;
    Status st = guard([&]() -> Status { return f(i); });
    if (!st) first.record(i, std::move(st).error());
  };
  try {
    detail::run_indices(n, body);
  } catch (...) {
    return fail(error_from_current_exception());
  }
  return first.result();
}

// Like for_each, but every task runs to completion; the error of the lowest
// failing index is reported.
template <class F>
Status for_each_all(size_t n, F&& f) {
  if (n == 0) return {};
  std::vector<std::optional<CoreError>> errors(n);
  auto body = [&](size_t i) {
    Status st = guard([&]() -> Status { return f(i); });
    if (!st) errors[i] = std::move(st).error();
  };
  try {
    detail::run_indices(n, body);
  } catch (...) {
    return fail(error_from_current_exception());
  }
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  return {};
}

// Maps f(i) -> Result<T> over [0, n), results in input order; stops at the
// first error (by index).
template <class T, class F>
Result<std::vector<T>> map(size_t n, F&& f) {
  std::vector<std::optional<T>> slots(n);
  ZETH_TRY(for_each(n, [&](size_t i) -> Status {
    ZETH_ASSIGN_OR_RETURN(slots[i], f(i));
    return {};
  }));
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace zeth::parallel
