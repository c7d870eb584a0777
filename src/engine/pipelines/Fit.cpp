// Fits a pipeline: staging, preprocessors, feature learners, feature selectors,
// predictors, then importances and in-sample scores.

#include "engine/pipelines/Fit.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/datamodelcheck/DataModelChecker.hpp"
#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/pipelines/Transform.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/SubroleParser.hpp"
#include "predictors/PredictorParser.hpp"
#include "memmap/Pool.hpp"

namespace engine {
namespace pipelines {

namespace {

/// Where the learners keep what they make: in pools beside the data
/// frame's pool when the engine does not run in memory, else in memory.
std::optional<std::string> pool_folder(const containers::DataFrame& _df) {
  if (_df.pool()) {
    return _df.pool()->directory();
  }
  return std::nullopt;
}

using Learners = Fit::Learners;
using PredictorSets =
    std::vector<std::vector<std::shared_ptr<const predictors::Predictor>>>;

/// What fitting one stage of predictors needs.
struct StageParams {
  // Shared by both stages: fit_predictors hands it to Transform::make_features and then overwrites
  // it with what comes back, so the predictor stage starts from what the feature selector stage
  // left. It stays as it was when every predictor of a stage came from the tracker.
  FloatFeatures* autofeatures_;
  std::vector<Fingerprint> dependencies_;
  // The reference members point at objects of the caller, which must outlive the struct; Fit::fit
  // builds it as a temporary for the length of one call to fit_predictors.
  const Learners& feature_learners_;
  const FitParams& fit_params_;
  std::shared_ptr<const predictors::PredictorImpl> impl_;
  /// The fitted preprocessors, through which the validation frame goes.
  const std::vector<std::shared_ptr<const preprocessors::Preprocessor>>&
      preprocessors_;
  const std::vector<containers::DataFrame>& peripheral_dfs_;
  const Pipeline& pipeline_;
  const containers::DataFrame& population_df_;
  std::string purpose_;
};

// A stage without predictors passes on the fingerprints it depended on, so the next stage still
// depends on the learners or preprocessors before it. Looking at the first set is enough because
// init_predictors gives each target the same number of predictors. Otherwise the result runs
// target by target: two targets with three predictors each give six fingerprints.
std::vector<Fingerprint> fingerprints_of(
    const PredictorSets& _sets, const std::vector<Fingerprint>& _deps) {
  if (_sets.empty() || _sets.front().empty()) {
    return _deps;
  }
  std::vector<Fingerprint> result;
  for (const auto& set : _sets) {
    for (const auto& p : set) {
      result.push_back(p->fingerprint());
    }
  }
  return result;
}

/// Whether a plain column may be an input of the predictors.
template <class Column>
bool usable(const Column& _col) {
  if (_col.unit().find("comparison only") != std::string::npos) {
    return false;
  }
  return !schema::SubroleParser::contains_any(
      _col.subroles(),
      {schema::Subrole::exclude_predictors, schema::Subrole::email_only,
       schema::Subrole::substring_only});
}

/// Whether the pipeline has feature selectors or predictors.
bool has_predictors(const Pipeline& _pipeline) {
  const auto& def = _pipeline.definition();
  return def.feature_selectors().any() || def.predictors().any();
}

// Describes the inputs that the predictor stages choose from: the number of features of each
// learner, the usable categorical columns if the pipeline includes them, and the numerical columns
// that predictor_numericals let through. The encodings are fitted on the training population and
// later applied to validation data as well.
std::shared_ptr<const predictors::PredictorImpl> make_feature_selector_impl(
    const Pipeline& _pipeline, const Learners& _learners,
    const containers::DataFrame& _population,
    const std::vector<std::string>& _numerical) {
  std::vector<std::size_t> counts;
  for (const auto& fl : _learners) {
    counts.push_back(fl->num_features());
  }
  std::vector<std::string> categorical;
  if (_pipeline.include_categorical()) {
    for (const auto& col : _population.categoricals()) {
      if (usable(col)) {
        categorical.push_back(col.name());
      }
    }
  }
  auto impl = std::make_shared<predictors::PredictorImpl>(counts, categorical,
                                                          _numerical);
  impl->fit_encodings(
      Transform::get_categorical_features(_pipeline, _population, *impl));
  return impl;
}

/// The features of the validation frame, for the predictor stage only.
std::pair<std::optional<FloatFeatures>, std::optional<IntFeatures>>
make_features_validation(const StageParams& _params) {
  const auto& fp = _params.fit_params_;
  // Feature selectors are fitted without validation data. The empty pair makes fit_predictors pass
  // empty validation arguments to each fit.
  if (!fp.validation_df_ || _params.purpose_ != "predictors_") {
    return {std::nullopt, std::nullopt};
  }
  // The frames as given go in here, not the staged ones, since the validation frame has yet to
  // pass through the fitted preprocessors together with the peripheral frames.
  const TransformParams params{.categories_ = fp.categories_,
                               .data_frame_tracker_ = fp.data_frame_tracker_,
                               .logger_ = fp.logger_,
                               .peripheral_dfs_ = fp.peripheral_dfs_,
                               .population_df_ = *fp.validation_df_};
  // A partly filled FittedPipeline: the predictors do not exist yet at this point, so just the
  // learners and preprocessors are set for the transformation.
  FittedPipeline fitted;
  fitted.feature_learners_ = _params.feature_learners_;
  fitted.preprocessors_ = _params.preprocessors_;
  auto [numerical, categorical, population] =
      Transform::transform_features_only(params, _params.pipeline_, fitted,
                                         _params.impl_, _params.dependencies_);
  return {numerical, _params.impl_->transform_encodings(categorical)};
}

// Fits one stage, or takes it from the tracker. Unfitted predictors are built first for the sake
// of their fingerprints, by which the tracker is searched; if all are found, no features are made
// at all. Otherwise the features are made once for the whole stage, and the predictors not found
// are fitted target by target. The returned fingerprints become dependencies of what follows.
std::pair<Predictors, std::vector<Fingerprint>> fit_predictors(
    const StageParams& _params) {
  const auto& fp = _params.fit_params_;
  const auto unfitted = Fit::init_predictors(
      _params.pipeline_, _params.purpose_, _params.impl_, _params.dependencies_,
      _params.population_df_.num_targets());

  PredictorSets found(unfitted.size());
  // Stays true for a stage with no predictors, which therefore returns below with empty sets and
  // its dependencies as fingerprints.
  bool all_found = true;
  for (std::size_t t = 0; t < unfitted.size(); ++t) {
    for (const auto& p : unfitted[t]) {
      // Null entries are kept, so found[t][j] and unfitted[t][j] speak of the same predictor.
      found[t].push_back(fp.pred_tracker_->retrieve(p->fingerprint()));
      all_found = all_found && found[t].back();
    }
  }

  if (all_found) {
    return {Predictors{_params.impl_, found},
            fingerprints_of(found, _params.dependencies_)};
  }

  const MakeFeaturesParams params{.data_frame_tracker_ = fp.data_frame_tracker_,
                                  .dependencies_ = _params.dependencies_,
                                  .logger_ = fp.logger_,
                                  .raw_peripheral_dfs_ = {},
                                  .raw_population_df_ = std::nullopt,
                                  .peripheral_dfs_ = _params.peripheral_dfs_,
                                  .population_df_ = _params.population_df_,
                                  .predictor_impl_ = _params.impl_,
                                  .autofeatures_ = _params.autofeatures_};
  auto [numerical, categorical, autofeatures] = Transform::make_features(
      params, _params.pipeline_, _params.feature_learners_);
  *_params.autofeatures_ = autofeatures;
  const auto encoded = _params.impl_->transform_encodings(categorical);

  const auto [valid_numerical, valid_categorical] =
      make_features_validation(_params);

  const auto word = Fit::beautify_purpose(_params.purpose_);
  PredictorSets fitted(unfitted.size());
  for (std::size_t t = 0; t < unfitted.size(); ++t) {
    const helpers::Feature<double, true> target(
        fp.population_df_.targets().at(t).data_ptr());
    // Stays empty without validation features, so p->fit gets either all three validation
    // arguments or none.
    std::optional<helpers::Feature<double, true>> valid_target;
    if (valid_numerical) {
      const auto& col = fp.validation_df_->targets().at(t);
      valid_target =
          helpers::Feature<double, true>(std::make_shared<std::vector<double>>(
              col.data(), col.data() + col.nrows()));
    }
    for (std::size_t j = 0; j < unfitted[t].size(); ++j) {
      // Reached when just part of the stage was found: with two predictors of which one is known,
      // that one is reused and the other is fitted.
      if (found[t][j]) {
        log(fp.logger_, "Retrieving predictor...");
        log(fp.logger_, "Progress: 100%.");
        fitted[t].push_back(found[t][j]);
        continue;
      }
      const auto& p = unfitted[t][j];
      log(fp.logger_, p->type() + ": Training as " + word + "...");
      p->fit(fp.logger_, encoded, numerical, target, valid_categorical,
             valid_numerical, valid_target);
      // Added after the fit, so a predictor whose fit throws does not enter the tracker.
      fp.pred_tracker_->add(std::shared_ptr<const predictors::Predictor>(p));
      fitted[t].push_back(p);
    }
  }
  return {Predictors{_params.impl_, fitted},
          fingerprints_of(fitted, _params.dependencies_)};
}

// Narrows the inputs of the predictor stage to those that the feature selectors rank highest. It
// works on a copy, so the selectors' own impl keeps the full set of inputs they were fitted on.
std::shared_ptr<const predictors::PredictorImpl> make_predictor_impl(
    const Pipeline& _pipeline, const Predictors& _feature_selectors,
    const containers::DataFrame& _population) {
  auto impl =
      std::make_shared<predictors::PredictorImpl>(*_feature_selectors.impl_);
  // Without feature selectors there are no importances to rank by. The share is read after this
  // test, so a missing "share_selected_features_" fails just for pipelines that have selectors.
  if (_feature_selectors.num_predictors_per_set() == 0) {
    return impl;
  }
  const auto share = _pipeline.definition().share_selected_features();
  const auto index = Fit::calculate_importance_index(_feature_selectors);
  const auto n = Fit::num_selected(index.size(), share);
  if (n == index.size()) {
    return impl;
  }
  // index lists positions by falling importance, so its first n are the ones to keep. The
  // encodings are fitted again afterwards, on the categorical columns fetched with the narrowed
  // impl.
  impl->select_features(n, index);
  impl->fit_encodings(
      Transform::get_categorical_features(_pipeline, _population, *impl));
  return impl;
}

// Works in two steps: importances and feature names, which need no rows, then, if _params is
// given, metrics from predictions on the training data. It starts from a copy of the pipeline's
// scores, so the pipeline itself is not changed.
fct::Ref<const metrics::Scores> make_scores(
    const std::optional<MakeFeaturesParams>& _params, const Pipeline& _pipeline,
    const FittedPipeline& _fitted, const std::string& _population_name) {
  auto scores = fct::Ref<metrics::Scores>::make(*_pipeline.scores());
  scores->from_json_obj(Score::column_importances_as_obj(_pipeline, _fitted));
  scores->from_json_obj(Score::feature_importances_as_obj(_fitted));
  scores->from_json_obj(Score::feature_names_as_obj(_fitted));
  if (!_params) {
    return scores;
  }

  // In-sample scores on the training data.
  const auto copy = _pipeline.with_scores(scores);
  auto [numerical, categorical, autofeatures] =
      Transform::make_features(*_params, copy, _fitted.feature_learners_);
  const auto encoded =
      _fitted.predictors_.impl_->transform_encodings(categorical);
  const auto predictions =
      Transform::generate_predictions(_fitted, encoded, numerical);
  return Score::score(copy, _fitted, _params->population_df_, _population_name,
                      predictions)
      .first;
}

}  // namespace

// The data model comes first, then the population and the peripheral frames in their given order.
// These start the chain of dependencies: preprocessors get them, learners get the preprocessors'
// fingerprints, and each predictor stage gets those of the stage before.
std::vector<Fingerprint> Fit::extract_df_fingerprints(
    const Pipeline& _pipeline, const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) {
  std::vector<Fingerprint> result = {_pipeline.definition().data_model(),
                                     _population.fingerprint()};
  for (const auto& df : _peripheral) {
    result.push_back(df.fingerprint());
  }
  return result;
}

// Parses the list, moves preprocessors of type "Mapping" to the end and then clones each with its
// place in the chain as dependencies. For parsed A, B and C, the clone of C depends on the data
// frames, A and B, so a different A also changes what C depends on. The fingerprints pushed are
// those of the parsed objects, not of the clones.
std::vector<std::shared_ptr<preprocessors::Preprocessor>>
Fit::init_preprocessors(const Pipeline& _pipeline,
                        const std::vector<Fingerprint>& _df_fingerprints) {
  std::vector<std::shared_ptr<preprocessors::Preprocessor>> parsed;
  const auto& list = _pipeline.definition().preprocessors();
  // A missing key means no preprocessors, but a key with null goes on to get_objects(), which
  // throws.
  if (!list.has_) {
    return parsed;
  }
  for (const auto& obj : list.get_objects()) {
    parsed.push_back(
        preprocessors::PreprocessorParser::parse(*obj, _df_fingerprints).ptr());
  }
  // The mapping runs after every other preprocessor.
  std::stable_partition(parsed.begin(), parsed.end(),
                        [](const auto& _p) { return _p->type() != "Mapping"; });
  auto dependencies = _df_fingerprints;
  std::vector<std::shared_ptr<preprocessors::Preprocessor>> result;
  for (const auto& p : parsed) {
    result.push_back(p->clone(dependencies));
    dependencies.push_back(p->fingerprint());
  }
  return result;
}

// Runs the preprocessors one after another, each on the frames that the one before it left.
// *_population and *_peripheral are overwritten after every step, so they hold the fully
// preprocessed frames on return. The second result is what the learners depend on; without
// preprocessors it is the data frames' own fingerprints.
std::pair<std::vector<std::shared_ptr<const preprocessors::Preprocessor>>,
          std::vector<Fingerprint>>
Fit::fit_transform_preprocessors(
    const Pipeline& _pipeline,
    const fct::Ref<containers::Encoding>& _categories,
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    PreprocessorTracker* _tracker,
    const std::vector<Fingerprint>& _df_fingerprints,
    containers::DataFrame* _population,
    std::vector<containers::DataFrame>* _peripheral) {
  const auto unfitted = init_preprocessors(_pipeline, _df_fingerprints);
  if (unfitted.empty()) {
    return {{}, _df_fingerprints};
  }
  const auto [placeholder, names] = _pipeline.make_placeholder();
  log(_logger, "Preprocessing...");
  std::vector<std::shared_ptr<const preprocessors::Preprocessor>> fitted;
  std::vector<Fingerprint> fingerprints;
  const auto n = unfitted.size();
  for (std::size_t k = 0; k < n; ++k) {
    log(_logger, "Progress: " + std::to_string(100 * k / n) + "%.");
    // Built anew in each round because it takes the frames as the last step left them. The logging
    // range gives each preprocessor its share of the progress: with three of them, the second logs
    // from 33 to 66.
    const preprocessors::FitParams params{.categories = _categories,
                                          .logger = _logger,
                                          .logging_begin = 100 * k / n,
                                          .logging_end = 100 * (k + 1) / n,
                                          .peripheral_dfs = *_peripheral,
                                          .peripheral_names = *names,
                                          .placeholder = *placeholder,
                                          .population_df = *_population};
    // A preprocessor found in the tracker needs no fit but still has to transform the frames,
    // since the next steps work on its output.
    auto found = _tracker->retrieve(unfitted[k]->fingerprint());
    preprocessors::Frames frames;
    if (found) {
      frames =
          found->transform(preprocessors::TransformParams::from_fit(params));
      fitted.push_back(found);
    } else {
      frames = unfitted[k]->fit_transform(params);
      _tracker->add(
          std::shared_ptr<const preprocessors::Preprocessor>(unfitted[k]));
      fitted.push_back(unfitted[k]);
    }
    *_population = frames.first;
    *_peripheral = frames.second;
    fingerprints.push_back(fitted.back()->fingerprint());
  }
  log(_logger, "Progress: 100%.");
  return {fitted, fingerprints};
}

// Turns each entry of the list into one learner, or into one per target if it cannot handle
// several. With two targets, an entry that supports multiple targets and one that does not give
// three learners in all.
std::vector<std::shared_ptr<featurelearners::AbstractFeatureLearner>>
Fit::init_feature_learners(const Pipeline& _pipeline,
                           const featurelearners::FeatureLearnerParams& _params,
                           const std::size_t _num_targets) {
  if (_num_targets == 0) {
    throw std::runtime_error("You must provide at least one target.");
  }
  const auto& list = _pipeline.definition().feature_learners();
  // Called for its exception: unlike the preprocessors, the array of feature learners is required,
  // though it may be empty.
  list.get_array();
  for (std::size_t i = 0; i < list.objects_.size(); ++i) {
    if (!list.objects_[i]) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in array is not a proper JSON object.");
    }
  }
  const auto make = [&_params](const Poco::JSON::Object& _cmd,
                               const std::int32_t _target_num) {
    return featurelearners::FeatureLearnerParser::parse(
        featurelearners::FeatureLearnerParams{
            .cmd_ = _cmd,
            .dependencies_ = _params.dependencies_,
            .peripheral_ = _params.peripheral_,
            .peripheral_schema_ = _params.peripheral_schema_,
            .placeholder_ = _params.placeholder_,
            .population_schema_ = _params.population_schema_,
            .target_num_ = _target_num,
            .origin_ = _params.origin_});
  };
  std::vector<std::shared_ptr<featurelearners::AbstractFeatureLearner>> result;
  for (const auto& obj : list.objects_) {
    // Parsed with target number -1 to ask what it supports; if it is limited to one target, this
    // object is dropped and the entry is parsed anew for each target.
    std::shared_ptr<featurelearners::AbstractFeatureLearner> learner =
        make(*obj, -1);
    if (learner->supports_multiple_targets()) {
      result.push_back(learner);
      continue;
    }
    for (std::size_t t = 0; t < _num_targets; ++t) {
      result.push_back(make(*obj, static_cast<std::int32_t>(t)));
    }
  }
  return result;
}

std::vector<std::vector<std::shared_ptr<predictors::Predictor>>>
Fit::init_predictors(
    const Pipeline& _pipeline, const std::string& _purpose,
    const std::shared_ptr<const predictors::PredictorImpl>& _impl,
    const std::vector<Fingerprint>& _dependencies,
    const std::size_t _num_targets, const records::Origin _origin) {
  const auto& list = _pipeline.definition().predictor_list(_purpose);
  list.get_array();
  std::vector<std::vector<std::shared_ptr<predictors::Predictor>>> result;
  for (std::size_t t = 0; t < _num_targets; ++t) {
    // The target number joins the dependencies, so that the same predictor for target 0 and target
    // 1 can be told apart and one is not taken from the tracker for the other.
    auto deps = _dependencies;
    Poco::JSON::Object::Ptr target(new Poco::JSON::Object());
    target->set("target_num_", static_cast<unsigned int>(t));
    deps.push_back(target);
    std::vector<std::shared_ptr<predictors::Predictor>> set;
    for (std::size_t i = 0; i < list.objects_.size(); ++i) {
      const auto& obj = list.objects_[i];
      if (!obj) {
        throw std::runtime_error("Element " + std::to_string(i) + " in " +
                                 _purpose + " is not a proper JSON object.");
      }
      set.push_back(
          predictors::PredictorParser::parse(*obj, _impl, deps, _origin).ptr());
    }
    result.push_back(std::move(set));
  }
  return result;
}

// Adds up each feature's importance over the targets and returns the positions sorted by that sum.
// Importances of {0.25, 0.5, 0.25} and {0.5, 0, 0.5} give sums of 0.75, 0.5 and 0.75, hence the
// index {0, 2, 1}, where the tie between 0 and 2 keeps its order.
std::vector<std::size_t> Fit::calculate_importance_index(
    const Predictors& _feature_selectors) {
  const auto imps = Score::feature_importances(_feature_selectors);
  std::vector<double> sums = imps.empty() ? std::vector<double>() : imps[0];
  for (std::size_t t = 1; t < imps.size(); ++t) {
    for (std::size_t p = 0; p < sums.size(); ++p) {
      // at() throws if a later target has fewer importances than the first.
      sums[p] += imps[t].at(p);
    }
  }
  std::vector<std::size_t> index(sums.size());
  std::iota(index.begin(), index.end(), 0);
  // Larger first; ties keep position order; NaN last.
  std::stable_sort(index.begin(), index.end(),
                   [&sums](const std::size_t _a, const std::size_t _b) {
                     // A NaN on the left never sorts before anything, which keeps the ordering
                     // strict; a plain > on sums with NaN would break what std::stable_sort
                     // requires.
                     if (std::isnan(sums[_a])) {
                       return false;
                     }
                     return std::isnan(sums[_b]) || sums[_a] > sums[_b];
                   });
  return index;
}

// Rounds down but keeps at least one feature if there are any: a share of 0.25 of 10 features
// gives 2, and 0.2 of 3 gives 0, raised to 1. With no features the result is 0.
std::size_t Fit::num_selected(const std::size_t _num_features,
                              const double _share) {
  // Written as a negation so that a NaN share also lands here. A share outside (0, 1] keeps all
  // the features, so 0 means no selection rather than nothing kept.
  if (!(_share > 0.0) || _share > 1.0) {
    return _num_features;
  }
  const auto n = static_cast<std::size_t>(
      std::floor(static_cast<double>(_num_features) * _share));
  return std::max<std::size_t>(n, std::min<std::size_t>(1, _num_features));
}

// Turns the key into a singular for the log: "feature_selectors_" becomes "feature selectors "
// and, once the trailing blank and s are cut, "feature selector".
std::string Fit::beautify_purpose(const std::string& _purpose) {
  auto word = schema::StringReplacer::replace_all(_purpose, "_", " ");
  while (!word.empty() && (word.back() == 's' || word.back() == ' ')) {
    word.pop_back();
  }
  return word;
}

// Picks the numerical columns that predictors can take: usable() must allow them and no row may be
// NaN or infinite. A column left out for its values adds a warning if the pipeline has selectors
// or predictors and _warnings is not null; one ruled out by usable() is skipped silently.
std::vector<std::string> Fit::predictor_numericals(
    const Pipeline& _pipeline, const containers::DataFrame& _population,
    std::vector<std::string>* _warnings) {
  const bool warn = has_predictors(_pipeline);
  std::vector<std::string> numerical;
  for (const auto& col : _population.numericals()) {
    if (!usable(col)) {
      continue;
    }
    bool has_nan = false;
    bool has_inf = false;
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      has_nan = has_nan || std::isnan(col[i]);
      has_inf = has_inf || std::isinf(col[i]);
    }
    if (!has_nan && !has_inf) {
      numerical.push_back(col.name());
      continue;
    }
    if (!warn || !_warnings) {
      continue;
    }
    // A column with both kinds is reported for its infinite values, as the advice given for those
    // covers the NULL values too.
    const std::string what = has_inf ? "infinite values" : "NULL values";
    const std::string how =
        has_inf ? "replace its infinite values by NULL and fill them with "
                  "the preprocessor Imputation"
                : "fill its NULL values with the preprocessor Imputation";
    _warnings->push_back(
        "Column '" + col.name() + "' of the population table holds " + what +
        ", so the feature selectors and predictors leave it out. To use it, " +
        how +
        "; to leave it out without this warning, give it the subrole "
        "\"exclude predictors\".");
  }
  return numerical;
}

namespace {

/// The schemas of the frames as given and as staged and preprocessed.
struct Schemas {
  std::shared_ptr<const schema::Schema> population_;
  std::shared_ptr<std::vector<schema::Schema>> peripheral_;
  std::shared_ptr<const schema::Schema> modified_population_;
  std::shared_ptr<std::vector<schema::Schema>> modified_peripheral_;
};

// Must run after the preprocessors, since the modified schemas are taken from _population and
// _peripheral as they then stand. The given frames are read with to_schema(false), the staged ones
// with to_schema(true).
Schemas make_schemas(const containers::DataFrame& _population_df,
                     const std::vector<containers::DataFrame>& _peripheral_dfs,
                     const containers::DataFrame& _population,
                     const std::vector<containers::DataFrame>& _peripheral) {
  Schemas s;
  s.population_ =
      std::make_shared<const schema::Schema>(_population_df.to_schema(false));
  s.peripheral_ = std::make_shared<std::vector<schema::Schema>>();
  for (const auto& df : _peripheral_dfs) {
    s.peripheral_->push_back(df.to_schema(false));
  }
  s.modified_population_ =
      std::make_shared<const schema::Schema>(_population.to_schema(true));
  s.modified_peripheral_ = std::make_shared<std::vector<schema::Schema>>();
  for (const auto& df : _peripheral) {
    s.modified_peripheral_->push_back(df.to_schema(true));
  }
  return s;
}

/// The fitted feature learners, their fingerprints and the features of
/// the training rows that the predictors' stages select from.
struct FittedLearners {
  Learners learners_;
  std::vector<Fingerprint> fingerprints_;
  // Empty unless all the learners handed back their features; a partial set is not passed on.
  FloatFeatures autofeatures_;
};

/// Fits each learner, or takes a similar one that the tracker holds.
FittedLearners fit_feature_learners(
    const std::vector<std::shared_ptr<featurelearners::AbstractFeatureLearner>>&
        _unfitted,
    const FitParams& _params, const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const std::vector<Fingerprint>& _preprocessor_fingerprints) {
  const auto& unfitted = _unfitted;
  const auto& population = _population;
  const auto& peripheral = _peripheral;
  Learners learners;
  std::vector<Fingerprint> fl_fingerprints;
  // The features of the training rows that the learners' fits handed back,
  // all learners' in a row; used only when every learner handed back its.
  FloatFeatures handed_back;
  // One learner without features, be it taken from the tracker or fitted without handing any back,
  // rules out the whole set, because the features are lined up learner by learner and a gap would
  // shift those after it.
  bool all_handed_back = true;
  for (std::size_t i = 0; i < unfitted.size(); ++i) {
    const auto& learner = unfitted[i];
    if (auto found = _params.fe_tracker_->retrieve(learner->fingerprint())) {
      log(_params.logger_,
          "Retrieving features (because a similar feature learner has "
          "already been fitted)...");
      log(_params.logger_, "Progress: 100%.");
      all_handed_back = false;
      learners.push_back(found);
    } else {
      // The prefix is the learner's position in the unfitted list counted from 1, so the first
      // gets "1_". An entry split over two targets takes two positions.
      const auto kept = learner->fit_transform(
          featurelearners::FitParams{.logger = _params.logger_,
                                     .peripheral_dfs = peripheral,
                                     .population_df = population,
                                     .prefix = std::to_string(i + 1) + "_",
                                     .temp_dir = pool_folder(population)});
      if (kept) {
        handed_back.insert(handed_back.end(), kept->begin(), kept->end());
      } else {
        all_handed_back = false;
      }
      _params.fe_tracker_->add(
          std::shared_ptr<const featurelearners::AbstractFeatureLearner>(
              learner));
      learners.push_back(learner);
    }
    fl_fingerprints.push_back(learners.back()->fingerprint());
  }
  // Without learners the feature selector stage depends directly on the preprocessors.
  if (learners.empty()) {
    fl_fingerprints = _preprocessor_fingerprints;
  }

  // The predictors' stages select from these instead of transforming the
  // training rows again.
  FloatFeatures autofeatures;
  if (all_handed_back) {
    autofeatures = handed_back;
  }
  return FittedLearners{.learners_ = std::move(learners),
                        .fingerprints_ = std::move(fl_fingerprints),
                        .autofeatures_ = std::move(autofeatures)};
}

}  // namespace

// Runs the stages in order, each taking the fingerprints of the one before as dependencies. The
// frames in _params are what the client gave; staging and preprocessing work on the local
// population and peripheral, which the learners, selectors and predictors then read.
std::pair<std::shared_ptr<const FittedPipeline>,
          fct::Ref<const metrics::Scores>>
Fit::fit(const Pipeline& _pipeline, const FitParams& _params) {
  // Taken from the frames as given, before staging adds its columns.
  const auto df_fingerprints = extract_df_fingerprints(
      _pipeline, _params.population_df_, _params.peripheral_dfs_);

  auto [population, peripheral] =
      Transform::stage_data_frames(_pipeline, _params.population_df_,
                                   _params.peripheral_dfs_, _params.logger_);

  const auto [preprocessors, preprocessor_fingerprints] =
      fit_transform_preprocessors(_pipeline, _params.categories_,
                                  _params.logger_,
                                  _params.preprocessor_tracker_.get(),
                                  df_fingerprints, &population, &peripheral);

  const auto schemas = make_schemas(
      _params.population_df_, _params.peripheral_dfs_, population, peripheral);
  const auto& modified_peripheral_schema = schemas.modified_peripheral_;
  const auto& modified_population_schema = schemas.modified_population_;

  // Checked on the preprocessed population, so a column whose NULL values a preprocessor has
  // filled is kept.
  std::vector<std::string> left_out;
  const auto numerical = predictor_numericals(_pipeline, population, &left_out);
  for (const auto& warning : left_out) {
    log(_params.logger_, "WARNING: " + warning);
  }

  const auto [placeholder, peripheral_names] = _pipeline.make_placeholder();

  const featurelearners::FeatureLearnerParams fl_params{
      .cmd_ = Poco::JSON::Object(),
      .dependencies_ = preprocessor_fingerprints,
      .peripheral_ = peripheral_names,
      .peripheral_schema_ = modified_peripheral_schema,
      .placeholder_ = placeholder,
      .population_schema_ = modified_population_schema,
      .target_num_ = -1};

  const auto unfitted =
      init_feature_learners(_pipeline, fl_params, population.num_targets());

  // What the check warns of and a fit must not do silently: rows that are
  // their own matches give their own values to their features, through the
  // learners' joins or through the columns that a join marked many-to-one
  // or one-to-one merges for the predictors.
  if (!unfitted.empty()) {
    for (const auto& warning :
         datamodelcheck::DataModelChecker::own_rows_warnings(
             *placeholder, *peripheral_names, population, peripheral)) {
      log(_params.logger_, warning);
    }
  }
  for (const auto& warning :
       datamodelcheck::DataModelChecker::merged_own_rows_warnings(population,
                                                                  peripheral)) {
    log(_params.logger_, warning);
  }

  auto [learners, fl_fingerprints, autofeatures] = fit_feature_learners(
      unfitted, _params, population, peripheral, preprocessor_fingerprints);

  // Built after the learners, since it needs their number of features.
  const auto fs_impl =
      make_feature_selector_impl(_pipeline, learners, population, numerical);
  const auto [feature_selectors, fs_fingerprints] =
      fit_predictors(StageParams{.autofeatures_ = &autofeatures,
                                 .dependencies_ = fl_fingerprints,
                                 .feature_learners_ = learners,
                                 .fit_params_ = _params,
                                 .impl_ = fs_impl,
                                 .preprocessors_ = preprocessors,
                                 .peripheral_dfs_ = peripheral,
                                 .pipeline_ = _pipeline,
                                 .population_df_ = population,
                                 .purpose_ = "feature_selectors_"});

  const auto impl =
      make_predictor_impl(_pipeline, feature_selectors, population);
  // The validation frame counts as a dependency of the predictors alone, because feature selectors
  // are fitted without it. Another validation frame therefore changes what the predictors depend
  // on but leaves the selectors reusable.
  auto pred_dependencies = fs_fingerprints;
  if (_params.validation_df_) {
    pred_dependencies.push_back(_params.validation_df_->fingerprint());
  }
  const auto [predictors, pred_fingerprints] =
      fit_predictors(StageParams{.autofeatures_ = &autofeatures,
                                 .dependencies_ = pred_dependencies,
                                 .feature_learners_ = learners,
                                 .fit_params_ = _params,
                                 .impl_ = impl,
                                 .preprocessors_ = preprocessors,
                                 .peripheral_dfs_ = peripheral,
                                 .pipeline_ = _pipeline,
                                 .population_df_ = population,
                                 .purpose_ = "predictors_"});

  // Filled before scoring, because make_scores reads the learners, importances and predictors from
  // it.
  auto fitted = std::make_shared<FittedPipeline>();
  fitted->feature_learners_ = learners;
  fitted->feature_selectors_ = feature_selectors;
  fitted->fingerprints_ =
      Fingerprints{.df_fingerprints_ = df_fingerprints,
                   .fl_fingerprints_ = fl_fingerprints,
                   .fs_fingerprints_ = fs_fingerprints,
                   .preprocessor_fingerprints_ = preprocessor_fingerprints};
  fitted->modified_peripheral_schema_ = modified_peripheral_schema;
  fitted->modified_population_schema_ = modified_population_schema;
  fitted->peripheral_schema_ = schemas.peripheral_;
  fitted->population_schema_ = schemas.population_;
  fitted->predictors_ = predictors;
  fitted->preprocessors_ = preprocessors;

  std::optional<MakeFeaturesParams> score_params;
  if (predictors.num_predictors_per_set() > 0) {
    // The features are made with impl, the same inputs that the predictors were fitted on. The
    // pointer to autofeatures passes on what the stages left there, so that variable must live
    // until make_scores returns.
    score_params =
        MakeFeaturesParams{.data_frame_tracker_ = _params.data_frame_tracker_,
                           .dependencies_ = fs_fingerprints,
                           .logger_ = _params.logger_,
                           .raw_peripheral_dfs_ = _params.peripheral_dfs_,
                           .raw_population_df_ = _params.population_df_,
                           .peripheral_dfs_ = peripheral,
                           .population_df_ = population,
                           .predictor_impl_ = impl,
                           .autofeatures_ = &autofeatures};
  }

  const auto scores =
      make_scores(score_params, _pipeline, *fitted, _params.population_name_);
  return {fitted, scores};
}

}  // namespace pipelines
}  // namespace engine
