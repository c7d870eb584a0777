// The engine's typed columns and the storage kinds they can live in.

#include "engine/containers/Column.hpp"

#include <Poco/ByteOrder.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "engine/containers/ColumnFile.hpp"

namespace engine {
namespace containers {
namespace {

/// The text of row i of either storage.
strings::String string_at(const std::vector<strings::String>& v,
                          std::size_t i) {
  return v[i];
}

// Tests the null flag before it takes the view and answers a null row with a default-constructed
// String, so both storages hand out nulls in the same form.
strings::String string_at(const memmap::StringVector& v, std::size_t i) {
  if (v.is_null(i)) {
    return strings::String();
  }
  return strings::String(v.view(i));
}

/// An iterator over the strings from that position on; it yields nothing
/// past the end.
template <class DataType>
ColumnViewIterator<strings::String> strings_from(const DataType& data,
                                                 std::size_t position) {
  // The lambda captures the shared pointer by value, so an iterator keeps the storage alive even
  // after its column is gone. The size is read again on each call.
  const auto value_func =
      [data](std::size_t i) -> std::optional<strings::String> {
    if (i < data->size()) {
      return string_at(*data, i);
    }
    return std::nullopt;
  };
  return ColumnViewIterator<strings::String>(value_func, position);
}

/// The address of a column's storage object (to tell shared storage).
template <class Variant>
const void* storage_address(const Variant& v) {
  // Columns that share values hold different variant objects but the same pointee, so the
  // pointee's address is compared.
  return std::visit([](const auto& p) -> const void* { return p.get(); }, v);
}

void push_string(std::vector<strings::String>& v, const strings::String& s) {
  v.push_back(s);
}

void push_string(memmap::StringVector& v, const strings::String& s) {
  if (s.is_null()) {
    v.push_null();
  } else {
    v.push_back(s.view());
  }
}

}  // namespace

// A non-null pool selects the mapped alternative of the variant, a null pool the in-memory one.
// The choice holds for the life of the storage.
template <class T>
typename Column<T>::VariantType Column<T>::make_storage(
    const std::shared_ptr<memmap::Pool>& pool) {
  if (pool) {
    return std::make_shared<MemoryMappedVector>(pool);
  }
  return std::make_shared<InMemoryVector>();
}

template <class T>
Column<T>::Column(const std::shared_ptr<memmap::Pool>& pool)
    : data_(make_storage(pool)), pool_(pool) {}

template <class T>
Column<T>::Column(const std::shared_ptr<memmap::Pool>& pool,
                  std::size_t nrows) requires(!is_string_)
    : data_(make_storage(pool)), pool_(pool) {
  if (auto* v = in_memory()) {
    v->resize(nrows);
  } else {
    mapped().resize(nrows);
  }
}

template <class T>
Column<T>::Column(const VariantType& data) : data_(data) {
  // A null pointer must be refused here: in_memory() would return null for it, which the other
  // methods read as "the values are mapped", and mapped() dereferences without a check.
  std::visit(
      [](const auto& p) {
        if (!p) {
          throw std::invalid_argument("A column needs a storage.");
        }
      },
      data_);
  // Mapped storage brings its own pool along, so columns derived by where or sort_by_key stay in
  // that pool. For in-memory storage pool_ stays null.
  if (!in_memory()) {
    pool_ = mapped().pool();
  }
}

template <class T>
Column<T>::Column(const VariantType& data, const std::string& name)
    : Column(data) {
  name_ = name;
}

template <class T>
T Column<T>::at(std::size_t i) const requires(std::is_same_v<T, double>) {
  if (i >= nrows()) {
    throw std::runtime_error("Out-of-bounds access to column '" + name_ + "'");
  }
  return (*this)[i];
}

template <class T>
ColumnViewIterator<strings::String> Column<T>::begin() const
    requires(is_string_) {
  return std::visit([](const auto& p) { return strings_from(p, 0); }, data_);
}

// The end position is the size at the time of this call; rows appended later lie beyond it.
template <class T>
ColumnViewIterator<strings::String> Column<T>::end() const
    requires(is_string_) {
  return std::visit([](const auto& p) { return strings_from(p, p->size()); },
                    data_);
}

template <class T>
typename Column<T>::ConstVariantType Column<T>::const_data_ptr() const {
  return std::visit(
      [](const auto& p) -> ConstVariantType {
        using Ptr = std::decay_t<decltype(p)>;
        using Elem = typename Ptr::element_type;
        // The conversion adds const to the element type only. The result shares ownership and
        // keeps the storage alive.
        return std::shared_ptr<const Elem>(p);
      },
      data_);
}

template <class T>
void Column<T>::push_back(const T& value) {
  if constexpr (is_string_) {
    std::visit([&value](const auto& p) { push_string(*p, value); }, data_);
  } else {
    if (auto* v = in_memory()) {
      v->push_back(value);
    } else {
      mapped().push_back(value);
    }
  }
}

template <class T>
void Column<T>::reserve(const std::size_t n) {
  if (auto* v = in_memory()) {
    v->reserve(n);
  } else if constexpr (is_string_) {
    auto& m = mapped();
    // The string storage is asked for additional rows, not a total: with 10 rows stored and n = 25
    // it gets 15. Without the test, a smaller n would wrap the unsigned difference to a huge
    // number.
    if (n > m.size()) {
      m.reserve(n - m.size(), 0);
    }
  } else {
    mapped().reserve(n);
  }
}

template <class T>
T* Column<T>::extend(const std::size_t n) requires(!is_string_) {
  // The old row count is taken before growing and the address after it, because growth may move
  // the values. With 3 rows, extend(2) returns the address of row 3 and leaves 5 rows.
  const auto at = nrows();
  if (auto* v = in_memory()) {
    v->resize(at + n);
    return v->data() + at;
  }
  auto& m = mapped();
  m.extend(n);
  return m.data() + at;
}

// The values must lie outside this storage, since inserting a vector's own range into itself is
// undefined.
template <class T>
void Column<T>::append(const T* values,
                       const std::size_t n) requires(!is_string_) {
  if (auto* v = in_memory()) {
    v->insert(v->end(), values, values + n);
  } else {
    mapped().append(values, n);
  }
}

template <class T>
void Column<T>::append(const Column& other) {
  // The count is fixed before anything is appended. When both columns share a storage,
  // other.nrows() grows with each push, and a loop that read it anew would not end. Only values
  // are taken over; the other column's name, unit and subroles are ignored.
  const auto n = other.nrows();
  if constexpr (is_string_) {
    // Copies of the texts: appending may grow the storage the other column
    // shares with this one.
    std::vector<strings::String> copies;
    const bool same = storage_address(other.data_) == storage_address(data_);
    if (same) {
      copies.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        copies.push_back(other[i]);
      }
      for (const auto& s : copies) {
        push_back(s);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      push_back(other[i]);
    }
  } else {
    if (storage_address(other.data_) == storage_address(data_)) {
      // Appending a column to itself: copy first, the storage moves when
      // it grows.
      const std::vector<T> copy(other.data(), other.data() + n);
      if (auto* v = in_memory()) {
        v->insert(v->end(), copy.begin(), copy.end());
      } else {
        mapped().append(copy.data(), copy.size());
      }
      return;
    }
    const T* source = other.data();
    if (auto* v = in_memory()) {
      v->insert(v->end(), source, source + n);
    } else {
      mapped().append(source, n);
    }
  }
}

template <class T>
void Column<T>::check_subroles() const {
  check_subrole_texts(subroles_);
}

// Keeps the rows in their order: {5, 6, 7} with the mask {true, false, true} gives {5, 7}. The
// result lives on this column's pool and has its own storage.
template <class T>
Column<T> Column<T>::where(const std::vector<bool>& mask) const {
  const auto n = nrows();
  if (mask.size() != n) {
    throw std::runtime_error(
        "Size of keys must be identical to number of rows!");
  }
  check_subroles();
  Column result(pool_);
  result.name_ = name_;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) {
      result.push_back((*this)[i]);
    }
  }
  result.unit_ = unit_;
  result.subroles_ = subroles_;
  return result;
}

// The result has one row per key, so keys may repeat or leave rows out: {10, 20, 30} of integers
// with the keys {2, 0, 2, 9} gives {30, 10, 30, -1}.
template <class T>
Column<T> Column<T>::sort_by_key(const std::vector<std::size_t>& keys) const {
  const auto n = nrows();
  check_subroles();
  Column result(pool_);
  result.name_ = name_;
  if (auto* v = result.in_memory()) {
    v->reserve(keys.size());
  }
  for (const auto key : keys) {
    // Keys are unsigned, so a -1 converted to std::size_t is a huge number and also ends up as a
    // null value.
    if (key < n) {
      result.push_back((*this)[key]);
    } else if constexpr (std::is_same_v<T, double>) {
      result.push_back(std::numeric_limits<double>::quiet_NaN());
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      result.push_back(-1);
    } else {
      // The null value, as a text read as missing and as SQL's LEFT JOIN
      // leaves an unmatched row; the text "NULL" would be a word.
      result.push_back(strings::String());
    }
  }
  result.unit_ = unit_;
  result.subroles_ = subroles_;
  return result;
}

// The argument alone decides where the copy lives: without a pool, even a mapped column is cloned
// into memory. Subroles are not carried over, unlike in where and sort_by_key.
template <class T>
Column<T> Column<T>::clone(const std::shared_ptr<memmap::Pool>& pool) const {
  Column result(pool);
  result.name_ = name_;
  result.append(*this);
  result.unit_ = unit_;
  return result;
}

// The layout is row count, values, name, unit, and load_little_endian reads in exactly this order.
// Three integers named "id" without a unit take 8 + 12 + 10 + 8 = 38 bytes. Subroles are not
// stored.
template <class T>
void Column<T>::save_little_endian(const std::string& path) const {
  ColumnFileWriter writer(path);
  const auto n = nrows();
  writer.write_u64(n);
  if constexpr (is_string_) {
    for (std::size_t i = 0; i < n; ++i) {
      // The null value is written with no byte, the empty text as a single
      // zero byte: a text holds no zero byte, and earlier builds read both
      // as the null value.
      const auto value = (*this)[i];
      if (!value.is_null() && value.size() == 0) {
        // The explicit length is needed: built from the literal alone, the view would stop at the
        // zero byte and be empty, which stands for null.
        writer.write_text(std::string_view("\0", 1));
      } else {
        writer.write_text(value.view());
      }
    }
  } else {
    writer.write_values(data(), n);
  }
  writer.write_text(name_);
  writer.write_text(unit_);
  // Closing explicitly reports a failed last flush, which the destructor would swallow.
  writer.close();
}

template <class T>
Column<T> Column<T>::load_little_endian(const std::string& path) const {
  ColumnFileReader reader(path);
  const auto n = reader.read_u64();
  Column result(pool_);
  if constexpr (is_string_) {
    // Each value takes at least its 8-byte length.
    reader.check_count(n, 8);
    if (auto* v = result.in_memory()) {
      v->reserve(n);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto text = reader.read_text();
      // This test must come first, because the next condition also matches a single zero byte and
      // would turn the empty text into null.
      if (text.size() == 1 && text[0] == '\0') {
        result.push_back(strings::String(std::string()));
      } else if (text.empty() || text[0] == '\0') {
        result.push_back(strings::String());
      } else {
        result.push_back(strings::String(std::string_view(text)));
      }
    }
  } else {
    // The count comes from the file, so it is checked before resize; a damaged count then fails
    // with an error instead of a huge allocation.
    reader.check_count(n, sizeof(T));
    if (auto* v = result.in_memory()) {
      v->resize(n);
      reader.read_values(v->data(), n);
    } else {
      auto& m = result.mapped();
      m.resize(n);
      reader.read_values(m.data(), n);
    }
  }
  // Name and unit follow the values in the order they were saved. The final check rejects a file
  // with bytes left over.
  result.name_ = reader.read_text();
  result.unit_ = reader.read_text();
  reader.check_end();
  return result;
}

// The header declares these instantiations extern and the member templates are defined here, so a
// further value type needs its own line in both places.
template class Column<std::int32_t>;
template class Column<double>;
template class Column<strings::String>;

}  // namespace containers
}  // namespace engine
