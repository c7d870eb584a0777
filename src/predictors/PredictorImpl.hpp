// The record of which feature columns a pipeline's predictors see and how their
// categorical columns are encoded.
#ifndef PREDICTORS_PREDICTORIMPL_HPP_
#define PREDICTORS_PREDICTORIMPL_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "predictors/CSRMatrix.hpp"
#include "predictors/Encoding.hpp"
#include "predictors/Predictor.hpp"

namespace predictors {

/// The record shared by the predictors of one pipeline: which feature
/// columns they see and how the categorical columns are encoded.
///
/// Feature positions: first the entries of every learner's list in
/// autofeatures_, learner after learner, then the numerical column names,
/// then the categorical column names. The numerical input of a predictor
/// covers the first two groups in this order, the categorical input the
/// third. A record is built by one thread and then only read.
class PredictorImpl {
 public:
  /// Learner i keeps its features 0 .. _num_autofeatures[i] - 1; no
  /// encodings yet.
  PredictorImpl(const std::vector<size_t>& _num_autofeatures,
                const std::vector<std::string>& _categorical_colnames,
                const std::vector<std::string>& _numerical_colnames);

  /// From the JSON object of to_json_obj.
  explicit PredictorImpl(const Poco::JSON::Object& _obj);

  /// The number of rows; fails unless there is at least one column and all
  /// columns have the same length.
  size_t check_plausibility(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const;

  /// The same, and the target must have as many rows.
  void check_plausibility(const std::vector<IntFeature>& _X_categorical,
                          const std::vector<FloatFeature>& _X_numerical,
                          const FloatFeature& _y) const;

  /// Folds importances per column of make_csr's matrix into one per feature
  /// position (the one-hot columns of a categorical column summed); the
  /// caller sizes *_importances to the feature count.
  void compress_importances(const std::vector<double>& _expanded,
                            std::vector<double>* _importances) const;

  /// Replaces encodings_ by one encoding per raw categorical column.
  void fit_encodings(const std::vector<IntFeature>& _X_categorical);

  /// The number of worker threads for a configured number: itself when
  /// positive, else 2 below 6 hardware threads, else half of them.
  static int get_num_threads(int _n_jobs);

  /// The number of feature positions.
  size_t num_features() const;

  /// The number of learners' features plus numerical columns (the dense
  /// part of the matrix).
  size_t num_dense_features() const;

  /// The number of columns of make_csr's matrix; fails when an encoding has
  /// not been fitted.
  size_t num_expanded_columns() const;

  /// The numerical columns, one each, then one one-hot block per encoded
  /// categorical column, as wide as its encoding.
  template <class DataType, class IndicesType, class IndptrType>
  CSRMatrix<DataType, IndicesType, IndptrType> make_csr(
      const std::vector<IntFeature>& _X_categorical,
      const std::vector<FloatFeature>& _X_numerical) const;

  /// The matrix of rows _begin to _end - 1 of encoded categorical and
  /// numerical columns given by their first values.
  template <class DataType, class IndicesType, class IndptrType>
  CSRMatrix<DataType, IndicesType, IndptrType> make_csr_rows(
      const std::vector<const int*>& _categorical,
      const std::vector<const double*>& _numerical, size_t _begin,
      size_t _end) const;

  /// Writes the JSON object to the file (checked).
  void save(const std::string& _fname) const;

  /// Keeps the features whose positions are among the first _n entries of
  /// the ranking (most important first) and clears encodings_. _n is clamped
  /// to the ranking's length.
  void select_features(size_t _n, const std::vector<size_t>& _ranking);

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The encoded columns, in input order.
  std::vector<IntFeature> transform_encodings(
      const std::vector<IntFeature>& _X_categorical) const;

  bool operator==(const PredictorImpl& _other) const = default;

  /// Per learner, the numbers of its features the predictors use.
  std::vector<std::vector<size_t>> autofeatures_;

  /// The categorical columns of the population table that are used.
  std::vector<std::string> categorical_colnames_;

  /// One encoding per categorical column; empty until fit_encodings.
  std::vector<Encoding> encodings_;

  /// The numerical columns of the population table that are used.
  std::vector<std::string> numerical_colnames_;

 private:
  /// The widths of the one-hot blocks; fails when an encoding has not been
  /// fitted.
  std::vector<size_t> block_widths() const;
};

// ----------------------------------------------------------------------------

template <class DataType, class IndicesType, class IndptrType>
CSRMatrix<DataType, IndicesType, IndptrType> PredictorImpl::make_csr(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  const size_t nrows = !_X_numerical.empty()     ? _X_numerical.front().size()
                       : !_X_categorical.empty() ? _X_categorical.front().size()
                                                 : 0;
  std::vector<const int*> categorical;
  for (const auto& col : _X_categorical) {
    categorical.push_back(col.data());
  }
  std::vector<const double*> numerical;
  for (const auto& col : _X_numerical) {
    numerical.push_back(col.data());
  }
  return make_csr_rows<DataType, IndicesType, IndptrType>(categorical,
                                                          numerical, 0, nrows);
}

template <class DataType, class IndicesType, class IndptrType>
CSRMatrix<DataType, IndicesType, IndptrType> PredictorImpl::make_csr_rows(
    const std::vector<const int*>& _categorical,
    const std::vector<const double*>& _numerical, const size_t _begin,
    const size_t _end) const {
  using Matrix = CSRMatrix<DataType, IndicesType, IndptrType>;
  const auto widths = block_widths();
  if (_categorical.size() != widths.size()) {
    throw std::runtime_error("Expected " + std::to_string(widths.size()) +
                             " categorical columns, got " +
                             std::to_string(_categorical.size()) + ".");
  }
  if (_categorical.empty() && _numerical.empty()) {
    return Matrix();
  }
  const size_t nrows = _end - _begin;

  // Built in one pass row by row, which gives the same matrix as appending
  // the columns one after the other but touches every value once.
  Matrix m;
  m.indptr_.assign(nrows + 1, 0);
  size_t nnz = nrows * _numerical.size();
  for (const auto* col : _categorical) {
    for (size_t i = _begin; i < _end; ++i) {
      nnz += col[i] >= 0 ? 1 : 0;
    }
  }
  m.data_.resize(nnz);
  m.indices_.resize(nnz);

  std::vector<size_t> offsets;
  size_t offset = _numerical.size();
  for (const auto w : widths) {
    offsets.push_back(offset);
    offset += w;
  }

  size_t pos = 0;
  for (size_t i = _begin; i < _end; ++i) {
    for (size_t j = 0; j < _numerical.size(); ++j) {
      m.data_[pos] = static_cast<DataType>(_numerical[j][i]);
      m.indices_[pos] = static_cast<IndicesType>(j);
      ++pos;
    }
    for (size_t k = 0; k < _categorical.size(); ++k) {
      const int c = _categorical[k][i];
      if (c >= 0) {
        if (static_cast<size_t>(c) >= widths[k]) {
          throw std::runtime_error("Category code " + std::to_string(c) +
                                   " lies outside its one-hot block of width " +
                                   std::to_string(widths[k]) + ".");
        }
        m.data_[pos] = static_cast<DataType>(1);
        m.indices_[pos] = static_cast<IndicesType>(offsets[k] + c);
        ++pos;
      }
    }
    m.indptr_[i - _begin + 1] = static_cast<IndptrType>(pos);
  }
  m.ncols_ = offset;
  return m;
}

}  // namespace predictors

#endif  // PREDICTORS_PREDICTORIMPL_HPP_
