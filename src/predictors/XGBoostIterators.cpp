// The batch iterators through which the gradient-boosting library reads large
// inputs page by page.
#include "predictors/XGBoostIterators.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace predictors {

// Feeds rows to XGBoost in batches through a proxy matrix. The library calls the C functions at
// the end with the iterator as an opaque handle, and they forward to the object. Each next()
// describes the current batch to the proxy, advances and returns 1, or rewinds and returns 0 once
// the batches are used up. The dense iterator copies its whole input into one float buffer up
// front, while the sparse one builds a CSR matrix per batch. The proxy receives addresses of the
// features, so those buffers are members that outlive the call.
XGBoostBatches::XGBoostBatches(const uint64_t _nrows)
    : batch_size_(calc_batch_size()),
      current_batch_(0),
      nrows_(_nrows),
      num_batches_(calc_num_batches(batch_size_, _nrows)),
      proxy_(XGBoostC::make_proxy()) {}

// The number of rows per batch is a quarter of the page size in bytes: 4096 gives 1024, which is
// also the fallback when sysconf fails and returns -1.
uint64_t XGBoostBatches::calc_batch_size() {
  const long page_size = sysconf(_SC_PAGESIZE);
  return page_size > 0 ? static_cast<uint64_t>(page_size) / 4 : 1024;
}

// Rounds up without adding to _nrows first, which could overflow. With batches of 1024, 2500 rows
// make 3 batches and 2048 make 2; 0 rows make none, so the first next() already returns 0.
uint64_t XGBoostBatches::calc_num_batches(const uint64_t _batch_size,
                                          const uint64_t _nrows) {
  return _nrows / _batch_size + (_nrows % _batch_size != 0 ? 1 : 0);
}

uint64_t XGBoostBatches::current_batch_rows() const {
  const auto begin = batch_begin();
  // The comparison comes before the subtraction because unsigned values would wrap around. Of 2500
  // rows, a batch of at most 1024 that begins at 2048 has 452.
  return begin >= nrows_ ? 0 : std::min(batch_size_, nrows_ - begin);
}

// Describes a one-dimensional array as JSON text in the array interface format. Only the address
// is written, so _data must stay alive and in place for as long as the library may read it.
void XGBoostBatches::write_array_interface(const void* _data,
                                           const uint64_t _length,
                                           const char* _typestr,
                                           std::array<char, 128>* _buffer) {
  _buffer->fill('\0');
  const int written = std::snprintf(
      _buffer->data(), _buffer->size(),
      "{\"data\": [%lu, false], \"shape\": [%lu], \"typestr\": \"%s\", "
      "\"version\": 3}",
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(_data)),
      static_cast<unsigned long>(_length), _typestr);
  // snprintf returns the length the full text needs, so a value of at least the buffer size means
  // the JSON was cut off.
  if (written < 0 || static_cast<size_t>(written) >= _buffer->size()) {
    throw std::runtime_error("The array interface of a batch is too long.");
  }
}

// ----------------------------------------------------------------------------

namespace {

// Runs while the base class is being initialised, so an empty input fails before front() is called
// on it and before a proxy matrix is created.
uint64_t first_length(const std::vector<FloatFeature>& _numerical) {
  if (_numerical.empty()) {
    throw std::runtime_error("You must provide at least one column of data!");
  }
  return _numerical.front().size();
}

// Looks at the categorical columns only: the sparse iterator needs at least one of them, even when
// numerical columns are given.
uint64_t first_length(const std::vector<IntFeature>& _categorical) {
  if (_categorical.empty()) {
    throw std::runtime_error("You must provide at least one column of data!");
  }
  return _categorical.front().size();
}

}  // namespace

XGBoostIteratorDense::XGBoostIteratorDense(
    const std::vector<FloatFeature>& _numerical,
    const std::optional<FloatFeature>& _target)
    : XGBoostBatches(first_length(_numerical)),
      array_interface_{},
      num_features_(_numerical.size()) {
  features_.assign(nrows_ * num_features_, 0.0f);
  for (size_t j = 0; j < _numerical.size(); ++j) {
    if (_numerical[j].size() != nrows_) {
      throw std::runtime_error("All columns must have the same length!");
    }
    const double* col = _numerical[j].data();
    for (size_t i = 0; i < nrows_; ++i) {
      // The columns are turned into rows, the order that an array interface without strides
      // implies. With 3 columns, row 2 of column 1 lands at 2 * 3 + 1 = 7.
      features_[i * num_features_ + j] = static_cast<float>(col[i]);
    }
  }
  if (_target) {
    if (_target->size() != nrows_) {
      throw std::runtime_error("All columns must have the same length!");
    }
    targets_.emplace(_target->begin(), _target->end());
  }
}

const char* XGBoostIteratorDense::update_array() {
  array_interface_.fill('\0');
  // The offset counts floats, not rows: with 3 columns, a batch beginning at row 1024 starts at
  // element 3072.
  const float* first = features_.data() + batch_begin() * num_features_;
  const int written = std::snprintf(
      array_interface_.data(), array_interface_.size(),
      "{\"data\": [%lu, false], \"shape\":[%lu, %lu], \"typestr\": \"%s\", "
      "\"version\": 3}",
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(first)),
      static_cast<unsigned long>(current_batch_rows()),
      static_cast<unsigned long>(num_features_), "<f4");
  if (written < 0 || static_cast<size_t>(written) >= array_interface_.size()) {
    throw std::runtime_error("The array interface of a batch is too long.");
  }
  return array_interface_.data();
}

int XGBoostIteratorDense::next() {
  // Rewinding at the end lets the library walk the same iterator again from the first batch.
  if (current_batch_ >= num_batches_) {
    current_batch_ = 0;
    return 0;
  }
  XGBoostC::check(XGProxyDMatrixSetDataDense(proxy(), update_array()),
                  "Could not set up the proxy matrix: "
                  "XGProxyDMatrixSetDataDense failed!",
                  false);
  if (targets_) {
    XGBoostC::check(
        XGDMatrixSetDenseInfo(proxy(), "label",
                              targets_->data() + batch_begin(),
                              current_batch_rows(), 1),
        "Could not set up the proxy matrix: XGDMatrixSetDenseInfo failed!",
        false);
  }
  // Advances last, because the features and the labels above both take their position from
  // current_batch_.
  ++current_batch_;
  return 1;
}

// ----------------------------------------------------------------------------

XGBoostIteratorSparse::XGBoostIteratorSparse(
    const std::vector<IntFeature>& _categorical,
    const std::vector<FloatFeature>& _numerical,
    const std::optional<FloatFeature>& _target,
    const std::shared_ptr<const PredictorImpl>& _impl)
    : XGBoostBatches(first_length(_categorical)),
      data_interface_{},
      indices_interface_{},
      indptr_interface_{},
      impl_(_impl),
      categorical_features_(_categorical),
      numerical_features_(_numerical),
      target_feature_(_target) {
  // Every batch reads each column at the same rows: a shorter column would
  // be read beyond its end.
  const auto differs = [this](const auto& col) { return col.size() != nrows_; };
  if (std::any_of(_categorical.begin(), _categorical.end(), differs) ||
      std::any_of(_numerical.begin(), _numerical.end(), differs) ||
      (_target && differs(*_target))) {
    throw std::runtime_error("All columns must have the same length!");
  }
}

std::unique_ptr<CSRMatrixFloat> XGBoostIteratorSparse::make_proxy_csr() const {
  std::vector<const int*> categorical;
  for (const auto& col : categorical_features_) {
    categorical.push_back(col.data());
  }
  std::vector<const double*> numerical;
  for (const auto& col : numerical_features_) {
    numerical.push_back(col.data());
  }
  const auto begin = batch_begin();
  // The three template types must agree with the type strings in next(): float with "<f4",
  // unsigned int with "<u4" and unsigned long, 8 bytes on 64-bit Linux, with "<u8".
  return std::make_unique<CSRMatrixFloat>(
      impl_->make_csr_rows<float, unsigned int, unsigned long>(
          categorical, numerical, begin, begin + current_batch_rows()));
}

// Requires a target, as the optional is read without a test; next() calls this only when there is
// one.
std::vector<float> XGBoostIteratorSparse::make_current_target_batch() const {
  const double* first = target_feature_->data() + batch_begin();
  return std::vector<float>(first, first + current_batch_rows());
}

int XGBoostIteratorSparse::next() {
  if (current_batch_ >= num_batches_) {
    current_batch_ = 0;
    return 0;
  }
  // Kept as a member because the three interfaces below hold only addresses into it. The
  // assignment frees the previous batch's matrix, so at most the new and the old one exist at
  // once.
  csr_ = make_proxy_csr();
  write_array_interface(csr_->data_.data(), csr_->data_.size(), "<f4",
                        &data_interface_);
  write_array_interface(csr_->indices_.data(), csr_->indices_.size(), "<u4",
                        &indices_interface_);
  write_array_interface(csr_->indptr_.data(), csr_->indptr_.size(), "<u8",
                        &indptr_interface_);
  XGBoostC::check(
      XGProxyDMatrixSetDataCSR(proxy(), indptr_interface_.data(),
                               indices_interface_.data(),
                               data_interface_.data(), csr_->ncols_),
      "Could not set up the proxy matrix. XGBProxyDMatrixSetDataCSR failed: ");
  if (target_feature_) {
    // A local vector is enough here, since the library copies the labels during the call, whereas
    // it reads the features through their addresses.
    const auto labels = make_current_target_batch();
    XGBoostC::check(
        XGDMatrixSetDenseInfo(proxy(), "label", labels.data(), labels.size(),
                              1),
        "Could not set up the proxy matrix. XGDMatrixSetSparseInfo failed: ");
  }
  ++current_batch_;
  return 1;
}

// ----------------------------------------------------------------------------

extern "C" {

// The cast from the untyped handle is unchecked: the handle must be the address of an
// XGBoostIteratorDense, registered together with these two functions.
void XGBoostIteratorDense__reset(DataIterHandle _self) {
  static_cast<XGBoostIteratorDense*>(_self)->reset();
}

// Calls next_guarded() rather than next(), which throws when a library call fails; an exception
// must not travel through the C code that calls back here.
int XGBoostIteratorDense__next(DataIterHandle _self) {
  return static_cast<XGBoostIteratorDense*>(_self)->next_guarded();
}

void XGBoostIteratorSparse__reset(DataIterHandle _self) {
  static_cast<XGBoostIteratorSparse*>(_self)->reset();
}

int XGBoostIteratorSparse__next(DataIterHandle _self) {
  return static_cast<XGBoostIteratorSparse*>(_self)->next_guarded();
}
}

}  // namespace predictors
