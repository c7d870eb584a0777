#ifndef HELPERS_TABLEHOLDERPARAMS_HPP_
#define HELPERS_TABLEHOLDERPARAMS_HPP_

// The input of a table holder.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FeatureContainer.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/WordIndexContainer.hpp"

namespace helpers {

/// The input of a table holder.
struct TableHolderParams {
  const std::optional<const FeatureContainer> feature_container;
  /// Turns a column name into the form shown in error messages.
  const std::function<std::string(const std::string&)> colname_modifier;
  /// All peripheral data frames, including the text-field tables.
  const std::vector<DataFrame> peripheral;
  /// Entry n is the placeholder name of data frame n of peripheral.
  const std::vector<std::string> peripheral_names;
  const Placeholder placeholder;
  /// The population and the rows of it in use.
  const DataFrameView population;
  const std::optional<RowIndexContainer> row_indices;
  const std::optional<WordIndexContainer> word_indices;
  /// The most threads that may build the time-stamp indexes of the joins.
  const size_t num_threads = 1;
};

}  // namespace helpers

#endif  // HELPERS_TABLEHOLDERPARAMS_HPP_
