#ifndef HELPERS_FEATURES_HPP_
#define HELPERS_FEATURES_HPP_

// The generated feature columns of one transform.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/Feature.hpp"

namespace helpers {

/// The generated features of one transform: one zero-filled, contiguous
/// column of doubles per feature (column-major).
class Features : public std::vector<Feature<double, false>> {
 public:
  using VariantType = Feature<double, false>::VariantType;

  Features() = default;

  Features(const size_t _nrows, const size_t _ncols,
           const std::optional<std::string>& _temp_dir = std::nullopt);

  ~Features() = default;

  /// One new zero-filled storage per feature.
  static std::vector<VariantType> make_variants(
      const size_t _nrows, const size_t _ncols,
      const std::shared_ptr<memmap::Pool>& _pool);

  template <bool _is_const>
  static Feature<double, _is_const> to_feature(const VariantType& _ptr) {
    return Feature<double, _is_const>(_ptr);
  }

  template <bool _is_const>
  static VariantType get_ptr(const Feature<double, _is_const>& _feature) {
    return _feature.ptr();
  }
};

}  // namespace helpers

#endif  // HELPERS_FEATURES_HPP_
