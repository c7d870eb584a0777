#ifndef ENGINE_DEPENDENCY_TRACKER_HPP_
#define ENGINE_DEPENDENCY_TRACKER_HPP_

// Fitted objects (and stored warnings) by the fingerprint of what they were
// made from, so that a repeated fit or check can reuse them.

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "fct/Ref.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace dependency {

/// Fitted objects (and stored warnings) by the fingerprint of what they
/// were made from, so that a repeated fit or check can reuse them. T offers
/// fingerprint(), a shared JSON object, and either clone() or a copy.
///
/// The tracker has its own lock: a load may add parts while a fit looks
/// parts up. It never hands out a stored object, only copies, so that no
/// caller can change what it holds.
template <class T>
class Tracker {
 public:
  Tracker() = default;

  /// A tracker over _base, for one command: look-ups see _base's elements
  /// too, but what is added stays here until merge_into hands it on, so a
  /// command that fails leaves _base as it was.
  explicit Tracker(std::shared_ptr<const Tracker> _base)
      : base_(std::move(_base)) {}

  ~Tracker() = default;

  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  /// Stores the element under the hash of its fingerprint's JSON text; an
  /// entry under that hash is replaced.
  void add(const fct::Ref<const T>& _elem) { add(_elem.ptr()); }

  /// The same for a shared pointer, which must not be null.
  void add(const std::shared_ptr<const T>& _elem) {
    if (!_elem) {
      throw std::invalid_argument("Cannot track a null object.");
    }
    const auto key = make_key(*_elem->fingerprint());
    std::lock_guard<std::mutex> guard(mtx_);
    map_.insert_or_assign(key, _elem);
  }

  /// Adds this tracker's own elements (not its base's) to _target.
  void merge_into(Tracker* _target) const {
    std::map<std::uint64_t, std::shared_ptr<const T>> own;
    {
      std::lock_guard<std::mutex> guard(mtx_);
      own = map_;
    }
    std::lock_guard<std::mutex> guard(_target->mtx_);
    for (const auto& [key, elem] : own) {
      _target->map_.insert_or_assign(key, elem);
    }
  }

  /// Forgets everything.
  void clear() {
    std::lock_guard<std::mutex> guard(mtx_);
    map_.clear();
  }

  /// A copy of the stored element whose fingerprint text equals that of
  /// _fingerprint, or null. A null fingerprint raises the JSON library's
  /// null-pointer error.
  std::shared_ptr<T> retrieve(
      const Poco::SharedPtr<Poco::JSON::Object>& _fingerprint) const {
    const auto text = jsonutils::JSON::stringify(*_fingerprint);
    std::shared_ptr<const T> stored;
    {
      std::lock_guard<std::mutex> guard(mtx_);
      const auto it = map_.find(std::hash<std::string>()(text));
      if (it != map_.end()) {
        stored = it->second;
      }
    }
    if (!stored) {
      return base_ ? base_->retrieve(_fingerprint) : nullptr;
    }
    // Equal hashes of different texts are no match.
    if (jsonutils::JSON::stringify(*stored->fingerprint()) != text) {
      return nullptr;
    }
    return copy_of(*stored);
  }

  /// The number of stored elements.
  std::size_t size() const {
    std::lock_guard<std::mutex> guard(mtx_);
    return map_.size();
  }

 private:
  static std::uint64_t make_key(const Poco::JSON::Object& _fingerprint) {
    return std::hash<std::string>()(jsonutils::JSON::stringify(_fingerprint));
  }

  static std::shared_ptr<T> copy_of(const T& _elem) {
    if constexpr (requires { _elem.clone(); }) {
      return _elem.clone();
    } else {
      return std::make_shared<T>(_elem);
    }
  }

  mutable std::mutex mtx_;
  std::map<std::uint64_t, std::shared_ptr<const T>> map_;

  /// What look-ups fall back on (none for the project's own trackers).
  std::shared_ptr<const Tracker> base_;
};

}  // namespace dependency
}  // namespace engine

#endif  // ENGINE_DEPENDENCY_TRACKER_HPP_
