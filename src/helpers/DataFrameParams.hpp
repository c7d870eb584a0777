#ifndef HELPERS_DATAFRAMEPARAMS_HPP_
#define HELPERS_DATAFRAMEPARAMS_HPP_

// The arguments of the learners' data frame, the join-key indices among them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helpers/Column.hpp"
#include "helpers/JoinKeyIndex.hpp"
#include "strings/String.hpp"
#include "textmining/RowIndex.hpp"
#include "textmining/WordIndex.hpp"
#include "tsindex/Index.hpp"

namespace helpers {

/// The index of one join key, shared with the engine data frame.
using JoinKeyIndexPtr = std::shared_ptr<const JoinKeyIndex>;

/// The plain record from which a learner data frame is built.
struct DataFrameParams {
  /// A copy of the record in which only the time stamps are replaced.
  DataFrameParams with_time_stamps(
      const std::vector<Column<double>>& _time_stamps) const {
    // Columns cannot be assigned; the vector takes over a fresh copy.
    auto params = *this;
    params.time_stamps = std::vector<Column<double>>(_time_stamps);
    return params;
  }

  std::vector<Column<std::int32_t>> categoricals = {};
  std::vector<Column<double>> discretes = {};
  std::vector<JoinKeyIndexPtr> indices = {};
  std::vector<Column<std::int32_t>> join_keys = {};
  std::string name = "";
  std::vector<Column<double>> numericals = {};
  std::vector<std::shared_ptr<const textmining::RowIndex>> row_indices = {};
  std::vector<Column<double>> targets = {};
  std::vector<Column<strings::String>> text = {};
  std::vector<Column<double>> time_stamps = {};
  std::shared_ptr<const tsindex::Index> ts_index = nullptr;
  std::vector<std::shared_ptr<const textmining::WordIndex>> word_indices = {};
};

}  // namespace helpers

#endif  // HELPERS_DATAFRAMEPARAMS_HPP_
