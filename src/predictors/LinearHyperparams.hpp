// The settings of the linear and the logistic regression, read from their JSON
// command.
#ifndef PREDICTORS_LINEARHYPERPARAMS_HPP_
#define PREDICTORS_LINEARHYPERPARAMS_HPP_

#include <Poco/JSON/Object.h>

#include "jsonutils/JSON.hpp"

namespace predictors {

/// The settings of the linear and the logistic regression.
struct LinearHyperparams {
  explicit LinearHyperparams(const Poco::JSON::Object& _obj)
      : learning_rate_(
            jsonutils::JSON::get_value<double>(_obj, "learning_rate_")),
        reg_lambda_(jsonutils::JSON::get_value<double>(_obj, "reg_lambda_")) {}

  /// On the sparse path, the decay rate of the optimiser's first moment;
  /// must lie in [0, 1) there. Not used on the dense path.
  const double learning_rate_;

  /// Strength of the L2 penalty; 0 or less switches it off.
  const double reg_lambda_;
};

}  // namespace predictors

#endif  // PREDICTORS_LINEARHYPERPARAMS_HPP_
