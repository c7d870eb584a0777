// The settings of the gradient-boosting predictor.
#ifndef PREDICTORS_XGBOOSTHYPERPARAMS_HPP_
#define PREDICTORS_XGBOOSTHYPERPARAMS_HPP_

#include <Poco/JSON/Object.h>

#include "predictors/XGBoostRecord.generated.hpp"

namespace predictors {

/// The settings of the gradient-boosting predictor: the members of its
/// record (XGBoostRecord, written from the record table), "tree_method_"
/// empty where the library chooses.
struct XGBoostHyperparams : XGBoostRecord {
  /// Reads the settings, every key before any of them is judged: a missing
  /// required key fails with "Value named '<key>' not found!", a booster,
  /// objective, normalize type, tree method or sample type the library does
  /// not know with a message listing those it does.
  explicit XGBoostHyperparams(const Poco::JSON::Object& _obj);

  bool is_classification() const;
};

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTHYPERPARAMS_HPP_
