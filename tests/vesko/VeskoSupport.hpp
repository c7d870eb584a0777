#ifndef TESTS_VESKO_VESKOSUPPORT_HPP_
#define TESTS_VESKO_VESKOSUPPORT_HPP_

// What the Vesko tests share: the small fixtures' settings and helpers.

#include <memory>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "helpers/DataFrame.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "support/TreeLearnerSupport.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

namespace kelto::test::vesko_support {

/// Vesko settings of the small fixtures, overridden by _extra (a JSON
/// fragment starting with a comma).
inline Poco::JSON::Object::Ptr settings_obj(const std::string& _extra = "") {
  auto obj = parse_object(R"({"loss_function_": "SquareLoss",
      "num_features_": 2, "max_depth_": 0, "allow_avg_": true,
      "min_num_samples_": 0, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0, "num_subfeatures_": 0,
      "num_threads_": 1, "seed_": 5843, "shrinkage_": 1.0, "silent_": true,
      "min_df_": 1})");
  if (!_extra.empty()) {
    const auto more = parse_object("{" + _extra.substr(1) + "}");
    for (const auto& [k, v] : *more) {
      obj->set(k, v);
    }
  }
  return obj;
}

inline std::shared_ptr<const vesko::Hyperparameters> settings(
    const std::string& _extra = "") {
  return std::make_shared<const vesko::Hyperparameters>(*settings_obj(_extra));
}

/// The transform record of all features of a fitted learner.
inline helpers::TransformParams all_features(
    const vesko::ensemble::DecisionTreeEnsemble& _learner,
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  return all_features_of(_learner, _population, _peripheral, _logger);
}

/// The population (id, y) and the peripheral table (id, x) of the first
/// worked example.
struct FixtureV1 {
  FixtureV1()
      : population(helpers::DataFrameParams{
            .indices = {index_of({1, 2, 3, 4})},
            .join_keys = {helpers::Column<std::int32_t>(
                shared<std::int32_t>({1, 2, 3, 4}), "id")},
            .name = "population",
            .targets = {helpers::Column<double>(shared<double>({3, 1, 2, 4}),
                                                "y")}}),
        peripheral(helpers::DataFrameParams{
            .indices = {index_of({1, 2, 3, 3, 3})},
            .join_keys = {helpers::Column<std::int32_t>(
                shared<std::int32_t>({1, 2, 3, 3, 3}), "id")},
            .name = "p",
            .numericals = {helpers::Column<double>(
                shared<double>({2, 4, 4, 8, 3}), "x")}}) {}

  helpers::DataFrame population;
  helpers::DataFrame peripheral;
};

}  // namespace kelto::test::vesko_support

#endif  // TESTS_VESKO_VESKOSUPPORT_HPP_
