// The gradient-boosting library's matrices of the features, in memory or
// batched with cache files.
#include "predictors/XGBoostMatrix.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace predictors {

// Lets mkdtemp choose the unique name and create the folder in one step, so two matrices cannot
// end up with the same one.
XGBoostCacheFolder::XGBoostCacheFolder(const std::filesystem::path& _parent) {
  std::error_code ec;
  std::filesystem::create_directories(_parent, ec);
  if (ec) {
    throw std::runtime_error("Could not create the folder '" +
                             _parent.string() + "': " + ec.message());
  }
  // mkdtemp overwrites the six X in this string, so path_ is taken from it only after the call.
  std::string pattern = (_parent / "xgboost-cache-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("Could not create a cache folder in '" +
                             _parent.string() + "'.");
  }
  path_ = pattern;
}

XGBoostCacheFolder::~XGBoostCacheFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    std::cerr << "Could not remove the cache folder '" << path_.string()
              << "': " << ec.message() << std::endl;
  }
}

}  // namespace predictors
