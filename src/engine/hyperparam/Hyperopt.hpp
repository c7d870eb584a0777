#ifndef ENGINE_HYPERPARAM_HYPEROPT_HPP_
#define ENGINE_HYPERPARAM_HYPEROPT_HPP_

// The engine's record of one hyperparameter search.

#include <Poco/JSON/Object.h>

#include <utility>

namespace engine {
namespace hyperparam {

/// The engine's record of a hyperparameter search: the command that
/// registered it (the monitor alone reads its settings) and, after a
/// launch, the monitor's "evaluations_". A plain value.
class Hyperopt {
 public:
  Hyperopt() = default;
  explicit Hyperopt(Poco::JSON::Object _obj) : obj_(std::move(_obj)) {}
  ~Hyperopt() = default;

  const Poco::JSON::Object& obj() const { return obj_; }

  /// {"cmd_": the search}.
  Poco::JSON::Object to_monitor() const {
    Poco::JSON::Object obj;
    obj.set("cmd_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(obj_)));
    return obj;
  }

 private:
  Poco::JSON::Object obj_;
};

}  // namespace hyperparam
}  // namespace engine

#endif  // ENGINE_HYPERPARAM_HYPEROPT_HPP_
