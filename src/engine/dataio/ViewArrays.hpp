#ifndef ENGINE_DATAIO_VIEWARRAYS_HPP_
#define ENGINE_DATAIO_VIEWARRAYS_HPP_

// Arrow arrays from column views: the values of a view, or its distinct
// values.

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/containers/ColumnView.hpp"
#include "engine/dataio/ArrayMaker.hpp"

namespace engine {
namespace dataio {

/// The values between two iterators of a float view as an Arrow array:
/// nanosecond time stamps when the view's unit marks time stamps, else
/// float64.
template <class T, class Iterator>
ArrayMaker::ChunkedArrayPtr make_float_array(
    const containers::ColumnView<T>& view, Iterator begin, Iterator end) {
  return view.is_time_stamp() ? ArrayMaker::make_time_stamp_array(begin, end)
                              : ArrayMaker::make_float_array(begin, end);
}

/// The rows from begin on as an Arrow array (the whole view by default):
/// float64, or nanosecond time stamps when the unit contains "time stamp";
/// texts for string views; booleans for boolean views.
template <class T>
ArrayMaker::ChunkedArrayPtr to_array(
    const containers::ColumnView<T>& view, const std::uint64_t begin = 0,
    const std::optional<std::uint64_t>& nrows = std::nullopt,
    const bool nrows_must_match = false) {
  if (!nrows && view.is_infinite()) {
    throw std::runtime_error(view.infinite_retrieval_message());
  }
  // Evaluated a block of rows at a time (in parallel where the length is
  // known), then handed to the array maker.
  const auto vec = view.to_vector(begin, nrows, nrows_must_match);
  if constexpr (std::is_same_v<T, double>) {
    return make_float_array(view, vec->begin(), vec->end());
  } else if constexpr (std::is_same_v<T, bool>) {
    return ArrayMaker::make_boolean_array(vec->begin(), vec->end());
  } else {
    return ArrayMaker::make_string_array(vec->begin(), vec->end());
  }
}

/// The distinct values in ascending order (NaN and NULL left out), as an
/// Arrow array of the type to_array gives.
template <class T>
ArrayMaker::ChunkedArrayPtr unique_array(
    const containers::ColumnView<T>& view) {
  if (view.is_infinite()) {
    throw std::runtime_error(
        "You cannot retrieve unique values from an infinite column!");
  }
  // Only the distinct values are kept, never all rows.
  if constexpr (std::is_same_v<T, double>) {
    std::set<double> values;
    view.for_each_window([&values](const T* _data, std::uint64_t _n) {
      for (std::uint64_t k = 0; k < _n; ++k) {
        if (!std::isnan(_data[k])) {
          values.insert(_data[k]);
        }
      }
    });
    return make_float_array(view, values.begin(), values.end());
  } else {
    std::set<std::string> values;
    view.for_each_window([&values](const T* _data, std::uint64_t _n) {
      for (std::uint64_t k = 0; k < _n; ++k) {
        if (!_data[k].is_null()) {
          values.insert(_data[k].str());
        }
      }
    });
    return ArrayMaker::make_string_array(values.begin(), values.end());
  }
}

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_VIEWARRAYS_HPP_
