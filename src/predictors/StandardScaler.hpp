// The standardisation of the predictors' inputs, dense and sparse.
#ifndef PREDICTORS_STANDARDSCALER_HPP_
#define PREDICTORS_STANDARDSCALER_HPP_

#include <Poco/JSON/Object.h>

#include <vector>

#include "predictors/CSRMatrix.hpp"
#include "predictors/Predictor.hpp"

namespace predictors {

/// Standardises columns. Fitted on dense columns it centres and divides by
/// the population deviation; fitted on a sparse matrix it only divides, so
/// that the sparsity pattern stays, and keeps no means (which is how the
/// dense transform recognises a sparsely fitted scaler).
class StandardScaler {
 public:
  StandardScaler() = default;

  /// Restores both lists from the JSON object of to_json_obj.
  explicit StandardScaler(const Poco::JSON::Object& _obj);

  /// Sets mean_ and std_, one entry per column.
  void fit(const std::vector<FloatFeature>& _X);

  /// Sets std_, one entry per column of the matrix; mean_ stays as it was.
  void fit(const CSRMatrixDouble& _X);

  /// (value - mean) / std per column; a column whose std is 0 becomes zeros.
  std::vector<FloatFeature> transform(
      const std::vector<FloatFeature>& _X) const;

  /// Fails unless the scaler was fitted on _ncols dense columns.
  void check_dense(size_t _ncols) const;

  /// The same, written into the given buffers (one per column, each as
  /// long as its column).
  void transform_into(const std::vector<FloatFeature>& _X,
                      const std::vector<double*>& _out) const;

  /// Every stored value divided by its column's std (0 where the std is 0).
  CSRMatrixDouble transform(const CSRMatrixDouble& _X) const;

  /// {"mean_", "std_"}; values that are not finite are written as 0.
  Poco::JSON::Object::Ptr to_json_obj() const;

  bool operator==(const StandardScaler& _other) const = default;

  /// Mean of each column (dense fits only).
  std::vector<double> mean_;

  /// Standard deviation of each column.
  std::vector<double> std_;
};

}  // namespace predictors

#endif  // PREDICTORS_STANDARDSCALER_HPP_
