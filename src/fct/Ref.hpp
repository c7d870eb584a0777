#ifndef FCT_REF_HPP_
#define FCT_REF_HPP_

// Shared, never-null ownership of exactly one object.

#include <memory>
#include <type_traits>
#include <utility>

namespace fct {

/// Shared, never-null ownership of exactly one object. The only way to get
/// one is `Ref<T>::make`, so a Ref always points to a live object.
template <class T>
class Ref {
  template <class U>
  friend class Ref;

 public:
  using Type = T;

  template <class... Args>
  static Ref<T> make(Args&&... args) {
    return Ref<T>(
        std::make_shared<std::remove_const_t<T>>(std::forward<Args>(args)...));
  }

  /// A Ref to T converts into a Ref to a const T or to a base of T.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : ptr_(other.ptr_) {}

  // Moving copies: a moved-from Ref still points at its object, so that no
  // Ref is ever null.
  Ref(const Ref&) = default;
  Ref(Ref&& other) noexcept : ptr_(other.ptr_) {}
  Ref& operator=(const Ref&) = default;
  Ref& operator=(Ref&& other) noexcept {
    ptr_ = other.ptr_;
    return *this;
  }
  ~Ref() = default;

  T* get() const noexcept { return ptr_.get(); }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_.get(); }

  const std::shared_ptr<T>& ptr() const noexcept { return ptr_; }
  operator std::shared_ptr<T>() const noexcept { return ptr_; }

 private:
  explicit Ref(std::shared_ptr<std::remove_const_t<T>> ptr)
      : ptr_(std::move(ptr)) {}

  std::shared_ptr<T> ptr_;
};

}  // namespace fct

#endif  // FCT_REF_HPP_
