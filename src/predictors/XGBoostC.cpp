#include "predictors/XGBoostC.hpp"

#include <iostream>
#include <stdexcept>

namespace predictors {

void XGBoostC::check(const int _result, const std::string& _msg,
                     const bool _append_error) {
  if (_result != 0) {
    throw std::runtime_error(_append_error ? _msg + last_error() : _msg);
  }
}

std::string XGBoostC::last_error() {
  const char* err = XGBGetLastError();
  return err ? std::string(err) : std::string();
}

void XGBoostC::DMatrixDeleter::operator()(DMatrixHandle* _handle) const {
  if (_handle && *_handle && XGDMatrixFree(*_handle) != 0) {
    // A destructor cannot fail: the library's complaint is logged.
    std::cerr << "Freeing an XGBoost data matrix failed: " << last_error()
              << std::endl;
  }
  delete _handle;
}

void XGBoostC::BoosterDeleter::operator()(BoosterHandle* _handle) const {
  if (_handle && *_handle && XGBoosterFree(*_handle) != 0) {
    std::cerr << "Freeing an XGBoost booster failed: " << last_error()
              << std::endl;
  }
  delete _handle;
}

XGBoostC::DMatrixPtr XGBoostC::make_proxy() {
  auto slot = std::make_unique<DMatrixHandle>(nullptr);
  check(XGProxyDMatrixCreate(slot.get()),
        "Creating XGBoost proxy matrix failed!", false);
  return DMatrixPtr(slot.release());
}

}  // namespace predictors
