// The settings of the linear and the logistic regression, read from their JSON
// command.
#ifndef PREDICTORS_LINEARHYPERPARAMS_HPP_
#define PREDICTORS_LINEARHYPERPARAMS_HPP_

#include <Poco/JSON/Object.h>

#include "predictors/LinearRecord.generated.hpp"

namespace predictors {

/// The settings of the linear and the logistic regression: the members of
/// their record (LinearRecord, written from the record table). On the
/// sparse path "learning_rate_" is the decay rate of the optimiser's first
/// moment and must lie in [0, 1) there (the dense path does not use it);
/// "reg_lambda_" 0 or less switches the L2 penalty off.
struct LinearHyperparams : LinearRecord {
  explicit LinearHyperparams(const Poco::JSON::Object& _obj)
      : LinearRecord(LinearRecord::read(_obj)) {}
};

}  // namespace predictors

#endif  // PREDICTORS_LINEARHYPERPARAMS_HPP_
