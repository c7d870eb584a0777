#include "engine/containers/Encoding.hpp"

#include <stdexcept>

namespace engine {
namespace containers {

namespace {

[[noreturn]] void throw_no_memmap() {
  throw std::runtime_error(
      "Memory-mapped encodings are not available in this build.");
}

/// Runs `f` on the held in-memory encoding; the memory-mapped kind is not
/// built yet.
template <class F>
decltype(auto) with_in_memory(const Encoding::VariantType& v, F&& f) {
  if (const auto* p = std::get_if<0>(&v)) {
    return f(**p);
  }
  throw_no_memmap();
}

}  // namespace

Encoding::Encoding(const std::shared_ptr<memmap::Pool>& pool) {
  if (pool) {
    init<MemoryMappedEncoding>(pool, nullptr);
  } else {
    init<InMemoryEncoding>(nullptr);
  }
}

Encoding::Encoding(const std::shared_ptr<memmap::Pool>& pool,
                   const std::shared_ptr<Encoding>& parent) {
  if (pool) {
    init<MemoryMappedEncoding>(pool, parent);
  } else {
    init<InMemoryEncoding>(parent);
  }
}

Encoding::~Encoding() = default;

template <>
void Encoding::init<InMemoryEncoding>(
    const std::shared_ptr<const Encoding>& parent) {
  std::shared_ptr<const InMemoryEncoding> p;
  if (parent) {
    p = std::get<0>(parent->encoding_);
  }
  encoding_ = std::make_shared<InMemoryEncoding>(std::move(p));
}

template <>
void Encoding::init<MemoryMappedEncoding>(
    [[maybe_unused]] const std::shared_ptr<memmap::Pool>& pool,
    const std::shared_ptr<const Encoding>& parent) {
  if (parent) {
    // Same contract as the in-memory kind: the parent must match.
    (void)std::get<1>(parent->encoding_);
  }
  throw_no_memmap();
}

strings::String Encoding::operator[](Int code) const {
  return with_in_memory(encoding_, [code](const InMemoryEncoding& e) {
    return e.int_to_string(code);
  });
}

strings::String Encoding::operator[](unsigned long code) const {
  return (*this)[static_cast<Int>(code)];
}

Encoding::Int Encoding::operator[](const strings::String& str) {
  return with_in_memory(
      encoding_, [&str](InMemoryEncoding& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](const strings::String& str) const {
  return with_in_memory(encoding_, [&str](const InMemoryEncoding& e) {
    return e.string_to_int(str);
  });
}

Encoding::Int Encoding::operator[](std::string_view str) {
  return with_in_memory(
      encoding_, [str](InMemoryEncoding& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](std::string_view str) const {
  return with_in_memory(encoding_, [str](const InMemoryEncoding& e) {
    return e.string_to_int(str);
  });
}

Encoding::Int Encoding::operator[](const std::string& str) {
  return (*this)[std::string_view(str)];
}

Encoding::Int Encoding::operator[](const std::string& str) const {
  return (*this)[std::string_view(str)];
}

std::size_t Encoding::size() const {
  return with_in_memory(encoding_,
                        [](const InMemoryEncoding& e) { return e.size(); });
}

Encoding& Encoding::operator=(const std::vector<std::string>& strings) {
  with_in_memory(encoding_, [&strings](InMemoryEncoding& e) {
    e = strings;
    return 0;
  });
  return *this;
}

void Encoding::clear() {
  with_in_memory(encoding_, [](InMemoryEncoding& e) {
    e.clear();
    return 0;
  });
}

void Encoding::append(const Encoding& other, bool include_parents) {
  if (encoding_.index() != other.encoding_.index()) {
    throw std::bad_variant_access();
  }
  const auto& o = *std::get<0>(other.encoding_);
  with_in_memory(encoding_, [&o, include_parents](InMemoryEncoding& e) {
    e.append(o, include_parents);
    return 0;
  });
}

helpers::StringIterator Encoding::strings() const {
  const auto* p = std::get_if<0>(&encoding_);
  if (!p) {
    throw_no_memmap();
  }
  const std::shared_ptr<const InMemoryEncoding> enc = *p;
  return helpers::StringIterator(
      [enc](std::size_t i) { return enc->int_to_string(static_cast<Int>(i)); },
      enc->size());
}

std::vector<std::string> Encoding::to_vector() const {
  return with_in_memory(encoding_, [](const InMemoryEncoding& e) {
    std::vector<std::string> result;
    result.reserve(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      result.push_back(e.int_to_string(static_cast<Int>(i)).str());
    }
    return result;
  });
}

}  // namespace containers
}  // namespace engine
