#ifndef HELPERS_FITPARAMS_HPP_
#define HELPERS_FITPARAMS_HPP_

// The learner-side arguments of a learner's fit.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FeatureContainer.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "logging/AbstractLogger.hpp"

namespace helpers {

/// The learner-side arguments of a learner's fit.
struct FitParams {
  const std::optional<const FeatureContainer> feature_container;
  const std::shared_ptr<const logging::AbstractLogger> logger;
  const std::vector<DataFrame> peripheral;
  const DataFrame population;
  const RowIndexContainer row_indices;
  const std::optional<std::string> temp_dir;
  const WordIndexContainer word_indices;
};

}  // namespace helpers

#endif  // HELPERS_FITPARAMS_HPP_
