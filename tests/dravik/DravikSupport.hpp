#ifndef TESTS_DRAVIK_DRAVIKSUPPORT_HPP_
#define TESTS_DRAVIK_DRAVIKSUPPORT_HPP_

// What the Dravik tests share: the small fixture's settings and helpers.

#include <memory>
#include <string>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "engine/containers/Column.hpp"
#include "helpers/DataFrame.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "support/TreeLearnerSupport.hpp"

namespace kelto::test {

/// Dravik settings: the small fixture's values, overridden by _extra (a
/// JSON fragment starting with a comma).
inline Poco::JSON::Object::Ptr dravik_settings_obj(
    const std::string& _extra = "") {
  std::string text = R"({"loss_function_": "SquareLoss", "num_features_": 2,
      "max_depth_": 1, "min_num_samples_": 0, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0, "allow_null_weights_": false,
      "num_subfeatures_": 0, "num_threads_": 1, "seed_": 5843,
      "shrinkage_": 1.0, "silent_": true, "min_df_": 1)";
  // Later keys of the fragment replace earlier ones.
  auto obj = parse_object(text + "}");
  if (!_extra.empty()) {
    const auto more = parse_object("{" + _extra.substr(1) + "}");
    for (const auto& [k, v] : *more) {
      obj->set(k, v);
    }
  }
  return obj;
}

inline std::shared_ptr<const dravik::Hyperparameters> dravik_settings(
    const std::string& _extra = "") {
  return std::make_shared<const dravik::Hyperparameters>(
      *dravik_settings_obj(_extra));
}

/// The transform record of all features of a fitted Dravik learner.
inline helpers::TransformParams dravik_transform_params(
    const dravik::ensemble::DecisionTreeEnsemble& _learner,
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  return all_features_of(_learner, _population, _peripheral, _logger);
}

}  // namespace kelto::test

#endif  // TESTS_DRAVIK_DRAVIKSUPPORT_HPP_
