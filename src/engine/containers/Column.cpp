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

/// An iterator over the strings from that position on; it yields nothing
/// past the end.
template <class DataType>
ColumnViewIterator<strings::String> strings_from(const DataType& data,
                                                 std::size_t position) {
  const auto value_func =
      [data](std::size_t i) -> std::optional<strings::String> {
    if (i < data->size()) {
      return (*data)[i];
    }
    return std::nullopt;
  };
  return ColumnViewIterator<strings::String>(value_func, position);
}

}  // namespace

template <class T>
void Column<T>::throw_memory_mapped() {
  throw std::runtime_error(
      "Memory-mapped columns are not available in this build.");
}

template <class T>
Column<T>::Column(const std::shared_ptr<memmap::Pool>& pool)
    : data_(std::make_shared<InMemoryVector>()), pool_(pool) {
  if (pool) {
    throw_memory_mapped();
  }
}

template <class T>
Column<T>::Column(const std::shared_ptr<memmap::Pool>& pool,
                  std::size_t nrows) requires(!is_string_)
    : data_(std::make_shared<InMemoryVector>(nrows)), pool_(pool) {
  if (pool) {
    throw_memory_mapped();
  }
}

template <class T>
Column<T>::Column(const VariantType& data) : data_(data) {
  std::visit(
      [](const auto& p) {
        if (!p) {
          throw std::invalid_argument("A column needs a storage.");
        }
      },
      data_);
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
  return vec()[i];
}

template <class T>
ColumnViewIterator<strings::String> Column<T>::begin() const
    requires(is_string_) {
  return strings_from(std::get<0>(data_), 0);
}

template <class T>
ColumnViewIterator<strings::String> Column<T>::end() const
    requires(is_string_) {
  const auto data = std::get<0>(data_);
  return strings_from(data, data->size());
}

template <class T>
typename Column<T>::ConstVariantType Column<T>::const_data_ptr() const {
  return std::visit(
      [](const auto& p) -> ConstVariantType {
        using Ptr = std::decay_t<decltype(p)>;
        using Elem = typename Ptr::element_type;
        return std::shared_ptr<const Elem>(p);
      },
      data_);
}

template <class T>
void Column<T>::push_back(const T& value) {
  vec().push_back(value);
}

template <class T>
void Column<T>::append(const Column& other) {
  auto& mine = vec();
  const auto& theirs = other.vec();
  if (&mine == &theirs) {
    // Appending a column to itself doubles it; copy first so the source
    // does not move under the loop.
    const auto copy = theirs;
    mine.insert(mine.end(), copy.begin(), copy.end());
    return;
  }
  mine.reserve(mine.size() + theirs.size());
  for (const auto& v : theirs) {
    mine.push_back(v);
  }
}

template <class T>
void Column<T>::check_subroles() const {
  check_subrole_texts(subroles_);
}

template <class T>
Column<T> Column<T>::where(const std::vector<bool>& mask) const {
  const auto& source = vec();
  if (mask.size() != source.size()) {
    throw std::runtime_error(
        "Size of keys must be identical to number of rows!");
  }
  if (pool_) {
    throw_memory_mapped();
  }
  check_subroles();
  auto values = std::make_shared<InMemoryVector>();
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (mask[i]) {
      values->push_back(source[i]);
    }
  }
  Column result(VariantType(values), name_);
  result.unit_ = unit_;
  result.subroles_ = subroles_;
  return result;
}

template <class T>
Column<T> Column<T>::sort_by_key(const std::vector<std::size_t>& keys) const {
  const auto& source = vec();
  check_subroles();
  auto values = std::make_shared<InMemoryVector>();
  values->reserve(keys.size());
  for (const auto key : keys) {
    if (key < source.size()) {
      values->push_back(source[key]);
    } else if constexpr (std::is_same_v<T, double>) {
      values->push_back(std::numeric_limits<double>::quiet_NaN());
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      values->push_back(-1);
    } else {
      values->push_back(strings::String("NULL"));
    }
  }
  if (pool_) {
    throw_memory_mapped();
  }
  Column result(VariantType(values), name_);
  result.pool_ = pool_;
  result.unit_ = unit_;
  result.subroles_ = subroles_;
  return result;
}

template <class T>
Column<T> Column<T>::clone(const std::shared_ptr<memmap::Pool>& pool) const {
  if (pool) {
    throw_memory_mapped();
  }
  auto values = std::make_shared<InMemoryVector>(vec());
  Column result(VariantType(values), name_);
  result.unit_ = unit_;
  return result;
}

template <class T>
void Column<T>::save_little_endian(const std::string& path) const {
  ColumnFileWriter writer(path);
  const auto& values = vec();
  writer.write_u64(values.size());
  if constexpr (is_string_) {
    for (const auto& v : values) {
      writer.write_text(v.view());
    }
  } else {
    writer.write_values(values.data(), values.size());
  }
  writer.write_text(name_);
  writer.write_text(unit_);
  writer.close();
}

template <class T>
Column<T> Column<T>::load_little_endian(const std::string& path) const {
  if (pool_) {
    throw_memory_mapped();
  }
  ColumnFileReader reader(path);
  const auto n = reader.read_u64();
  std::shared_ptr<InMemoryVector> values;
  if constexpr (is_string_) {
    // Each value takes at least its 8-byte length.
    reader.check_count(n, 8);
    values = std::make_shared<InMemoryVector>();
    values->reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto text = reader.read_text();
      if (text.empty() || text[0] == '\0') {
        values->emplace_back();
      } else {
        values->emplace_back(std::string_view(text));
      }
    }
  } else {
    reader.check_count(n, sizeof(T));
    values = std::make_shared<InMemoryVector>(n);
    reader.read_values(values->data(), n);
  }
  Column result{VariantType(values)};
  result.pool_ = pool_;
  result.name_ = reader.read_text();
  result.unit_ = reader.read_text();
  reader.check_end();
  return result;
}

template class Column<std::int32_t>;
template class Column<double>;
template class Column<strings::String>;

}  // namespace containers
}  // namespace engine
