#ifndef SCHEMA_STRINGITERATOR_HPP_
#define SCHEMA_STRINGITERATOR_HPP_

// Random access by number to a sequence of strings produced on demand.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "strings/String.hpp"

namespace schema {

/// Random access by number to a sequence of strings produced on demand. The
/// producer owns (shares) whatever it reads; nothing is cached.
class StringIterator {
 public:
  using FunctionType = std::function<strings::String(size_t)>;

  StringIterator(const FunctionType& _func, const size_t _size)
      : func_(_func), size_(_size) {}

  ~StringIterator() = default;

  strings::String at(const size_t _i) const {
    if (_i >= size_) {
      throw std::runtime_error(
          "Index out of bounds. _i: " + std::to_string(_i) +
          ", size_: " + std::to_string(size_));
    }
    return func_(_i);
  }

  size_t size() const { return size_; }

 private:
  FunctionType func_;
  size_t size_;
};

}  // namespace schema

#endif  // SCHEMA_STRINGITERATOR_HPP_
