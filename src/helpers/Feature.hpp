#ifndef HELPERS_FEATURE_HPP_
#define HELPERS_FEATURE_HPP_

// One generated feature column, writable or read-only.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "memmap/Vector.hpp"

namespace helpers {

/// A generated feature column. The writable handle (_is_const false) caches
/// the address of its first value; the read-only handle derives length and
/// address from the storage on every use. A feature may have no storage
/// (null pointer): it then has no data and 0 rows.
template <class T, bool _is_const>
class Feature {
 public:
  using value_type = T;
  using VariantType = std::variant<std::shared_ptr<std::vector<T>>,
                                   std::shared_ptr<memmap::Vector<T>>>;
  using Reference = std::conditional_t<_is_const, const T&, T&>;
  using Pointer = std::conditional_t<_is_const, const T*, T*>;

  Feature() : Feature(VariantType(std::shared_ptr<std::vector<T>>())) {}

  explicit Feature(const VariantType& _storage)
      : data_ptr(_is_const ? nullptr : address_of(_storage)),
        storage(_storage),
        nrows(_is_const ? 0 : size_of(_storage)) {}

  /// A feature over a shared in-memory vector.
  explicit Feature(const std::shared_ptr<std::vector<T>>& _vec)
      : Feature(VariantType(_vec)) {}

  Feature(const Feature&) = default;
  Feature(Feature&&) noexcept = default;
  Feature& operator=(const Feature&) = default;
  Feature& operator=(Feature&&) noexcept = default;
  ~Feature() = default;

  /// The number of values; 0 without storage.
  size_t size() const {
    if constexpr (_is_const) {
      return size_of(storage);
    } else {
      return nrows;
    }
  }

  /// The address of the first value; null without storage.
  Pointer data() const {
    if constexpr (_is_const) {
      return address_of(storage);
    } else {
      return data_ptr;
    }
  }

  Pointer begin() const { return data(); }

  Pointer end() const { return data() + size(); }

  /// The value at a row, without a bounds check.
  Reference operator[](const size_t _i) const { return data()[_i]; }

  /// The value at a row; a row at or beyond size() throws.
  Reference at(const size_t _i) const {
    if (_i >= size()) {
      throw std::out_of_range("Feature: row " + std::to_string(_i) +
                              " is beyond the " + std::to_string(size()) +
                              " rows.");
    }
    return data()[_i];
  }

  /// Whether the values live in a memory-mapped vector.
  bool is_memory_mapped() const { return storage.index() == 1; }

  const VariantType& ptr() const { return storage; }

 private:
  static T* address_of(const VariantType& _storage) {
    if (const auto* p = std::get_if<0>(&_storage)) {
      return *p ? (*p)->data() : nullptr;
    }
    const auto& mapped = std::get<1>(_storage);
    return mapped ? mapped->data() : nullptr;
  }

  static size_t size_of(const VariantType& _storage) {
    if (const auto* p = std::get_if<0>(&_storage)) {
      return *p ? (*p)->size() : 0;
    }
    const auto& mapped = std::get<1>(_storage);
    return mapped ? mapped->size() : 0;
  }

 public:
  /// Address of the first value (writable handle only), or null.
  T* data_ptr;

  /// The shared storage.
  VariantType storage;

  /// Number of values (writable handle only), or 0.
  size_t nrows;
};

}  // namespace helpers

#endif  // HELPERS_FEATURE_HPP_
