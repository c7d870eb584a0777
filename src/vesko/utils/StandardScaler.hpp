#ifndef VESKO_UTILS_STANDARDSCALER_HPP_
#define VESKO_UTILS_STANDARDSCALER_HPP_

// The number-valued inputs of one table as a leaf model sees them: the discrete
// columns, the numerical columns, then the subfeature columns of the table (a
// joined table with joins of its own), each read at a row number (through the
// view's row list, when one is given).

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "fibers/Communicator.hpp"
#include "learners/Subensembles.hpp"

namespace vesko {
namespace utils {

/// The number-valued inputs of one table as a leaf model sees them: the
/// discrete columns, the numerical columns, then the subfeature columns of
/// the table (a joined table with joins of its own), each read at a row
/// number (through the view's row list, when one is given).
struct InputColumns {
  /// The value of column _j at row number _r.
  double value(const size_t _j, const size_t _r) const {
    const auto row = rows_ ? (*rows_)[_r] : _r;
    return _j < cols_.size() ? cols_[_j][row]
                             : subfeatures_->value(_j - cols_.size(), row);
  }

  size_t size() const {
    return cols_.size() + (subfeatures_ ? subfeatures_->size() : 0);
  }

  std::vector<const double*> cols_;
  std::shared_ptr<const std::vector<size_t>> rows_;
  /// The subfeature columns, after the table's own; none when null.
  const learners::SubfeatureColumns* subfeatures_ = nullptr;
};

/// The standardised values of the matched rows of one table: row-major,
/// addressed through the map from the table's row number to the position.
struct Rescaled {
  /// Column _j of row number _r (which must be among the rows).
  double at(const size_t _r, const size_t _j) const {
    return (*data_)[(*rows_map_)[_r] * ncols_ + _j];
  }

  const double* row(const size_t _r) const {
    return data_->data() + (*rows_map_)[_r] * ncols_;
  }

  std::shared_ptr<const std::vector<double>> data_;
  size_t ncols_ = 0;
  size_t nrows_ = 0;
  std::shared_ptr<const std::vector<size_t>> rows_map_;
};

/// Centres every input on its mean and scales it by the inverse of its
/// standard deviation, both taken over the matched rows of all workers.
/// A value that is not finite counts in the divisor but becomes 0.
class StandardScaler {
 public:
  StandardScaler() = default;

  explicit StandardScaler(const Poco::JSON::Object& _obj);

  /// Fits on the distinct rows _rows (row numbers below _nrows) of the
  /// columns, the statistics summed over the workers of _comm (collective),
  /// and returns the rescaled values of those rows. _fit_rows, when given,
  /// are the rows this worker counts in the statistics instead (rows that
  /// several workers hold are counted by one).
  /// _regressors, when given, says per column whether it is a regressor of
  /// the leaf models: a column that is not is scaled by 0 (it reads 0 on
  /// every row, as a constant column does), so that no leaf weighs it.
  Rescaled fit_transform(const InputColumns& _cols,
                         const std::vector<size_t>& _rows, const size_t _nrows,
                         fibers::Communicator* _comm,
                         const std::vector<size_t>* _fit_rows = nullptr,
                         const std::vector<bool>* _regressors = nullptr);

  /// The rescaled values of the distinct rows _rows with the stored
  /// statistics; throws when the table has more columns than the scaler.
  Rescaled transform(const InputColumns& _cols,
                     const std::vector<size_t>& _rows,
                     const size_t _nrows) const;

  /// The standardised value of a raw value _v of column _j.
  double scale(const size_t _j, const double _v) const {
    return is_finite(_v) ? (_v - means_[_j]) * inverse_stddev_[_j] : 0.0;
  }

  Poco::JSON::Object::Ptr to_json_obj() const;

  const std::vector<double>& means() const { return means_; }

  const std::vector<double>& inverse_stddev() const { return inverse_stddev_; }

  static bool is_finite(const double _v) {
    return _v == _v && _v <= 1.7976931348623157e308 &&
           _v >= -1.7976931348623157e308;
  }

 private:
  std::vector<double> inverse_stddev_;
  std::vector<double> means_;
};

}  // namespace utils
}  // namespace vesko

#endif  // VESKO_UTILS_STANDARDSCALER_HPP_
