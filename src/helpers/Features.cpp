// The generated feature columns of one transform.

#include "helpers/Features.hpp"

#include <stdexcept>

#include "memmap/Pool.hpp"
#include "memmap/Vector.hpp"

namespace helpers {

Features::Features(const size_t _nrows, const size_t _ncols,
                   const std::optional<std::string>& _temp_dir) {
  // With a folder the features live in a pool of their own there.
  const auto pool = (_temp_dir && !_temp_dir->empty())
                        ? std::make_shared<memmap::Pool>(*_temp_dir)
                        : nullptr;
  const auto variants = make_variants(_nrows, _ncols, pool);
  reserve(variants.size());
  for (const auto& v : variants) {
    push_back(to_feature<false>(v));
  }
}

std::vector<Features::VariantType> Features::make_variants(
    const size_t _nrows, const size_t _ncols,
    const std::shared_ptr<memmap::Pool>& _pool) {
  std::vector<VariantType> result;
  result.reserve(_ncols);
  for (size_t i = 0; i < _ncols; ++i) {
    if (_pool) {
      result.emplace_back(
          std::make_shared<memmap::Vector<double>>(_pool, _nrows));
    } else {
      result.emplace_back(std::make_shared<std::vector<double>>(_nrows, 0.0));
    }
  }
  return result;
}

}  // namespace helpers
