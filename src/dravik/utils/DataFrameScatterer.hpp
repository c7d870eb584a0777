#ifndef DRAVIK_UTILS_DATAFRAMESCATTERER_HPP_
#define DRAVIK_UTILS_DATAFRAMESCATTERER_HPP_

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "helpers/Column.hpp"

namespace dravik {
namespace utils {

/// Divides the population rows between the workers by join-key value, so
/// that rows sharing a key share a worker.
struct DataFrameScatterer {
  /// The worker of every row and the number of distinct values of the
  /// chosen key: the key column with the fewest distinct values; its values
  /// are dealt round-robin in the order of their first appearance. Fails
  /// without keys, with keys of unequal length or with 0 threads.
  static std::pair<std::vector<size_t>, size_t> build_thread_nums(
      const std::vector<helpers::Column<std::int32_t>>& _keys,
      const size_t _num_threads);

  /// The worker count of a setting: the setting when positive; otherwise 2
  /// when the machine has at most 5 hardware threads, else half of them.
  static size_t requested_threads(const std::int32_t _setting,
                                  const unsigned _hardware);
};

}  // namespace utils
}  // namespace dravik

#endif  // DRAVIK_UTILS_DATAFRAMESCATTERER_HPP_
