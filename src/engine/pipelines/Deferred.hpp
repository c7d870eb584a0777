#ifndef ENGINE_PIPELINES_DEFERRED_HPP_
#define ENGINE_PIPELINES_DEFERRED_HPP_

// A value read from a definition, or the error that reading it gave, kept
// until the phase that first uses the value.

#include <exception>
#include <memory>

namespace engine {
namespace pipelines {

/// A value read from a definition when it arrives, or the error reading it
/// gave: the error is thrown where the value is first used, so a command
/// fails at the same point and with the same message as it would reading
/// the JSON there.
template <class T>
class Deferred {
 public:
  template <class F>
  static Deferred of(F&& _f) {
    Deferred result;
    try {
      result.value_ = std::make_shared<const T>(_f());
    } catch (...) {
      result.error_ = std::current_exception();
    }
    return result;
  }

  const T& get() const {
    if (error_) {
      std::rethrow_exception(error_);
    }
    return *value_;
  }

 private:
  std::exception_ptr error_;
  std::shared_ptr<const T> value_;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_DEFERRED_HPP_
