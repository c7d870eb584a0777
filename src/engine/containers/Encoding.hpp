#ifndef ENGINE_CONTAINERS_ENCODING_HPP_
#define ENGINE_CONTAINERS_ENCODING_HPP_

// Maps category strings and join keys to 32-bit codes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/containers/InMemoryEncoding.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "schema/StringIterator.hpp"
#include "strings/String.hpp"

namespace engine {
namespace containers {

class MemoryMappedEncoding;

/// Maps category strings and join keys to 32-bit codes. Holds one encoding
/// of either storage kind (in memory, or memory-mapped in a pool) and gives
/// both one interface. Shared through fct::Ref<Encoding> by the data frames,
/// the command handlers and the pipelines.
///
/// Const operations may run on many threads at once; inserting operations,
/// assignment, clear() and append() need exclusive access.
class Encoding {
 public:
  using Int = std::int32_t;

  /// The code of the null value: it stands for no string, in every
  /// encoding, and is never given to a string.
  static constexpr Int null_code = -1;

  using VariantType = std::variant<std::shared_ptr<InMemoryEncoding>,
                                   std::shared_ptr<MemoryMappedEncoding>>;

  /// A global encoding: memory-mapped when a pool is given, else in memory.
  explicit Encoding(const std::shared_ptr<memmap::Pool>& pool = nullptr);

  /// A local encoding layered over `parent` (which may be null): on the pool
  /// when one is given, else in memory. The parent must be of the same kind.
  Encoding(const std::shared_ptr<memmap::Pool>& pool,
           const std::shared_ptr<Encoding>& parent);

  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  ~Encoding();

  /// Replaces the held encoding by a new, empty one of the kind `Kind`
  /// layered over the encoding that `parent` holds (null allowed). A parent
  /// of the other kind raises std::bad_variant_access. The in-memory form
  /// takes no pool.
  template <class Kind>
  void init(const std::shared_ptr<const Encoding>& parent);

  template <class Kind>
  void init(const std::shared_ptr<memmap::Pool>& pool,
            const std::shared_ptr<const Encoding>& parent);

  /// The string of a code; unknown codes (-1 among them) give "NULL".
  strings::String operator[](Int code) const;
  strings::String operator[](unsigned long code) const;

  // The same on a non-const encoding, so that a code never competes with
  // the string forms.
  strings::String operator[](Int code) {
    return static_cast<const Encoding&>(*this)[code];
  }
  strings::String operator[](unsigned long code) {
    return static_cast<const Encoding&>(*this)[code];
  }

  /// The code of a string, inserting it when new (null gives -1).
  Int operator[](const strings::String& str);

  /// The code of a string, or -1 when unknown.
  Int operator[](const strings::String& str) const;

  /// As for strings::String; a text is never null, so the empty text gets a
  /// code of its own.
  Int operator[](const std::string& str);
  Int operator[](const std::string& str) const;
  Int operator[](std::string_view str);
  Int operator[](std::string_view str) const;

  /// The number of codes, the parents' included.
  std::size_t size() const;

  /// Replaces the own strings by the given list (a text that repeats keeps
  /// its first code).
  Encoding& operator=(const std::vector<std::string>& strings);

  /// Removes the own strings.
  void clear();

  /// Adds the other's own strings (and its ancestors' with
  /// `include_parents`), keeping the codes of strings already known. Both
  /// must be of the same kind, else std::bad_variant_access.
  void append(const Encoding& other, bool include_parents = false);

  /// The strings of codes 0 to size() - 1, each produced on demand. The
  /// iterator shares the held encoding, which must not be changed while it
  /// is in use.
  schema::StringIterator strings() const;

  /// Every string in code order, 0 to size() - 1.
  std::vector<std::string> to_vector() const;

  /// The held encoding.
  const VariantType& variant() const noexcept { return encoding_; }

 private:
  VariantType encoding_;
};

template <>
void Encoding::init<InMemoryEncoding>(
    const std::shared_ptr<const Encoding>& parent);

template <>
void Encoding::init<MemoryMappedEncoding>(
    const std::shared_ptr<memmap::Pool>& pool,
    const std::shared_ptr<const Encoding>& parent);

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_ENCODING_HPP_
