#ifndef TESTS_SUPPORT_TREELEARNERSUPPORT_HPP_
#define TESTS_SUPPORT_TREELEARNERSUPPORT_HPP_

// What the tests of the tree learners share: columns over shared vectors,
// join-key indices, the star model of one peripheral table "p", and the
// transform record of every feature of a fitted learner.

#include <memory>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "helpers/DataFrame.hpp"
#include "kitespan/KiteSpanSupport.hpp"

namespace kelto::test {

template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> _v) {
  return std::make_shared<const std::vector<T>>(std::move(_v));
}

inline helpers::JoinKeyIndexPtr index_of(
    const std::vector<std::int32_t>& _keys) {
  return engine::learnerframes::index_of(
      engine::containers::Column<std::int32_t>(
          std::make_shared<std::vector<std::int32_t>>(_keys)));
}

/// One population joined to one peripheral table "p" on "id", with the
/// given time stamps ("" for none).
inline std::shared_ptr<const helpers::Placeholder> star_placeholder(
    const std::string& _ts = "") {
  return placeholder(R"({"name_": "population",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": [")" +
                     _ts + R"("], "other_time_stamps_used_": [")" + _ts +
                     R"("], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "p"}]})");
}

inline std::shared_ptr<const std::vector<std::string>> names_p() {
  return std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"p"});
}

/// The transform record of all features of a fitted learner.
template <class Learner>
helpers::TransformParams all_features_of(
    const Learner& _learner, const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  std::vector<size_t> index;
  for (size_t i = 0; i < _learner.num_features(); ++i) {
    index.push_back(i);
  }
  const auto fp = fit_params(_population, _peripheral);
  return helpers::TransformParams{.feature_container = std::nullopt,
                                  .index = index,
                                  .logger = _logger,
                                  .peripheral = _peripheral,
                                  .population = _population,
                                  .temp_dir = std::nullopt,
                                  .word_indices = fp.word_indices};
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_TREELEARNERSUPPORT_HPP_
