#ifndef ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_
#define ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_

namespace engine {
namespace preprocessors {

/// Interface of the preprocessors (filled in by the preprocessors' own
/// part of the engine).
class Preprocessor {
 public:
  virtual ~Preprocessor() = default;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_
