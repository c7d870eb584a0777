// Strings in a pool: their bytes one after another, the offsets where each
// starts and ends, and one flag per string that marks the null value.

#include "memmap/StringVector.hpp"

#include <string>

namespace memmap {

StringVector::StringVector(const std::shared_ptr<Pool>& pool)
    : chars_(pool), offsets_(pool), nulls_(pool) {
  offsets_.push_back(0);
}

void StringVector::push_null() {
  offsets_.push_back(offsets_.back());
  nulls_.push_back(1);
}

void StringVector::push_back(const std::string_view text) {
  chars_.append(text.data(), text.size());
  offsets_.push_back(offsets_.back() + text.size());
  nulls_.push_back(0);
}

void StringVector::clear() {
  chars_.clear();
  offsets_.clear();
  nulls_.clear();
  offsets_.push_back(0);
}

void StringVector::reserve(const std::size_t n, const std::size_t bytes) {
  chars_.reserve(chars_.size() + bytes);
  offsets_.reserve(offsets_.size() + n);
  nulls_.reserve(nulls_.size() + n);
}

}  // namespace memmap
