#ifndef ENGINE_CONTAINERS_COLUMN_HPP_
#define ENGINE_CONTAINERS_COLUMN_HPP_

// The engine's typed columns and the storage kinds they can live in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/containers/ColumnViewIterator.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "memmap/StringVector.hpp"
#include "memmap/Vector.hpp"
#include "strings/String.hpp"

namespace engine {
namespace containers {

/// The storage kinds a column can live in.
template <class T>
struct ColumnStorage {
  /// In ordinary memory.
  using InMemory = std::vector<T>;

  /// In a memory-mapped block pool.
  using MemoryMapped =
      std::conditional_t<std::is_same_v<T, strings::String>,
                         memmap::StringVector, memmap::Vector<T>>;

  using Variant =
      std::variant<std::shared_ptr<InMemory>, std::shared_ptr<MemoryMapped>>;

  using ConstVariant = std::variant<std::shared_ptr<const InMemory>,
                                    std::shared_ptr<const MemoryMapped>>;
};

/// The engine's typed column: a name, a unit, subroles and a sequence of
/// values of type T (std::int32_t codes, double, or strings::String).
/// Copies share the stored values; clone() makes an independent copy.
///
/// Null values: code -1, NaN, and the null strings::String.
template <class T>
class Column {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> ||
                    std::is_same_v<T, strings::String>,
                "Column holds int, double or strings::String.");

  static constexpr bool is_string_ = std::is_same_v<T, strings::String>;

 public:
  using value_type = T;
  using InMemoryVector = typename ColumnStorage<T>::InMemory;
  using MemoryMappedVector = typename ColumnStorage<T>::MemoryMapped;
  using VariantType = typename ColumnStorage<T>::Variant;
  using ConstVariantType = typename ColumnStorage<T>::ConstVariant;

  /// An empty column: memory-mapped on the pool when one is given, else in
  /// memory.
  explicit Column(const std::shared_ptr<memmap::Pool>& pool = nullptr);

  /// A column of `nrows` zeros (int and double only).
  Column(const std::shared_ptr<memmap::Pool>& pool,
         std::size_t nrows) requires(!is_string_);

  /// A column over existing storage (shared, not copied); no pool.
  explicit Column(const VariantType& data);
  Column(const VariantType& data, const std::string& name);

  Column(const Column&) = default;
  Column(Column&&) noexcept = default;
  Column& operator=(const Column&) = default;
  Column& operator=(Column&&) noexcept = default;
  ~Column() = default;

  // --------------------------------------------------------------------
  // Reading

  /// The number of values.
  std::size_t nrows() const {
    if (const auto* v = in_memory()) {
      return v->size();
    }
    return mapped().size();
  }

  /// Pointer to the first of the nrows() contiguous values (int, double).
  /// Valid until the storage grows.
  T* data() requires(!is_string_) {
    if (auto* v = in_memory()) {
      return v->data();
    }
    return mapped().data();
  }

  const T* data() const requires(!is_string_) {
    return const_cast<Column*>(this)->data();
  }

  /// The value of a row, without a bounds check.
  T& operator[](std::size_t i) requires(!is_string_) { return data()[i]; }

  T operator[](std::size_t i) const requires(!is_string_) { return data()[i]; }

  /// A copy of the text of a row, without a bounds check.
  strings::String operator[](std::size_t i) const requires(is_string_) {
    if (const auto* v = in_memory()) {
      return (*v)[i];
    }
    const auto& m = mapped();
    if (m.is_null(i)) {
      return strings::String();
    }
    return strings::String(m.view(i));
  }

  /// Whether the values live in a pool.
  bool is_memory_mapped() const noexcept { return data_.index() == 1; }

  /// The value of a row; a row at or above nrows() throws.
  T at(std::size_t i) const requires(std::is_same_v<T, double>);

  /// Iteration over copies of the rows (strings).
  ColumnViewIterator<strings::String> begin() const requires(is_string_);

  ColumnViewIterator<strings::String> end() const requires(is_string_);

  /// The storage, shared, for read-only use (the learners read the values
  /// in place through it).
  ConstVariantType const_data_ptr() const;

  /// The storage, shared.
  const VariantType& data_ptr() const noexcept { return data_; }

  const std::string& name() const noexcept { return name_; }
  const std::string& unit() const noexcept { return unit_; }
  const std::vector<std::string>& subroles() const noexcept {
    return subroles_;
  }

  void set_name(const std::string& name) { name_ = name; }
  void set_unit(const std::string& unit) { unit_ = unit; }
  void set_subroles(const std::vector<std::string>& subroles) {
    subroles_ = subroles;
  }

  /// The pool on which derived columns are made (null: in memory).
  const std::shared_ptr<memmap::Pool>& pool() const noexcept { return pool_; }

  // --------------------------------------------------------------------
  // Changing

  /// Appends one value (texts are deep-copied).
  void push_back(const T& value);

  /// Makes room for `n` values in all, so that appending up to that many
  /// does not move the storage (texts: room for their offsets).
  void reserve(std::size_t n);

  /// Adds `n` values that the caller writes next and returns the address of
  /// the first of them (valid until the storage grows). In memory they
  /// start as zeros; in a pool they are left unwritten, so that a loader
  /// writes each value's bytes once.
  T* extend(std::size_t n) requires(!is_string_);

  /// Appends n values from an address outside this column's storage.
  void append(const T* values, std::size_t n) requires(!is_string_);

  /// The values in memory, or null when they live in a pool (loaders move
  /// texts into it instead of copying them).
  InMemoryVector* in_memory_vector() const noexcept { return in_memory(); }

  /// Appends the other column's values in row order. The other column must
  /// not share this column's storage.
  void append(const Column& other);

  // --------------------------------------------------------------------
  // Deriving

  /// The rows whose flag is set. The mask must have nrows() flags.
  Column where(const std::vector<bool>& mask) const;

  /// The rows named by the keys, in the keys' order; keys out of range give
  /// the type's null value (-1, quiet NaN, or the null strings::String).
  Column sort_by_key(const std::vector<std::size_t>& keys) const;

  /// An independent copy of the values, keeping name and unit.
  Column clone(const std::shared_ptr<memmap::Pool>& pool = nullptr) const;

  /// Writes the column file (all numbers big-endian). Every write is
  /// checked; a failure throws an error that names the file.
  void save_little_endian(const std::string& path) const;

  /// Reads a column file into a new column on this column's pool. A file
  /// that cannot be opened, is truncated or inconsistent throws an error
  /// that names the file.
  Column load_little_endian(const std::string& path) const;

 private:
  /// The in-memory storage, or null when the values live in a pool.
  InMemoryVector* in_memory() const noexcept {
    const auto* p = std::get_if<0>(&data_);
    return p ? p->get() : nullptr;
  }

  MemoryMappedVector& mapped() const { return *std::get<1>(data_); }

  /// An empty storage of the same kind as this column's (on `pool` when
  /// one is given).
  static VariantType make_storage(const std::shared_ptr<memmap::Pool>& pool);

  /// Checks the subroles with the subrole parser before they are copied.
  void check_subroles() const;

 private:
  /// The values; never a null pointer.
  VariantType data_;

  /// The column's name.
  std::string name_;

  /// The pool on which derived columns are made; null: in memory.
  std::shared_ptr<memmap::Pool> pool_;

  /// The subroles as texts.
  std::vector<std::string> subroles_;

  /// Free text; a float column whose unit contains "time stamp" holds time
  /// stamps.
  std::string unit_;
};

extern template class Column<std::int32_t>;
extern template class Column<double>;
extern template class Column<strings::String>;

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_COLUMN_HPP_
