#ifndef ENGINE_HYPERPARAM_HYPEROPT_HPP_
#define ENGINE_HYPERPARAM_HYPEROPT_HPP_

namespace engine {
namespace hyperparam {

/// The engine's record of a hyperparameter search. This build runs no
/// searches, so the engine's map of them stays empty.
class Hyperopt {
 public:
  Hyperopt() = default;
  ~Hyperopt() = default;
};

}  // namespace hyperparam
}  // namespace engine

#endif  // ENGINE_HYPERPARAM_HYPEROPT_HPP_
