#ifndef ENGINE_PIPELINES_PIPELINE_HPP_
#define ENGINE_PIPELINES_PIPELINE_HPP_

namespace engine {
namespace pipelines {

/// A pipeline defined by JSON. This build fits no pipelines, so the engine's
/// map of them stays empty.
class Pipeline {
 public:
  Pipeline() = default;
  ~Pipeline() = default;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_PIPELINE_HPP_
