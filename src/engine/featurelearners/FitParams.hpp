#ifndef ENGINE_FEATURELEARNERS_FITPARAMS_HPP_
#define ENGINE_FEATURELEARNERS_FITPARAMS_HPP_

// What the pipelines hand to a feature learner's fit.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace featurelearners {

/// What the pipelines hand to a feature learner's fit.
struct FitParams {
  const std::shared_ptr<const logging::AbstractLogger> logger;
  /// In the order of the learner's peripheral names.
  const std::vector<containers::DataFrame> peripheral_dfs;
  const containers::DataFrame population_df;
  /// The learner's position in the pipeline, from 1, followed by "_".
  const std::string prefix;
  /// The folder for memory-mapped feature storage, if any.
  const std::optional<std::string> temp_dir;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_FITPARAMS_HPP_
