// The standardisation of the predictors' inputs, dense and sparse.
#include "predictors/StandardScaler.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace predictors {

// Learns a mean and a deviation per column and applies them to dense columns or to a sparse
// matrix. A scaler has to be fitted or restored from JSON before it transforms, since both lists
// start empty and their lengths are what the transforms check. The dense path goes through
// check_dense and transform_into and uses both lists; the sparse path reads std_ alone, so entries
// that are not stored remain zero. In both, a deviation of exactly 0 turns the column's values
// into 0 instead of dividing by it.
StandardScaler::StandardScaler(const Poco::JSON::Object& _obj)
    : mean_(jsonutils::JSON::array_to_vector<double>(
          jsonutils::JSON::get_array(_obj, "mean_"))),
      std_(jsonutils::JSON::array_to_vector<double>(
          jsonutils::JSON::get_array(_obj, "std_"))) {}

// Takes two passes per column, since the squared distances need the finished mean. The values 1,
// 2, 3, 4 give mean 2.5, a squared sum of 5 and a deviation of sqrt(5 / 4), about 1.118.
void StandardScaler::fit(const std::vector<FloatFeature>& _X) {
  mean_.assign(_X.size(), 0.0);
  std_.assign(_X.size(), 0.0);
  for (size_t j = 0; j < _X.size(); ++j) {
    const auto& col = _X[j];
    // A column without rows has no statistics: it keeps mean and deviation
    // 0 and is transformed into zeros.
    if (col.size() == 0) {
      continue;
    }
    const double n = static_cast<double>(col.size());
    double sum = 0.0;
    for (const double v : col) {
      sum += v;
    }
    const double mean = sum / n;
    double sq = 0.0;
    for (const double v : col) {
      sq += (v - mean) * (v - mean);
    }
    mean_[j] = mean;
    std_[j] = std::sqrt(sq / n);
  }
}

void StandardScaler::fit(const CSRMatrixDouble& _X) {
  const auto ncols = _X.ncols_;
  // Sized before the check for rows, so that a matrix without rows still leaves one deviation of 0
  // per column and no division by n happens.
  std_.assign(ncols, 0.0);
  const double n = static_cast<double>(_X.nrows());
  if (_X.nrows() == 0) {
    return;
  }
  std::vector<double> mean(ncols, 0.0);
  for (size_t k = 0; k < _X.data_.size(); ++k) {
    mean[_X.indices_[k]] += _X.data_[k];
  }
  for (auto& m : mean) {
    m /= n;
  }
  for (size_t k = 0; k < _X.data_.size(); ++k) {
    const double d = _X.data_[k] - mean[_X.indices_[k]];
    std_[_X.indices_[k]] += d * d;
  }
  for (auto& s : std_) {
    s = std::sqrt(s / n);
  }
}

// The deviations are compared first, as both kinds of fit set them. After only a sparse fit on 3
// columns, check_dense(3) passes this test and fails at the means, whose list is still empty.
void StandardScaler::check_dense(const size_t _ncols) const {
  if (_ncols != std_.size()) {
    throw std::runtime_error(
        "Size of standard deviation in standard scaler does not match!");
  }
  if (_ncols != mean_.size()) {
    throw std::runtime_error(
        "Standard scaler seems to have been trained using sparse data, but is "
        "not expected to transform dense data.");
  }
}

void StandardScaler::transform_into(const std::vector<FloatFeature>& _X,
                                    const std::vector<double*>& _out) const {
  check_dense(_X.size());
  for (size_t j = 0; j < _X.size(); ++j) {
    // Too few buffers make at() throw; the length of a buffer is not checked and is up to the
    // caller.
    double* out = _out.at(j);
    const size_t n = _X[j].size();
    if (std_[j] == 0.0) {
      std::fill(out, out + n, 0.0);
      continue;
    }
    const double mean = mean_[j];
    const double sd = std_[j];
    const double* in = _X[j].data();
    for (size_t i = 0; i < n; ++i) {
      out[i] = (in[i] - mean) / sd;
    }
  }
}

std::vector<FloatFeature> StandardScaler::transform(
    const std::vector<FloatFeature>& _X) const {
  std::vector<std::shared_ptr<std::vector<double>>> columns;
  std::vector<double*> out;
  for (const auto& col : _X) {
    columns.push_back(std::make_shared<std::vector<double>>(col.size(), 0.0));
    // The raw pointer stays valid while columns grows, because only the shared pointers move, not
    // the vectors they own.
    out.push_back(columns.back()->data());
  }
  transform_into(_X, out);
  return std::vector<FloatFeature>(columns.begin(), columns.end());
}

CSRMatrixDouble StandardScaler::transform(const CSRMatrixDouble& _X) const {
  // Fewer columns than fitted are accepted, unlike in the dense case; more would index past the
  // end of std_.
  if (_X.ncols_ > std_.size()) {
    throw std::runtime_error(
        "Size of standard deviation in standard scaler does not match!");
  }
  CSRMatrixDouble out(_X);
  for (size_t k = 0; k < out.data_.size(); ++k) {
    const double sd = std_[out.indices_[k]];
    out.data_[k] = sd == 0.0 ? 0.0 : out.data_[k] / sd;
  }
  return out;
}

Poco::JSON::Object::Ptr StandardScaler::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("mean_", jsonutils::JSON::vector_to_array_ptr(mean_));
  obj->set("std_", jsonutils::JSON::vector_to_array_ptr(std_));
  return obj;
}

}  // namespace predictors
