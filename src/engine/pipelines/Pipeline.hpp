#ifndef ENGINE_PIPELINES_PIPELINE_HPP_
#define ENGINE_PIPELINES_PIPELINE_HPP_

namespace engine {
namespace pipelines {

/// A pipeline defined by JSON. Pipelines come with a later part of the
/// engine; until then the engine's map of pipelines stays empty.
class Pipeline {
 public:
  Pipeline() = default;
  ~Pipeline() = default;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_PIPELINE_HPP_
