#include "engine/containers/InMemoryEncoding.hpp"

#include <utility>

namespace engine {
namespace containers {

InMemoryEncoding::InMemoryEncoding() : InMemoryEncoding(nullptr) {}

InMemoryEncoding::InMemoryEncoding(
    std::shared_ptr<const InMemoryEncoding> parent)
    : null_value_("NULL"),
      parent_(std::move(parent)),
      parent_size_(parent_ ? parent_->size() : 0),
      vector_(std::make_shared<std::vector<strings::String>>()) {
  reset_map();
}

void InMemoryEncoding::reset_map() {
  map_ = Map(1);
  map_.max_load_factor(1.0);
}

InMemoryEncoding::Int InMemoryEncoding::find_own(std::string_view str) const {
  const auto it = map_.find(str);
  return it == map_.end() ? -1 : it->second;
}

namespace {

/// Texts end at their first zero byte, as strings::String holds them.
std::string_view cut_at_nul(std::string_view str) {
  const auto pos = str.find('\0');
  return pos == std::string_view::npos ? str : str.substr(0, pos);
}

}  // namespace

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    std::string_view str) const {
  str = cut_at_nul(str);
  if (parent_) {
    const auto code = parent_->string_to_int(str);
    if (code != -1) {
      return code;
    }
  }
  return find_own(str);
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    const strings::String& str) const {
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(std::string_view str) {
  str = cut_at_nul(str);
  const auto code = std::as_const(*this).string_to_int(str);
  if (code != -1) {
    return code;
  }
  return insert_text(str);
}

InMemoryEncoding::Int InMemoryEncoding::string_to_int(
    const strings::String& str) {
  if (str.is_null()) {
    return -1;
  }
  return string_to_int(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::insert(const strings::String& str) {
  return insert_text(str.view());
}

InMemoryEncoding::Int InMemoryEncoding::insert_text(std::string_view str) {
  const auto code = static_cast<Int>(parent_size_ + vector_->size());
  vector_->emplace_back(str);
  map_.emplace(vector_->back().view(), code);
  return code;
}

strings::String InMemoryEncoding::int_to_string(Int code) const {
  if (code < 0 || static_cast<std::size_t>(code) >= size()) {
    return null_value_;
  }
  const auto c = static_cast<std::size_t>(code);
  if (c < parent_size_) {
    // A parent with a parent_size_ above 0 always exists.
    return parent_->int_to_string(code);
  }
  return (*vector_)[c - parent_size_];
}

void InMemoryEncoding::append(const InMemoryEncoding& other,
                              bool include_parents) {
  // Appending an encoding to itself adds nothing: every string is known.
  if (&other == this) {
    return;
  }
  for (const auto& s : *other.vector_) {
    string_to_int(strings::String(s.str()));
  }
  if (include_parents && other.parent_) {
    append(*other.parent_, true);
  }
}

InMemoryEncoding& InMemoryEncoding::operator=(
    const std::vector<std::string>& strings) {
  clear();
  for (const auto& s : strings) {
    string_to_int(strings::String(s));
  }
  return *this;
}

void InMemoryEncoding::clear() {
  reset_map();
  vector_->clear();
}

}  // namespace containers
}  // namespace engine
