#ifndef ENGINE_DEPENDENCY_TRACKER_HPP_
#define ENGINE_DEPENDENCY_TRACKER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "jsonutils/JSON.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace dependency {

/// Fitted objects (and stored warnings) by the fingerprint of what they
/// were made from, so that a repeated fit or check can reuse them. T offers
/// fingerprint(), a Poco::SharedPtr<Poco::JSON::Object>.
template <class T>
class Tracker {
 public:
  Tracker() = default;
  ~Tracker() = default;

  /// Stores the element under the hash of its fingerprint's JSON text; an
  /// entry under that hash is replaced.
  void add(const fct::Ref<const T>& _elem) {
    const auto key = make_key(*_elem->fingerprint());
    map_.insert_or_assign(key, _elem);
  }

  /// Forgets everything.
  void clear() { map_.clear(); }

  /// The stored element for an equal fingerprint, or null. A null
  /// fingerprint raises the JSON library's null-pointer error.
  std::shared_ptr<const T> retrieve(
      const Poco::SharedPtr<Poco::JSON::Object>& _fingerprint) const {
    const auto text = jsonutils::JSON::stringify(*_fingerprint);
    const auto it = map_.find(std::hash<std::string>()(text));
    if (it == map_.end()) {
      return nullptr;
    }
    if (jsonutils::JSON::stringify(*it->second->fingerprint()) != text) {
      return nullptr;
    }
    return it->second.ptr();
  }

  /// The number of stored elements.
  std::size_t size() const { return map_.size(); }

 private:
  static std::uint64_t make_key(const Poco::JSON::Object& _fingerprint) {
    return std::hash<std::string>()(jsonutils::JSON::stringify(_fingerprint));
  }

  std::map<std::uint64_t, fct::Ref<const T>> map_;
};

}  // namespace dependency
}  // namespace engine

#endif  // ENGINE_DEPENDENCY_TRACKER_HPP_
