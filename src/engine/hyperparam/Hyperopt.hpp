#ifndef ENGINE_HYPERPARAM_HYPEROPT_HPP_
#define ENGINE_HYPERPARAM_HYPEROPT_HPP_

// The engine's record of one hyperparameter search.

#include <Poco/JSON/Object.h>

#include <utility>

namespace engine {
namespace hyperparam {

/// The engine's record of a hyperparameter search: the command that
/// registered it (the monitor alone reads its settings) and, after a
/// launch, the monitor's "evaluations_", with "cancelled_": true when the
/// launch was cancelled. A plain value.
class Hyperopt {
 public:
  /// The record's key of a cancelled search.
  static constexpr const char* CANCELLED_KEY = "cancelled_";

  Hyperopt() = default;
  explicit Hyperopt(Poco::JSON::Object _obj) : obj_(std::move(_obj)) {}
  ~Hyperopt() = default;

  const Poco::JSON::Object& obj() const { return obj_; }

  /// Whether its last launch was cancelled.
  bool cancelled() const {
    if (!obj_.has(CANCELLED_KEY)) return false;
    const auto value = obj_.get(CANCELLED_KEY);
    return value.isBoolean() && value.convert<bool>();
  }

  /// {"cmd_": the search}, and "cancelled_": true for a cancelled one.
  Poco::JSON::Object to_monitor() const {
    Poco::JSON::Object obj;
    obj.set("cmd_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(obj_)));
    if (cancelled()) obj.set(CANCELLED_KEY, true);
    return obj;
  }

 private:
  Poco::JSON::Object obj_;
};

}  // namespace hyperparam
}  // namespace engine

#endif  // ENGINE_HYPERPARAM_HYPEROPT_HPP_
