#ifndef ENGINE_PIPELINES_CHECK_HPP_
#define ENGINE_PIPELINES_CHECK_HPP_

// Checking a pipeline's data model before a fit.

#include <Poco/JSON/Object.h>

#include <memory>
#include <vector>

#include "engine/communication/Warnings.hpp"
#include "engine/dependency/Tracker.hpp"
#include "engine/pipelines/Params.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace pipelines {

using WarningTracker = dependency::Tracker<communication::Warnings>;

/// What checking a data model needs.
struct CheckParams {
  fct::Ref<containers::Encoding> categories_;
  std::shared_ptr<const logging::AbstractLogger> logger_;
  std::vector<containers::DataFrame> peripheral_dfs_;
  containers::DataFrame population_df_;
  fct::Ref<PreprocessorTracker> preprocessor_tracker_;
  fct::Ref<WarningTracker> warning_tracker_;
};

/// Looks at a pipeline's data model with the frames it is to be fitted on,
/// before any feature is learnt; the warnings are kept under the
/// fingerprints of the learners, so that an unchanged check does not run
/// the checker again.
class Check {
 public:
  /// The warnings (from the cache when nothing changed).
  static fct::Ref<const communication::Warnings> check(
      const Pipeline& _pipeline, const CheckParams& _params);

  /// {"fl_fingerprints_": [...]}.
  static Poco::JSON::Object::Ptr make_warning_fingerprint(
      const std::vector<Fingerprint>& _fingerprints);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_CHECK_HPP_
