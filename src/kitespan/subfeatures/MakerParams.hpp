#ifndef KITESPAN_SUBFEATURES_MAKERPARAMS_HPP_
#define KITESPAN_SUBFEATURES_MAKERPARAMS_HPP_

// One level of the tree of KiteSpan models that serve the tree learners.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "logging/AbstractLogger.hpp"

namespace kitespan {
namespace subfeatures {

/// One level of the tree of KiteSpan models that serve the tree learners.
struct MakerParams {
  /// The fitted container of this level: null while fitting, required when
  /// transforming.
  const std::shared_ptr<const KiteSpanContainer> kite_span_container;
  const std::shared_ptr<const Hyperparameters> hyperparameters;
  const std::shared_ptr<const logging::AbstractLogger> logger;
  /// All peripheral tables of the data model, at every level.
  const std::vector<helpers::DataFrame> peripheral;
  const std::shared_ptr<const std::vector<std::string>> peripheral_names;
  /// The placeholder node of this level.
  const helpers::Placeholder placeholder;
  /// The population of this level.
  const helpers::DataFrame population;
  /// The prefix of this level's subfeature column names.
  const std::string prefix;
  /// Present when fitting.
  const std::optional<helpers::RowIndexContainer> row_indices;
  const std::optional<std::string> temp_dir;
  const helpers::WordIndexContainer word_indices;
};

}  // namespace subfeatures
}  // namespace kitespan

#endif  // KITESPAN_SUBFEATURES_MAKERPARAMS_HPP_
