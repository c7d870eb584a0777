#ifndef VESKO_CONTAINERS_MATCH_HPP_
#define VESKO_CONTAINERS_MATCH_HPP_

#include <cstddef>

namespace vesko {
namespace containers {

/// One peripheral row matched to one population row of a worker's view.
struct Match {
  /// The row number in the peripheral (input) table.
  size_t input_row;
  /// The position of the population row in the view's row list.
  size_t output_pos;
};

}  // namespace containers
}  // namespace vesko

#endif  // VESKO_CONTAINERS_MATCH_HPP_
