// The number-valued inputs of one table as a leaf model sees them: the discrete
// columns, the numerical columns, then the subfeature columns of the table (a
// joined table with joins of its own), each read at a row number (through the
// view's row list, when one is given).

#include "vesko/utils/StandardScaler.hpp"

#include <cmath>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace utils {

StandardScaler::StandardScaler(const Poco::JSON::Object& _obj)
    : inverse_stddev_(JSONArrays::to_doubles(
          jsonutils::JSON::get_array(_obj, "inverse_stddev_"))),
      means_(
          JSONArrays::to_doubles(jsonutils::JSON::get_array(_obj, "means_"))) {}

Rescaled StandardScaler::fit_transform(const InputColumns& _cols,
                                       const std::vector<size_t>& _rows,
                                       const size_t _nrows,
                                       fibers::Communicator* _comm,
                                       const std::vector<size_t>* _fit_rows,
                                       const std::vector<bool>* _regressors) {
  const auto ncols = _cols.size();
  const auto& fit_rows = _fit_rows ? *_fit_rows : _rows;
  // The sums of the finite values, then the count of the rows.
  std::vector<double> sums(ncols + 1, 0.0);
  for (size_t j = 0; j < ncols; ++j) {
    for (const auto r : fit_rows) {
      const auto v = _cols.value(j, r);
      if (is_finite(v)) {
        sums[j] += v;
      }
    }
  }
  sums[ncols] = static_cast<double>(fit_rows.size());
  if (_comm) {
    _comm->all_reduce_sum(&sums);
  }
  const double k = sums[ncols];
  std::vector<double> means(ncols, 0.0);
  for (size_t j = 0; j < ncols; ++j) {
    means[j] = k > 0.0 ? sums[j] / k : 0.0;
  }
  std::vector<double> squares(ncols, 0.0);
  for (size_t j = 0; j < ncols; ++j) {
    for (const auto r : fit_rows) {
      const auto v = _cols.value(j, r);
      if (is_finite(v)) {
        squares[j] += (v - means[j]) * (v - means[j]);
      }
    }
  }
  if (_comm) {
    _comm->all_reduce_sum(&squares);
  }
  std::vector<double> inverse(ncols, 0.0);
  for (size_t j = 0; j < ncols; ++j) {
    const double variance = k > 0.0 ? squares[j] / k : 0.0;
    const bool regressor =
        !_regressors || j >= _regressors->size() || (*_regressors)[j];
    inverse[j] = regressor && variance != 0.0 ? 1.0 / std::sqrt(variance) : 0.0;
  }
  means_ = std::move(means);
  inverse_stddev_ = std::move(inverse);
  return transform(_cols, _rows, _nrows);
}

Rescaled StandardScaler::transform(const InputColumns& _cols,
                                   const std::vector<size_t>& _rows,
                                   const size_t _nrows) const {
  const auto ncols = _cols.size();
  if (ncols > means_.size() || ncols > inverse_stddev_.size()) {
    throw std::out_of_range(
        "Vesko: the table has more number columns than its scaler.");
  }
  auto map = std::make_shared<std::vector<size_t>>(_nrows, _nrows);
  auto data = std::make_shared<std::vector<double>>(_rows.size() * ncols, 0.0);
  for (size_t k = 0; k < _rows.size(); ++k) {
    (*map)[_rows[k]] = k;
    for (size_t j = 0; j < ncols; ++j) {
      (*data)[k * ncols + j] = scale(j, _cols.value(j, _rows[k]));
    }
  }
  Rescaled result;
  result.data_ = data;
  result.ncols_ = ncols;
  result.nrows_ = _nrows;
  result.rows_map_ = map;
  return result;
}

Poco::JSON::Object::Ptr StandardScaler::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("inverse_stddev_",
           jsonutils::JSON::vector_to_array_ptr<double>(inverse_stddev_));
  obj->set("means_", jsonutils::JSON::vector_to_array_ptr<double>(means_));
  return obj;
}

}  // namespace utils
}  // namespace vesko
