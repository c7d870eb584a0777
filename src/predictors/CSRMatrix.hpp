// The feature matrix in compressed sparse row form that the sparse paths of the
// predictors train on.
#ifndef PREDICTORS_CSRMATRIX_HPP_
#define PREDICTORS_CSRMATRIX_HPP_

#include <cassert>
#include <cstddef>
#include <vector>

#include "fct/Range.hpp"

namespace predictors {

/// A feature matrix in compressed sparse row form. A numerical column stores
/// one value per row (zeros included); a categorical column becomes a
/// one-hot block that stores a 1 for every row whose encoded code is not
/// negative. Columns are only ever appended to the right, so the column
/// indices within a row increase.
template <class DataType, class IndicesType, class IndptrType>
class CSRMatrix {
 public:
  /// The empty matrix: no rows, no columns, indptr_ [0].
  CSRMatrix() : indptr_(1, 0), ncols_(0) {}

  /// One dense column.
  explicit CSRMatrix(const fct::Range<const double*>& _col)
      : indptr_(_col.size() + 1), ncols_(1) {
    data_.reserve(_col.size());
    for (size_t i = 0; i < _col.size(); ++i) {
      data_.push_back(static_cast<DataType>(_col[i]));
      indptr_[i + 1] = static_cast<IndptrType>(i + 1);
    }
    indices_.assign(_col.size(), 0);
  }

  /// A one-hot block of _ncols columns; negative codes store nothing.
  CSRMatrix(const fct::Range<const int*>& _codes, const size_t _ncols)
      : indptr_(_codes.size() + 1, 0), ncols_(_ncols) {
    for (size_t i = 0; i < _codes.size(); ++i) {
      assert(_codes[i] < 0 || static_cast<size_t>(_codes[i]) < _ncols);
      if (_codes[i] >= 0) {
        indices_.push_back(static_cast<IndicesType>(_codes[i]));
      }
      indptr_[i + 1] = static_cast<IndptrType>(indices_.size());
    }
    data_.assign(indices_.size(), static_cast<DataType>(1));
  }

  /// Appends one dense column (one value per row).
  void add(const fct::Range<const double*>& _col) {
    if (ncols_ == 0) {
      *this = CSRMatrix(_col);
      return;
    }
    assert(_col.size() == nrows());
    const size_t n = nrows();
    std::vector<DataType> data(data_.size() + n);
    std::vector<IndicesType> indices(indices_.size() + n);
    for (size_t i = 0; i < n; ++i) {
      const auto begin = indptr_[i];
      const auto end = indptr_[i + 1];
      for (auto k = begin; k < end; ++k) {
        data[k + i] = data_[k];
        indices[k + i] = indices_[k];
      }
      data[end + i] = static_cast<DataType>(_col[i]);
      indices[end + i] = static_cast<IndicesType>(ncols_);
    }
    for (size_t i = 1; i <= n; ++i) {
      indptr_[i] += static_cast<IndptrType>(i);
    }
    data_ = std::move(data);
    indices_ = std::move(indices);
    ++ncols_;
  }

  /// Appends a one-hot block of _ncols columns (one code per row).
  void add(const fct::Range<const int*>& _codes, const size_t _ncols) {
    if (ncols_ == 0) {
      *this = CSRMatrix(_codes, _ncols);
      return;
    }
    assert(_codes.size() == nrows());
    size_t k = 0;
    for (size_t i = 0; i < _codes.size(); ++i) {
      k += _codes[i] >= 0 ? 1 : 0;
    }
    auto data = update_data_from_int(_codes, k);
    auto indices = update_indices_from_int(_codes, k);
    size_t seen = 0;
    for (size_t i = 1; i <= _codes.size(); ++i) {
      seen += _codes[i - 1] >= 0 ? 1 : 0;
      indptr_[i] += static_cast<IndptrType>(seen);
    }
    data_ = std::move(data);
    indices_ = std::move(indices);
    ncols_ += _ncols;
  }

  /// The values after appending a block whose codes hold _k non-negative
  /// entries.
  std::vector<DataType> update_data_from_int(
      const fct::Range<const int*>& _codes, const size_t _k) const {
    std::vector<DataType> data(data_.size() + _k);
    size_t j = 0;
    for (size_t i = 0; i < _codes.size(); ++i) {
      for (auto p = indptr_[i]; p < indptr_[i + 1]; ++p) {
        data[p + j] = data_[p];
      }
      if (_codes[i] >= 0) {
        data[indptr_[i + 1] + j] = static_cast<DataType>(1);
        ++j;
      }
    }
    return data;
  }

  /// The column indices after appending a block whose codes hold _k
  /// non-negative entries.
  std::vector<IndicesType> update_indices_from_int(
      const fct::Range<const int*>& _codes, const size_t _k) const {
    std::vector<IndicesType> indices(indices_.size() + _k);
    size_t j = 0;
    for (size_t i = 0; i < _codes.size(); ++i) {
      for (auto p = indptr_[i]; p < indptr_[i + 1]; ++p) {
        indices[p + j] = indices_[p];
      }
      if (_codes[i] >= 0) {
        indices[indptr_[i + 1] + j] =
            static_cast<IndicesType>(static_cast<size_t>(_codes[i]) + ncols_);
        ++j;
      }
    }
    return indices;
  }

  /// The number of rows.
  size_t nrows() const { return indptr_.size() - 1; }

  /// The stored values, row after row.
  std::vector<DataType> data_;

  /// One more entry than rows: the values of row i are those from
  /// indptr_[i] (inclusive) to indptr_[i + 1] (exclusive).
  std::vector<IndptrType> indptr_;

  /// The column of each stored value.
  std::vector<IndicesType> indices_;

  /// The number of columns.
  size_t ncols_;
};

/// The matrix of the linear models and the one of gradient boosting.
using CSRMatrixDouble = CSRMatrix<double, unsigned int, unsigned long>;
using CSRMatrixFloat = CSRMatrix<float, unsigned int, unsigned long>;

}  // namespace predictors

#endif  // PREDICTORS_CSRMATRIX_HPP_
