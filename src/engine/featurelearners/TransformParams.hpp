#ifndef ENGINE_FEATURELEARNERS_TRANSFORMPARAMS_HPP_
#define ENGINE_FEATURELEARNERS_TRANSFORMPARAMS_HPP_

// What the pipelines hand to a feature learner's transform.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace featurelearners {

/// What the pipelines hand to a feature learner's transform.
struct TransformParams {
  /// The feature numbers to compute, in output order.
  const std::vector<size_t> index;
  const std::shared_ptr<const logging::AbstractLogger> logger;
  const std::vector<containers::DataFrame> peripheral_dfs;
  const containers::DataFrame population_df;
  const std::string prefix;
  const std::optional<std::string> temp_dir;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_TRANSFORMPARAMS_HPP_
