#ifndef KITESPAN_ALGORITHM_MEMOIZATION_HPP_
#define KITESPAN_ALGORITHM_MEMOIZATION_HPP_

// The cache of one worker: the values (or the (time stamp, value) pairs)
// extracted for one feature and population row, reused by the following
// features that differ from it only in their aggregation.

#include <optional>
#include <utility>
#include <vector>

#include "kitespan/containers/AbstractFeature.hpp"
#include "kitespan/containers/Match.hpp"

namespace kitespan {
namespace algorithm {

/// The cache of one worker: the values (or the (time stamp, value) pairs)
/// extracted for one feature and population row, reused by the following
/// features that differ from it only in their aggregation. The row builder
/// clears the keys before every population row; the lists keep their
/// storage.
struct Memoization {
  /// Which extraction filled a list: the kernels of the "na" data extract
  /// different values for "COUNT" and for the other aggregations under one
  /// key.
  enum class Extraction { values, zeros, time_stamps };

  /// Whether the key is set and the feature extracts what it extracted.
  static bool matches(const std::optional<containers::AbstractFeature>& _key,
                      const Extraction _kind, const Extraction _key_kind,
                      const containers::AbstractFeature& _feature) {
    return _key && _kind == _key_kind && _key->same_input(_feature);
  }

  void clear_keys() {
    values_key_.reset();
    pairs_key_.reset();
    sorted_valid_ = false;
  }

  std::optional<containers::AbstractFeature> values_key_;
  std::optional<containers::AbstractFeature> pairs_key_;
  std::vector<double> values_;
  std::vector<std::pair<double, double>> pairs_;

  /// values_ sorted (NaN last) for the aggregations that read them in
  /// order, valid while sorted_valid_; filled on first use after values_.
  std::vector<double> sorted_;
  bool sorted_valid_ = false;

  /// The extraction behind values_.
  Extraction values_kind_ = Extraction::values;

  /// Scratch space for ages (pairs with the time stamp replaced by the age).
  std::vector<std::pair<double, double>> ages_;

  /// The matches of the rows of the current block of work, one list per
  /// row, valid where made_ is set.
  std::vector<std::vector<containers::Match>> matches_;
  std::vector<char> made_;

  /// Positions [lo, hi) in a time-stamp index; offset: where the values of
  /// lo stand in window_values_.
  struct Window {
    size_t lo;
    size_t hi;
    size_t offset;
  };

  /// The window of every row of the current block.
  std::vector<Window> windows_;

  /// The unions of the windows of neighbouring rows, whose values
  /// window_values_ holds one after another.
  std::vector<Window> segments_;
  std::vector<double> window_values_;
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_MEMOIZATION_HPP_
