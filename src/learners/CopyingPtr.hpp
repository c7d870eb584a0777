#ifndef LEARNERS_COPYINGPTR_HPP_
#define LEARNERS_COPYINGPTR_HPP_

// The sole owner of an object that copies what it owns when it is copied:
// the children of a tree node, so that nodes copy as values.

#include <memory>
#include <utility>

namespace learners {

template <class T>
class CopyingPtr {
 public:
  CopyingPtr() = default;
  CopyingPtr(std::unique_ptr<T> _ptr) : ptr_(std::move(_ptr)) {}
  CopyingPtr(const CopyingPtr& _other)
      : ptr_(_other.ptr_ ? std::make_unique<T>(*_other.ptr_) : nullptr) {}
  CopyingPtr(CopyingPtr&&) noexcept = default;
  CopyingPtr& operator=(CopyingPtr&&) noexcept = default;
  ~CopyingPtr() = default;

  CopyingPtr& operator=(const CopyingPtr& _other) {
    // The copy is made before the old object goes: _other may lie inside it.
    return *this = CopyingPtr(_other);
  }

  explicit operator bool() const { return static_cast<bool>(ptr_); }
  T* get() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace learners

#endif  // LEARNERS_COPYINGPTR_HPP_
