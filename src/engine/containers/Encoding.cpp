// Maps category strings and join keys to 32-bit codes.

#include "engine/containers/Encoding.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/containers/MemoryMappedEncoding.hpp"

namespace engine {
namespace containers {

namespace {

/// Runs `f` on the held encoding, whichever its kind.
template <class F>
decltype(auto) with_kind(const Encoding::VariantType& v, F&& f) {
  // Constness stops at the shared_ptr: `*p` is a mutable encoding even when the variant is const.
  // The callers' lambdas therefore choose the overload: `auto&` reaches the inserting lookup,
  // `const auto&` the one that only searches.
  return std::visit([&f](const auto& p) -> decltype(auto) { return f(*p); }, v);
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

// The header declares this specialization because the constructors above already use it before its
// definition here.
template <>
void Encoding::init<InMemoryEncoding>(
    const std::shared_ptr<const Encoding>& parent) {
  std::shared_ptr<const InMemoryEncoding> p;
  if (parent) {
    // The new encoding shares the parent's inner encoding, not its wrapper, so a later init() on
    // the parent leaves this layer as it is. A mismatched kind throws here, before encoding_ is
    // replaced.
    p = std::get<0>(parent->encoding_);
  }
  encoding_ = std::make_shared<InMemoryEncoding>(std::move(p));
}

template <>
void Encoding::init<MemoryMappedEncoding>(
    const std::shared_ptr<memmap::Pool>& pool,
    const std::shared_ptr<const Encoding>& parent) {
  std::shared_ptr<const MemoryMappedEncoding> p;
  if (parent) {
    // Same contract as the in-memory kind: the parent must match.
    p = std::get<1>(parent->encoding_);
  }
  // The parent was checked first, so a parent of the other kind raises std::bad_variant_access
  // even when the pool is null too.
  if (!pool) {
    throw std::invalid_argument("A memory-mapped encoding needs a pool.");
  }
  encoding_ = std::make_shared<MemoryMappedEncoding>(pool, std::move(p));
}

strings::String Encoding::operator[](Int code) const {
  return with_kind(encoding_,
                   [code](const auto& e) { return e.int_to_string(code); });
}

strings::String Encoding::operator[](unsigned long code) const {
  // The cast keeps the low 32 bits, so 4294967295 turns into -1 and reads as null.
  return (*this)[static_cast<Int>(code)];
}

Encoding::Int Encoding::operator[](const strings::String& str) {
  return with_kind(encoding_, [&str](auto& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](const strings::String& str) const {
  return with_kind(encoding_,
                   [&str](const auto& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](std::string_view str) {
  return with_kind(encoding_, [str](auto& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](std::string_view str) const {
  return with_kind(encoding_,
                   [str](const auto& e) { return e.string_to_int(str); });
}

Encoding::Int Encoding::operator[](const std::string& str) {
  return (*this)[std::string_view(str)];
}

Encoding::Int Encoding::operator[](const std::string& str) const {
  return (*this)[std::string_view(str)];
}

std::size_t Encoding::size() const {
  return with_kind(encoding_, [](const auto& e) { return e.size(); });
}

Encoding& Encoding::operator=(const std::vector<std::string>& strings) {
  with_kind(encoding_, [&strings](auto& e) {
    // The assignment's own result is dropped and an int returned, because std::visit needs one
    // return type for both kinds.
    e = strings;
    return 0;
  });
  return *this;
}

// Parents keep their strings: over a parent of 3 strings, the next new string in memory gets code
// 3 again.
void Encoding::clear() {
  with_kind(encoding_, [](auto& e) {
    e.clear();
    return 0;
  });
}

void Encoding::append(const Encoding& other, bool include_parents) {
  // Checked before anything is added; it also guarantees that the std::get below finds the same
  // kind.
  if (encoding_.index() != other.encoding_.index()) {
    throw std::bad_variant_access();
  }
  std::visit(
      [&other, include_parents](const auto& mine) {
        using Kind = typename std::decay_t<decltype(mine)>::element_type;
        const auto& theirs = *std::get<std::shared_ptr<Kind>>(other.encoding_);
        // In memory, the other's own strings go in before its ancestors': own "c" over parent "a",
        // appended to an empty encoding, gives c code 0 and a code 1.
        mine->append(theirs, include_parents);
      },
      encoding_);
}

schema::StringIterator Encoding::strings() const {
  return std::visit(
      [](const auto& p) {
        using Kind = typename std::decay_t<decltype(p)>::element_type;
        // The captured pointer keeps the encoding alive even if this object is destroyed first.
        const std::shared_ptr<const Kind> enc = p;
        return schema::StringIterator(
            [enc](std::size_t i) {
              return enc->int_to_string(static_cast<Int>(i));
            },
            enc->size());
      },
      encoding_);
}

std::vector<std::string> Encoding::to_vector() const {
  return with_kind(encoding_, [](const auto& e) {
    std::vector<std::string> result;
    result.reserve(e.size());
    // Codes below the parent's size are resolved by the parent, so one loop covers all layers.
    for (std::size_t i = 0; i < e.size(); ++i) {
      result.push_back(e.int_to_string(static_cast<Int>(i)).str());
    }
    return result;
  });
}

}  // namespace containers
}  // namespace engine
