#ifndef TSINDEX_ARRAY_HPP_
#define TSINDEX_ARRAY_HPP_

// The index's large arrays: vectors whose new values are left unset, so that
// growing one to millions of entries costs no pass of zeros on the growing
// thread (and no page faults there) before the workers write every entry.

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tsindex {

/// std::allocator, except that a value made without arguments is
/// default-initialised: left unset for plain values.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>,
                "only plain values may be left unset");

  using value_type = T;

  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };

  UnsetAllocator() noexcept = default;

  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* _p) noexcept {
    ::new (static_cast<void*>(_p)) U;
  }

  template <class U, class... Args>
  void construct(U* _p, Args&&... _args) {
    ::new (static_cast<void*>(_p)) U(std::forward<Args>(_args)...);
  }
};

/// A vector whose resize leaves the new values unset: whoever grows it
/// writes every new value before anyone reads it.
template <class T>
using Array = std::vector<T, UnsetAllocator<T>>;

/// An array and a vector are equal when they hold the same values.
template <class T>
bool operator==(const Array<T>& _a, const std::vector<T>& _b) {
  return std::equal(_a.begin(), _a.end(), _b.begin(), _b.end());
}

template <class T>
bool operator==(const std::vector<T>& _a, const Array<T>& _b) {
  return _b == _a;
}

}  // namespace tsindex

#endif  // TSINDEX_ARRAY_HPP_
