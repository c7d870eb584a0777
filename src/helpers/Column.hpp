#ifndef HELPERS_COLUMN_HPP_
#define HELPERS_COLUMN_HPP_

// The learners' read-only handle over an engine column's storage.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "helpers/CategoryOrder.hpp"
#include "memmap/StringVector.hpp"
#include "memmap/Vector.hpp"
#include "schema/Subrole.hpp"
#include "strings/String.hpp"

namespace helpers {

/// A read-only handle over an engine column's storage: it shares the
/// storage, never copies the values and never writes through it.
///
/// Text columns read the empty text as null, so that the same stored value
/// reads alike whatever the storage kind.
template <class T>
class Column {
  static constexpr bool is_string_ = std::is_same_v<T, strings::String>;

 public:
  using value_type = T;
  using InMemoryVector = std::vector<T>;
  /// The storage of an engine column, read-only: in ordinary memory or in
  /// a memory-mapped block pool (texts in a string vector). The engine's
  /// columns hand out exactly this type (engine/learnerframes/ checks it).
  using StorageType =
      std::variant<std::shared_ptr<const std::vector<T>>,
                   std::shared_ptr<const std::conditional_t<
                       is_string_, memmap::StringVector, memmap::Vector<T>>>>;

  /// _order: for a categorical column, the order of its codes that the
  /// learners walk (null: the codes' own).
  Column(const StorageType& _storage, const std::string& _name,
         const std::vector<schema::Subrole>& _subroles,
         const std::string& _unit,
         const std::shared_ptr<const CategoryOrder>& _order = nullptr)
      : data_ptr(address_of(_storage)),
        name(_name),
        nrows(size_of(_storage)),
        storage(_storage),
        subroles(_subroles),
        unit(_unit),
        order(_order) {}

  /// A column over a shared, constant in-memory vector.
  Column(const std::shared_ptr<const InMemoryVector>& _vec,
         const std::string& _name,
         const std::vector<schema::Subrole>& _subroles = {},
         const std::string& _unit = "")
      : Column(StorageType(_vec), _name, _subroles, _unit) {}

  Column(const Column&) = default;

  /// Moving copies: the fields are constant.
  Column(Column&& _other) noexcept(false)
      : Column(static_cast<const Column&>(_other)) {}

  ~Column() = default;

  /// The value at a row, without a bounds check.
  const T& operator[](const size_t _i) const requires(!is_string_) {
    return data_ptr[_i];
  }

  /// The text at a row, without a bounds check. A null or empty text reads
  /// as null.
  strings::String operator[](const size_t _i) const requires(is_string_) {
    if (!data_ptr) {
      // In a pool: read the bytes per access.
      const auto& mapped = *std::get<1>(storage);
      if (mapped.is_null(_i) || mapped.view(_i).empty()) {
        return strings::String();
      }
      return strings::String(mapped.view(_i));
    }
    const auto& s = data_ptr[_i];
    if (s.is_null() || s.size() == 0) {
      return strings::String();
    }
    return s;
  }

  const T* begin() const requires(!is_string_) { return data_ptr; }

  const T* end() const requires(!is_string_) { return data_ptr + nrows; }

  /// Iteration over the texts, row by row (copies, read as operator[]).
  class TextIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = strings::String;
    using difference_type = std::ptrdiff_t;
    using pointer = const strings::String*;
    using reference = strings::String;

    TextIterator(const Column* _col, const size_t _i) : col_(_col), i_(_i) {}

    strings::String operator*() const { return (*col_)[i_]; }

    TextIterator& operator++() {
      ++i_;
      return *this;
    }

    TextIterator operator++(int) {
      auto copy = *this;
      ++i_;
      return copy;
    }

    TextIterator operator+(const difference_type _n) const {
      return TextIterator(col_, i_ + static_cast<size_t>(_n));
    }

    difference_type operator-(const TextIterator& _other) const {
      return static_cast<difference_type>(i_) -
             static_cast<difference_type>(_other.i_);
    }

    bool operator==(const TextIterator& _other) const {
      return i_ == _other.i_;
    }

   private:
    const Column* col_;
    size_t i_;
  };

  TextIterator begin() const requires(is_string_) {
    return TextIterator(this, 0);
  }

  TextIterator end() const requires(is_string_) {
    return TextIterator(this, nrows);
  }

  size_t size() const { return nrows; }

 private:
  static void check_storage(const StorageType& _storage) {
    std::visit(
        [](const auto& p) {
          if (!p) {
            throw std::invalid_argument("A column needs storage.");
          }
        },
        _storage);
  }

  /// The first value's address. Values in a pool stay at their address
  /// while the column does not grow (the pool never moves pages that are
  /// in use when it grows), and a column is not changed while learners
  /// read it. Texts in a pool have no such array: null.
  static const T* address_of(const StorageType& _storage) {
    check_storage(_storage);
    if (const auto* p = std::get_if<0>(&_storage)) {
      return (*p)->data();
    }
    if constexpr (is_string_) {
      return nullptr;
    } else {
      return std::get<1>(_storage)->data();
    }
  }

  static size_t size_of(const StorageType& _storage) {
    check_storage(_storage);
    return std::visit([](const auto& p) -> size_t { return p->size(); },
                      _storage);
  }

 public:
  /// Address of the first value.
  const T* const data_ptr;

  /// The column's name, as the engine knows it.
  const std::string name;

  /// Number of values.
  const size_t nrows;

  /// The shared storage.
  const StorageType storage;

  /// The column's subroles.
  const std::vector<schema::Subrole> subroles;

  /// The column's unit, free text.
  const std::string unit;

  /// A categorical column's order of its codes (CategoryOrder), or null.
  const std::shared_ptr<const CategoryOrder> order;
};

}  // namespace helpers

#endif  // HELPERS_COLUMN_HPP_
