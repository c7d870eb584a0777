#ifndef ENGINE_DEPENDENCY_DATAFRAMETRACKER_HPP_
#define ENGINE_DEPENDENCY_DATAFRAMETRACKER_HPP_

#include <map>
#include <memory>
#include <string>

#include "engine/containers/DataFrame.hpp"

namespace engine {
namespace dependency {

/// Keeps the data frames that pipelines build, by fingerprint (filled in
/// with the pipelines).
class DataFrameTracker {
 public:
  explicit DataFrameTracker(
      const std::shared_ptr<std::map<std::string, containers::DataFrame>>&
          _data_frames)
      : data_frames_(_data_frames) {}

  ~DataFrameTracker() = default;

  /// Forgets every tracked data frame.
  void clear() {}

 private:
  std::shared_ptr<std::map<std::string, containers::DataFrame>> data_frames_;
};

}  // namespace dependency
}  // namespace engine

#endif  // ENGINE_DEPENDENCY_DATAFRAMETRACKER_HPP_
