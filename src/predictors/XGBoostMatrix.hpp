// The gradient-boosting library's matrices of the features, in memory or
// batched with cache files.
#ifndef PREDICTORS_XGBOOSTMATRIX_HPP_
#define PREDICTORS_XGBOOSTMATRIX_HPP_

#include <xgboost/c_api.h>

#include <filesystem>
#include <memory>
#include <variant>

#include "predictors/XGBoostC.hpp"
#include "predictors/XGBoostIterators.hpp"

namespace predictors {

/// A fresh folder for the library's cache files of one batched matrix,
/// removed with everything in it when the matrix is gone. Several matrices
/// (and engines) never share cache files this way.
class XGBoostCacheFolder {
 public:
  /// Makes a new folder with a unique name inside _parent (made if missing).
  explicit XGBoostCacheFolder(const std::filesystem::path& _parent);

  ~XGBoostCacheFolder();

  XGBoostCacheFolder(const XGBoostCacheFolder&) = delete;
  XGBoostCacheFolder& operator=(const XGBoostCacheFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// A library data matrix with what feeds it: the batch iterator and the
/// cache folder of a matrix built from callbacks, nothing for a matrix
/// built in memory. The iterator goes first, then the library matrix, then
/// the cache folder.
struct XGBoostMatrix {
  using Iterator = std::variant<std::unique_ptr<XGBoostIteratorDense>,
                                std::unique_ptr<XGBoostIteratorSparse>>;

  XGBoostMatrix(XGBoostC::DMatrixPtr&& _dmatrix, Iterator&& _iterator,
                std::unique_ptr<XGBoostCacheFolder>&& _cache)
      : cache_(std::move(_cache)),
        dmatrix_(std::move(_dmatrix)),
        iterator_(std::move(_iterator)) {}

  XGBoostMatrix(XGBoostMatrix&&) = default;
  XGBoostMatrix& operator=(XGBoostMatrix&&) = default;
  XGBoostMatrix(const XGBoostMatrix&) = delete;
  XGBoostMatrix& operator=(const XGBoostMatrix&) = delete;

  DMatrixHandle handle() const { return *dmatrix_; }

  /// Declared first, destroyed last.
  std::unique_ptr<XGBoostCacheFolder> cache_;

  XGBoostC::DMatrixPtr dmatrix_;

  Iterator iterator_;
};

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTMATRIX_HPP_
