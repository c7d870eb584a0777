// Checking a pipeline's data model before a fit.

#include "engine/pipelines/Check.hpp"

#include <Poco/JSON/Array.h>

#include "engine/pipelines/Fit.hpp"
#include "engine/pipelines/Transform.hpp"
#include "engine/datamodelcheck/DataModelChecker.hpp"

namespace engine {
namespace pipelines {

// Repeats the preparation of a fit without training the feature learners, and returns the warnings
// about the data model. check stages the frames, fits the preprocessors and sets up the learners,
// whose fingerprints make_warning_fingerprint wraps into the key for the warning tracker. The data
// model checker runs only when that key is not stored yet. Columns left out by the predictors are
// found on each call and joined to a copy of the stored warnings.
Poco::JSON::Object::Ptr Check::make_warning_fingerprint(
    const std::vector<Fingerprint>& _fingerprints) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& fp : _fingerprints) {
    arr->add(fp);
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("fl_fingerprints_", arr);
  return obj;
}

fct::Ref<const communication::Warnings> Check::check(
    const Pipeline& _pipeline, const CheckParams& _params) {
  // Taken from the frames as they were passed in, before staging and preprocessing change the
  // copies.
  const auto df_fingerprints = Fit::extract_df_fingerprints(
      _pipeline, _params.population_df_, _params.peripheral_dfs_);

  auto [population, peripheral] =
      Transform::stage_data_frames(_pipeline, _params.population_df_,
                                   _params.peripheral_dfs_, _params.logger_);
  const auto [preprocessors, preprocessor_fingerprints] =
      Fit::fit_transform_preprocessors(
          _pipeline, _params.categories_, _params.logger_,
          _params.preprocessor_tracker_.get(), df_fingerprints, &population,
          &peripheral);

  // The schemas are read only after the preprocessors have run, so that the learners see the
  // columns as those left them.
  auto peripheral_schema = std::make_shared<std::vector<schema::Schema>>();
  for (const auto& df : peripheral) {
    peripheral_schema->push_back(df.to_schema(true));
  }
  const auto [placeholder, names] = _pipeline.make_placeholder();

  const featurelearners::FeatureLearnerParams fl_params{
      .cmd_ = Poco::JSON::Object(),
      .dependencies_ = preprocessor_fingerprints,
      .peripheral_ = names,
      .peripheral_schema_ = peripheral_schema,
      .placeholder_ = placeholder,
      .population_schema_ =
          std::make_shared<const schema::Schema>(population.to_schema(true)),
      .target_num_ = -1};
  const auto learners = Fit::init_feature_learners(
      _pipeline, fl_params, _params.population_df_.num_targets());

  std::vector<Fingerprint> fingerprints;
  for (const auto& fl : learners) {
    fingerprints.push_back(fl->fingerprint());
  }
  // Without learners the list would be empty and all such pipelines would share one key, so the
  // preprocessors' fingerprints take their place.
  if (learners.empty()) {
    fingerprints = preprocessor_fingerprints;
  }
  const auto fingerprint = make_warning_fingerprint(fingerprints);

  // The columns that the predictors leave out depend on the predictors,
  // which the learners' fingerprints do not cover: found on each check.
  std::vector<std::string> left_out;
  Fit::predictor_numericals(_pipeline, population, &left_out);

  std::shared_ptr<const communication::Warnings> warnings;
  if (const auto stored = _params.warning_tracker_->retrieve(fingerprint)) {
    warnings = stored;
  } else {
    auto warner = datamodelcheck::DataModelChecker::check(
        placeholder, names, population, peripheral, learners, _params.logger_);
    // A learner asked for more features than it can make keeps them all: a
    // larger number changes nothing, which a search should know.
    for (const auto& fl : learners) {
      const auto counts = fl->count_candidates(
          featurelearners::FitParams{.logger = nullptr,
                                     .peripheral_dfs = peripheral,
                                     .population_df = population,
                                     .prefix = "",
                                     .temp_dir = std::nullopt});
      // The count may be absent, and then nothing is warned about. With 50 possible features,
      // asking for 200 gives a warning and asking for 50 does not.
      if (counts && counts->second > counts->first) {
        datamodelcheck::DataModelChecker::warn_few_candidates(
            fl->type(), counts->first, counts->second, &warner);
      }
    }
    const auto made = warner.to_warnings_obj(fingerprint);
    _params.warning_tracker_->add(made.ptr());
    warnings = made.ptr();
  }
  if (left_out.empty()) {
    return fct::Ref<const communication::Warnings>::make(*warnings);
  }
  // Appending to the stored list itself would hand these columns to pipelines with the same
  // learners but other predictors, and would add them again on each check. The fingerprint stays
  // that of the stored warnings.
  auto all = std::make_shared<std::vector<std::string>>(*warnings->warnings());
  all->insert(all->end(), left_out.begin(), left_out.end());
  return fct::Ref<const communication::Warnings>::make(warnings->fingerprint(),
                                                       all);
}

}  // namespace pipelines
}  // namespace engine
