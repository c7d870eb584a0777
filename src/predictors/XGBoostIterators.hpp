// The batch iterators through which the gradient-boosting library reads large
// inputs page by page.
#ifndef PREDICTORS_XGBOOSTITERATORS_HPP_
#define PREDICTORS_XGBOOSTITERATORS_HPP_

#include <xgboost/c_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "predictors/CSRMatrix.hpp"
#include "predictors/Predictor.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/XGBoostC.hpp"

namespace predictors {

/// What both batch iterators share: the cutting of the rows into batches of
/// one page size divided by four rows, the proxy matrix the library reads
/// each batch from, and the first failure of a batch. The library cannot
/// take an exception through its callbacks, and a callback that reports -1
/// in the middle of a pass is taken for "more data" by the library (it asks
/// again, for ever), so a failing batch ends the pass (0) and keeps its
/// message; the builder of the matrix then fails with it.
class XGBoostBatches {
 public:
  /// The system page size in bytes divided by 4, as a number of rows.
  static uint64_t calc_batch_size();

  /// The number of batches of _batch_size rows that cover _nrows rows.
  static uint64_t calc_num_batches(uint64_t _batch_size, uint64_t _nrows);

  /// The message of the first failed batch, or empty.
  const std::string& error() const { return error_; }

  /// The handle of the proxy matrix.
  DMatrixHandle proxy() const { return *proxy_; }

  /// The first row of the current batch.
  uint64_t batch_begin() const { return current_batch_ * batch_size_; }

  /// The number of rows of the current batch.
  uint64_t current_batch_rows() const;

  /// Sets the next batch to the first.
  void reset() { current_batch_ = 0; }

  /// Writes a one-dimensional array interface into the buffer.
  static void write_array_interface(const void* _data, uint64_t _length,
                                    const char* _typestr,
                                    std::array<char, 128>* _buffer);

 protected:
  explicit XGBoostBatches(uint64_t _nrows);

  /// Runs one step of a pass and turns its failure into an end of the pass.
  template <class NextFunction>
  int guarded(const NextFunction& _next) noexcept {
    if (!error_.empty()) {
      return 0;
    }
    try {
      return _next();
    } catch (const std::exception& e) {
      error_ = e.what();
    } catch (...) {
      error_ = "An XGBoost batch failed with an unknown error.";
    }
    return 0;
  }

  /// Rows per batch.
  uint64_t batch_size_;

  /// The index of the next batch to hand out.
  uint64_t current_batch_;

  /// The first failure, or empty.
  std::string error_;

  /// The number of rows.
  uint64_t nrows_;

  /// The number of batches.
  uint64_t num_batches_;

  /// The proxy matrix.
  XGBoostC::DMatrixPtr proxy_;
};

/// Batches of numerical features only. The features are copied once into a
/// contiguous row-major matrix of single-precision floats, so every batch is
/// handed over by address.
class XGBoostIteratorDense final : public XGBoostBatches {
 public:
  XGBoostIteratorDense(const std::vector<FloatFeature>& _numerical,
                       const std::optional<FloatFeature>& _target);

  /// Hands the next batch to the proxy matrix: 1 when a batch was handed
  /// out, 0 (and back to the first batch) when all were.
  int next();

  /// The callback form of next(): failures end the pass.
  int next_guarded() noexcept {
    return guarded([this]() { return next(); });
  }

  /// Writes and returns the array interface of the current batch.
  const char* update_array();

 private:
  /// The text buffer of the current batch's array interface.
  std::array<char, 128> array_interface_;

  /// All features, row-major: row i, feature j at i * num_features_ + j.
  std::vector<float> features_;

  /// The number of numerical features.
  uint64_t num_features_;

  /// The target as floats, or empty when no target is given.
  std::optional<std::vector<float>> targets_;
};

/// Batches of categorical and numerical features: each batch is built as a
/// sparse matrix (numerical columns first, one one-hot block per categorical
/// column) when the library asks for it; the previous batch's matrix is
/// freed only then.
class XGBoostIteratorSparse final : public XGBoostBatches {
 public:
  XGBoostIteratorSparse(const std::vector<IntFeature>& _categorical,
                        const std::vector<FloatFeature>& _numerical,
                        const std::optional<FloatFeature>& _target,
                        const std::shared_ptr<const PredictorImpl>& _impl);

  /// Hands the next batch to the proxy matrix, as the dense iterator does.
  int next();

  int next_guarded() noexcept {
    return guarded([this]() { return next(); });
  }

  /// The sparse matrix of the current batch.
  std::unique_ptr<CSRMatrixFloat> make_proxy_csr() const;

  /// The target values of the current batch as floats.
  std::vector<float> make_current_target_batch() const;

 private:
  /// Array interfaces of the values, column indices and row pointers.
  std::array<char, 128> data_interface_;
  std::array<char, 128> indices_interface_;
  std::array<char, 128> indptr_interface_;

  /// Supplies the encodings of the categorical columns.
  std::shared_ptr<const PredictorImpl> impl_;

  /// The matrix of the batch last handed out.
  std::unique_ptr<CSRMatrixFloat> csr_;

  /// The columns (sharing their storage).
  std::vector<IntFeature> categorical_features_;
  std::vector<FloatFeature> numerical_features_;
  std::optional<FloatFeature> target_feature_;
};

/// The library's callbacks: the untyped handle is the iterator.
extern "C" {
void XGBoostIteratorDense__reset(DataIterHandle _self);
int XGBoostIteratorDense__next(DataIterHandle _self);
void XGBoostIteratorSparse__reset(DataIterHandle _self);
int XGBoostIteratorSparse__next(DataIterHandle _self);
}

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTITERATORS_HPP_
