#ifndef HELPERS_FEATURECONTAINER_HPP_
#define HELPERS_FEATURECONTAINER_HPP_

// Features made by propositionalization for a population and, recursively, for
// its joined tables.

#include <memory>
#include <optional>
#include <vector>

#include "helpers/Column.hpp"

namespace helpers {

/// Features made by propositionalization for a population and,
/// recursively, for its joined tables.
struct FeatureContainer {
  /// Features for the rows of the table the container belongs to.
  std::shared_ptr<const std::vector<Column<double>>> features;

  /// One entry per join of that table's placeholder, in join order; empty
  /// where no features were made for the joined table.
  std::shared_ptr<const std::vector<std::optional<FeatureContainer>>>
      subcontainers;
};

}  // namespace helpers

#endif  // HELPERS_FEATURECONTAINER_HPP_
