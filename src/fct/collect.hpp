#ifndef FCT_COLLECT_HPP_
#define FCT_COLLECT_HPP_

// Gathering the elements of a range into a container.

#include <iterator>
#include <set>
#include <type_traits>
#include <vector>

namespace fct {

/// Gathers the elements of a range into a container.
struct collect {
  template <class RangeType>
  using ValueOf = std::remove_cv_t<std::remove_reference_t<decltype(*std::begin(
      std::declval<RangeType&>()))>>;

  /// The distinct elements of the range, ascending.
  template <class RangeType>
  static std::set<ValueOf<RangeType>> set(const RangeType& _range) {
    std::set<ValueOf<RangeType>> result;
    for (const auto& v : _range) {
      result.insert(v);
    }
    return result;
  }

  /// The elements of the range, in order. The element type of the result
  /// may be given, so that shared pointers to changeable objects can be
  /// collected as shared pointers to constant ones.
  template <class T = void, class RangeType>
  static auto vector(const RangeType& _range) {
    using Elem = std::conditional_t<std::is_void_v<T>, ValueOf<RangeType>, T>;
    std::vector<Elem> result;
    for (const auto& v : _range) {
      result.push_back(Elem(v));
    }
    return result;
  }
};

}  // namespace fct

#endif  // FCT_COLLECT_HPP_
