#ifndef ENGINE_PIPELINES_PIPELINE_HPP_
#define ENGINE_PIPELINES_PIPELINE_HPP_

// A pipeline as a client defined it: its JSON kept whole and read lazily, its
// creation time, whether it may be used over HTTP, its fitted state (null until
// fitted) and its scores.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipelines/Definition.hpp"
#include "fct/Ref.hpp"
#include "helpers/Placeholder.hpp"
#include "metrics/Scores.hpp"

namespace engine {
namespace pipelines {

struct FittedPipeline;

/// A pipeline as a client defined it: its definition (read once, see
/// Definition), its creation time, whether it may be used over HTTP, its fitted
/// state (null until fitted) and its scores. A plain value: the fitted state
/// and the scores are shared and never changed once made, so copies are cheap
/// and safe to share between request threads.
class Pipeline {
 public:
  /// Reads the definition; fails only on "include_categorical_" (the only
  /// key checked up front), the other keys fail where they are used.
  explicit Pipeline(const Poco::JSON::Object& _obj);

  /// A pipeline of a definition already read.
  explicit Pipeline(const std::shared_ptr<const Definition>& _definition);

  /// Checks what a definition can be checked for before any data is seen:
  /// a data model with a population, and the type and keys of every
  /// learner, selector, predictor and preprocessor (failing with the message
  /// the fit would give). Returns the warnings on keys nothing reads.
  static std::vector<std::string> check_definition(
      const Poco::JSON::Object& _obj);

  Pipeline(const Pipeline&) = default;
  Pipeline& operator=(const Pipeline&) = default;
  ~Pipeline() = default;

  bool allow_http() const { return allow_http_; }
  const std::string& creation_time() const { return creation_time_; }
  const std::shared_ptr<const FittedPipeline>& fitted() const {
    return fitted_;
  }
  bool include_categorical() const { return include_categorical_; }
  const Definition& definition() const { return *definition_; }
  const Poco::JSON::Object& obj() const { return definition_->obj(); }
  const fct::Ref<const metrics::Scores>& scores() const { return scores_; }

  /// Copies with one or two fields replaced.
  Pipeline with_allow_http(bool _allow_http) const;
  Pipeline with_creation_time(const std::string& _creation_time) const;
  Pipeline with_fitted(const std::shared_ptr<const FittedPipeline>& _fitted,
                       const fct::Ref<const metrics::Scores>& _scores) const;
  Pipeline with_scores(const fct::Ref<const metrics::Scores>& _scores) const;

  /// The placeholder of the data model and the names of the peripheral
  /// tables it refers to.
  const PlaceholderAndNames& make_placeholder() const {
    return definition_->placeholder();
  }

  /// The names under which the peripheral data frames are passed.
  const std::shared_ptr<const std::vector<std::string>>& parse_peripheral()
      const {
    return definition_->peripheral();
  }

  /// The population table's name in the data model.
  const std::shared_ptr<const std::string>& parse_population() const {
    return definition_->population();
  }

  /// The summary posted to the monitor.
  Poco::JSON::Object to_monitor(const std::string& _name) const;

 private:
  bool allow_http_ = false;
  std::string creation_time_;
  std::shared_ptr<const Definition> definition_;
  std::shared_ptr<const FittedPipeline> fitted_;
  bool include_categorical_ = false;
  fct::Ref<const metrics::Scores> scores_;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_PIPELINE_HPP_
