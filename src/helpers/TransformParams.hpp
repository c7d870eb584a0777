#ifndef HELPERS_TRANSFORMPARAMS_HPP_
#define HELPERS_TRANSFORMPARAMS_HPP_

// The learner-side arguments of a learner's transform.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FeatureContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "logging/AbstractLogger.hpp"

namespace helpers {

/// The learner-side arguments of a learner's transform.
struct TransformParams {
  const std::optional<const FeatureContainer> feature_container;
  /// The numbers of the learned features to compute, in output order.
  const std::vector<size_t> index;
  const std::shared_ptr<const logging::AbstractLogger> logger;
  const std::vector<DataFrame> peripheral;
  const DataFrame population;
  const std::optional<std::string> temp_dir;
  const WordIndexContainer word_indices;
};

}  // namespace helpers

#endif  // HELPERS_TRANSFORMPARAMS_HPP_
