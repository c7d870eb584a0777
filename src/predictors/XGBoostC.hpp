// The boundary to the gradient-boosting library's C interface: checked calls
// and owning handles.
#ifndef PREDICTORS_XGBOOSTC_HPP_
#define PREDICTORS_XGBOOSTC_HPP_

#include <xgboost/c_api.h>

#include <memory>
#include <string>

namespace predictors {

/// The boundary to the gradient-boosting library's C interface: every call's
/// result goes through check(), and every library object is owned by one of
/// the handles below, whose deleters free it.
struct XGBoostC {
  /// Fails with _msg when _result is not 0; with _append_error the library's
  /// own error text follows the message.
  static void check(int _result, const std::string& _msg,
                    bool _append_error = true);

  /// The library's last error text.
  static std::string last_error();

  struct DMatrixDeleter {
    void operator()(DMatrixHandle* _handle) const;
  };

  struct BoosterDeleter {
    void operator()(BoosterHandle* _handle) const;
  };

  using DMatrixPtr = std::unique_ptr<DMatrixHandle, DMatrixDeleter>;

  using BoosterPtr = std::unique_ptr<BoosterHandle, BoosterDeleter>;

  /// A new proxy matrix for the batch callbacks.
  static DMatrixPtr make_proxy();
};

}  // namespace predictors

#endif  // PREDICTORS_XGBOOSTC_HPP_
