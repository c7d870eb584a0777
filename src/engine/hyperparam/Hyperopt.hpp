#ifndef ENGINE_HYPERPARAM_HYPEROPT_HPP_
#define ENGINE_HYPERPARAM_HYPEROPT_HPP_

namespace engine {
namespace hyperparam {

/// The engine's record of a hyperparameter search. Searches come with a
/// later part of the engine; until then the engine's map of them stays
/// empty.
class Hyperopt {
 public:
  Hyperopt() = default;
  ~Hyperopt() = default;
};

}  // namespace hyperparam
}  // namespace engine

#endif  // ENGINE_HYPERPARAM_HYPEROPT_HPP_
