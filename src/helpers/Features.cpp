#include "helpers/Features.hpp"

#include <stdexcept>

namespace helpers {

Features::Features(const size_t _nrows, const size_t _ncols,
                   const std::optional<std::string>& _temp_dir) {
  // Memory-mapped storage for generated features needs the block pool of
  // the memory-mapped engine, which this build does not have.
  if (_temp_dir && !_temp_dir->empty()) {
    throw std::runtime_error(
        "Memory-mapped features are not available in this build.");
  }
  const auto variants = make_variants(_nrows, _ncols, nullptr);
  reserve(variants.size());
  for (const auto& v : variants) {
    push_back(to_feature<false>(v));
  }
}

std::vector<Features::VariantType> Features::make_variants(
    const size_t _nrows, const size_t _ncols,
    const std::shared_ptr<memmap::Pool>& _pool) {
  if (_pool) {
    throw std::runtime_error(
        "Memory-mapped features are not available in this build.");
  }
  std::vector<VariantType> result;
  result.reserve(_ncols);
  for (size_t i = 0; i < _ncols; ++i) {
    result.emplace_back(std::make_shared<std::vector<double>>(_nrows, 0.0));
  }
  return result;
}

}  // namespace helpers
