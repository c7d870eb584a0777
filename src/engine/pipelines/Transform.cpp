// Applies a fitted pipeline to data frames: staging, the fitted preprocessors,
// the selected features and, when asked, predictions and feature statistics.

#include "engine/pipelines/Transform.hpp"

#include <Poco/JSON/Array.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/pipelines/DataFrameModifier.hpp"
#include "engine/pipelines/Score.hpp"
#include "engine/pipelines/Staging.hpp"
#include "engine/preprocessors/Params.hpp"
#include "jsonutils/JSON.hpp"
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

using Learners =
    std::vector<std::shared_ptr<const featurelearners::AbstractFeatureLearner>>;

// T is named by the caller while Column is deduced, so one helper serves both float and int
// columns.
template <class T, class Column>
helpers::Feature<T, true> to_feature(const Column& _col) {
  return helpers::Feature<T, true>(_col.data_ptr());
}

/// Features read back from a frame that stores them: every numerical
/// column, the autofeatures among them ("feature_..."), every categorical
/// column.
std::tuple<FloatFeatures, IntFeatures, FloatFeatures> features_of(
    const containers::DataFrame& _df) {
  FloatFeatures numerical;
  FloatFeatures autofeatures;
  IntFeatures categorical;
  for (const auto& col : _df.numericals()) {
    numerical.push_back(to_feature<double>(col));
    // Searching backwards from position 0 can match only at the start of the name, so
    // "feature_1_2" counts as an autofeature and "my_feature_1" does not.
    if (col.name().rfind("feature_", 0) == 0) {
      // Autofeatures go into both lists, because callers expect the numerical features to include
      // them.
      autofeatures.push_back(numerical.back());
    }
  }
  for (const auto& col : _df.categoricals()) {
    categorical.push_back(to_feature<int>(col));
  }
  return {numerical, categorical, autofeatures};
}

/// Makes every selected autofeature with the learners.
FloatFeatures generate_autofeatures(const MakeFeaturesParams& _params,
                                    const Learners& _learners) {
  FloatFeatures result;
  // The selection holds one index list per learner, in the order of the learners. If it has fewer
  // lists than there are learners, at() throws std::out_of_range.
  for (std::size_t i = 0; i < _learners.size(); ++i) {
    const auto& index = _params.predictor_impl_->autofeatures_.at(i);
    // The learner gets only its selected positions, so the result is already reduced and must not
    // go through select_autofeatures. Prefixes count from 1: the learner at i = 0 gets "1_".
    const featurelearners::TransformParams params{
        .index = index,
        .logger = _params.logger_,
        .peripheral_dfs = _params.peripheral_dfs_,
        .population_df = _params.population_df_,
        .prefix = std::to_string(i + 1) + "_",
        .temp_dir = pool_folder(_params.population_df_)};
    for (const auto& f : _learners[i]->transform(params)) {
      result.push_back(f);
    }
  }
  return result;
}

}  // namespace

// Runs transform_features_only first in both modes. A request for features ends there; a request
// for predictions encodes the categorical features and hands them with the numerical ones to
// generate_predictions.
TransformResult Transform::transform(const TransformParams& _params,
                                     const Pipeline& _pipeline,
                                     const FittedPipeline& _fitted) {
  const bool score = _params.score_;
  // Scoring needs predictions, so a request with only score_ set takes the prediction path as
  // well.
  const bool predict = _params.predict_ || score;
  // Checked before staging, so that a pipeline without predictors fails before any costly work is
  // done.
  if (predict && _fitted.predictors_.num_predictors_per_set() == 0) {
    throw std::runtime_error(
        "You cannot call .predict(...) or .score(...) on a pipeline that "
        "doesn't have any predictors.");
  }

  // The impl of the predictors decides which autofeatures and columns are used. The population
  // that comes back is the staged and preprocessed one, not the frame in the request.
  auto [numerical, categorical, population] = transform_features_only(
      _params, _pipeline, _fitted, _fitted.predictors_.impl_,
      _fitted.fingerprints_.fs_fingerprints_);

  if (!predict) {
    return TransformResult{numerical, categorical, nullptr};
  }

  std::shared_ptr<const metrics::Scores> scores;
  if (score) {
    // The statistics take the numerical features together with the population they were made from,
    // so both describe the same rows after staging.
    scores = Score::calculate_feature_stats(_pipeline, _fitted, numerical,
                                            population);
  }
  // The predictors get the encoded form of the categorical features, whereas the feature-only
  // result above returns them unencoded.
  const auto encoded =
      _fitted.predictors_.impl_->transform_encodings(categorical);
  return TransformResult{
      generate_predictions(_fitted, encoded, numerical), {}, scores};
}

// Chains three steps that build on each other: staging adds columns and joins tables, the
// preprocessors rewrite the staged frames, and make_features reads what the last preprocessor
// returned.
std::tuple<FloatFeatures, IntFeatures, containers::DataFrame>
Transform::transform_features_only(
    const TransformParams& _params, const Pipeline& _pipeline,
    const FittedPipeline& _fitted,
    const std::shared_ptr<const predictors::PredictorImpl>& _impl,
    const std::vector<Fingerprint>& _dependencies) {
  auto [population, peripheral] =
      stage_data_frames(_pipeline, _params.population_df_,
                        _params.peripheral_dfs_, _params.logger_);

  log(_params.logger_, "Preprocessing...");
  if (!_fitted.preprocessors_.empty()) {
    // The placeholder and the peripheral names are the same for each preprocessor, so they are
    // made once, and not at all when there is nothing to run.
    const auto [placeholder, names] = _pipeline.make_placeholder();
    const auto n = _fitted.preprocessors_.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Integer division rounds down: with three preprocessors the log shows 0%, 33% and 66%, and
      // the line after the loop adds the 100%. The ranges passed below are 0 to 33, 33 to 66 and
      // 66 to 100, without gaps.
      log(_params.logger_, "Progress: " + std::to_string(100 * i / n) + "%.");
      const auto frames = _fitted.preprocessors_[i]->transform(
          preprocessors::TransformParams{.categories = _params.categories_,
                                         .logger = _params.logger_,
                                         .logging_begin = 100 * i / n,
                                         .logging_end = 100 * (i + 1) / n,
                                         .peripheral_dfs = peripheral,
                                         .peripheral_names = *names,
                                         .placeholder = *placeholder,
                                         .population_df = population});
      // Each preprocessor works on the output of the one before it, so their order matters and
      // both frames must be replaced together.
      population = frames.first;
      peripheral = frames.second;
    }
  }
  log(_params.logger_, "Progress: 100%.");

  // With raw_population_df_ empty, make_features does not look for a stored frame, and with
  // autofeatures_ null it runs the learners on the preprocessed frames.
  const MakeFeaturesParams params{
      .data_frame_tracker_ = _params.data_frame_tracker_,
      .dependencies_ = _dependencies,
      .logger_ = _params.logger_,
      .raw_peripheral_dfs_ = {},
      .raw_population_df_ = std::nullopt,
      .peripheral_dfs_ = peripheral,
      .population_df_ = population,
      .predictor_impl_ = _impl,
      .autofeatures_ = nullptr};
  auto [numerical, categorical, autofeatures] =
      make_features(params, _pipeline, _fitted.feature_learners_);
  return {numerical, categorical, population};
}

std::pair<containers::DataFrame, std::vector<containers::DataFrame>>
Transform::stage_data_frames(
    const Pipeline& _pipeline, const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  log(_logger, "Staging...");
  const auto& definition = _pipeline.definition();
  const auto& data_model = *definition.data_model_tree();
  const auto& names = definition.peripheral();
  // The steps below write through pointers, so they are given these local objects instead of the
  // const arguments.
  auto population = _population;
  auto peripheral = _peripheral;
  // The order counts: time stamps and join keys are generated first, so that the frames already
  // have these columns when join_tables runs. The names tell which peripheral frame belongs to
  // which table.
  DataFrameModifier::add_time_stamps(data_model, *names, &population,
                                     &peripheral);
  DataFrameModifier::add_join_keys(data_model, *names, &population, &peripheral,
                                   nullptr);
  const auto& [placeholder, tables] = definition.placeholder();
  // Merges the joined tables and leaves one peripheral frame per peripheral table of the
  // placeholder, so positions in the vector may differ from those of the input from here on.
  Staging::join_tables(*names, placeholder->name_, *tables, &population,
                       &peripheral);
  log(_logger, "Progress: 100%.");
  return {population, peripheral};
}

Poco::JSON::Object::Ptr Transform::make_build_history(
    const std::vector<Fingerprint>& _dependencies,
    const predictors::PredictorImpl& _impl,
    const containers::DataFrame& _population,
    const std::vector<containers::DataFrame>& _peripheral) {
  auto history = dependency::DataFrameTracker::make_build_history(
      _dependencies, _population, _peripheral);
  // Pipelines that differ only in the features they keep share every
  // fingerprint above: the selection tells their stored features apart.
  Poco::JSON::Array::Ptr autofeatures(new Poco::JSON::Array());
  // Writes one inner array per learner, so the learner a position belongs to is kept: {{0, 2},
  // {1}} becomes [[0,2],[1]], which differs from {{0}, {2, 1}}.
  for (const auto& index : _impl.autofeatures_) {
    autofeatures->add(jsonutils::JSON::vector_to_array_ptr(index));
  }
  Poco::JSON::Object::Ptr selected(new Poco::JSON::Object());
  selected->set("autofeatures_", autofeatures);
  selected->set("categorical_colnames_", jsonutils::JSON::vector_to_array_ptr(
                                             _impl.categorical_colnames_));
  selected->set("numerical_colnames_", jsonutils::JSON::vector_to_array_ptr(
                                           _impl.numerical_colnames_));
  history->set("selected_features_", selected);
  return history;
}

// Tries the cheapest source first: a stored frame with the same build history, then autofeatures
// handed in by the caller, and last the learners themselves.
std::tuple<FloatFeatures, IntFeatures, FloatFeatures> Transform::make_features(
    const MakeFeaturesParams& _params, const Pipeline& _pipeline,
    const Learners& _learners) {
  const auto& impl = *_params.predictor_impl_;

  if (_params.raw_population_df_) {
    // The history is built from the raw frames, while the features below are made from the
    // processed ones. Code that stores features must build its history from the same kind of
    // frames, or retrieve will not find them.
    const auto history = make_build_history(_params.dependencies_, impl,
                                            *_params.raw_population_df_,
                                            _params.raw_peripheral_dfs_);
    if (const auto stored = _params.data_frame_tracker_.retrieve(history)) {
      return features_of(*stored);
    }
  }

  FloatFeatures autofeatures;
  // The number of selected autofeatures over all learners, for instance 3 for {{0, 2}, {1}}.
  std::size_t selected = 0;
  for (const auto& index : impl.autofeatures_) {
    selected += index.size();
  }
  // A list with exactly the selected number of features is taken as it stands, in its own order.
  // Another non-empty list is read as the full output of the learners and cut down; an empty or
  // null one leads to generation, unless it is empty and nothing is selected.
  if (_params.autofeatures_ && _params.autofeatures_->size() == selected) {
    autofeatures = *_params.autofeatures_;
  } else if (_params.autofeatures_ && !_params.autofeatures_->empty()) {
    autofeatures = select_autofeatures(*_params.autofeatures_, _learners, impl);
  } else {
    autofeatures = generate_autofeatures(_params, _learners);
  }

  return {get_numerical_features(_pipeline, autofeatures,
                                 _params.population_df_, impl),
          get_categorical_features(_pipeline, _params.population_df_, impl),
          autofeatures};
}

// Expects _all to hold the complete output of the learners, one learner after the other, while the
// positions in the impl count from 0 within each learner.
FloatFeatures Transform::select_autofeatures(
    const FloatFeatures& _all, const Learners& _learners,
    const predictors::PredictorImpl& _impl) {
  FloatFeatures result;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < _learners.size(); ++i) {
    // With learners of 3 and 2 features and the selection {{0, 2}, {1}}, this picks positions 0, 2
    // and 3 + 1 = 4. A position past the end of _all throws std::out_of_range.
    for (const auto k : _impl.autofeatures_.at(i)) {
      result.push_back(_all.at(offset + k));
    }
    // Moves on by the number of features the learner has, not by the number selected from it;
    // otherwise the positions of the later learners would be off.
    offset += _learners[i]->num_features();
  }
  return result;
}

FloatFeatures Transform::get_numerical_features(
    const Pipeline& _pipeline, const FloatFeatures& _autofeatures,
    const containers::DataFrame& _population,
    const predictors::PredictorImpl& _impl) {
  // Autofeatures come first and the plain columns follow in the order of numerical_colnames_.
  // Predictors receive features by position, so this order must be the same in fitting and in
  // prediction.
  auto result = _autofeatures;
  for (const auto& name : _impl.numerical_colnames_) {
    const auto& col = _population.float_column(name, "numerical");
    // Checked here, while the column name is still at hand for the error message.
    check_predictor_input(_pipeline, col);
    result.push_back(to_feature<double>(col));
  }
  return result;
}

void Transform::check_predictor_input(
    const Pipeline& _pipeline, const containers::DataFrame::FloatColumn& _col) {
  // The first feature selector or predictor that cannot take NaN inputs.
  std::string no_nulls;
  // Tells a pipeline without selectors and predictors, which accepts any values, from one with
  // only XGBoost entries, which still refuses infinite values. In both cases no_nulls stays empty.
  bool any = false;
  const auto& definition = _pipeline.definition();
  for (const auto* list :
       {&definition.feature_selectors(), &definition.predictors()}) {
    if (!list->has_) {
      continue;
    }
    list->get_array();
    for (const auto& obj : list->objects_) {
      // A null entry or one without "type_" gives an empty type. It is treated as unable to take
      // NaN and appears in the message as "a predictor".
      const auto type = obj ? obj->optValue<std::string>("type_", "") : "";
      any = true;
      if (no_nulls.empty() && type.rfind("XGBoost", 0) != 0) {
        no_nulls = type.empty() ? std::string("a predictor") : type;
      }
    }
  }
  if (!any) {
    return;
  }
  bool has_nan = false;
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    // Catches both signs of infinity and throws at once, whatever the predictors are.
    if (std::isinf(_col[i])) {
      throw std::runtime_error(
          "Column '" + _col.name() +
          "' of the population table holds infinite values, which the "
          "predictors cannot use. Replace them by NULL (an XGBoost predictor "
          "takes NULL as a missing value) or give the column the subrole "
          "\"exclude predictors\".");
    }
    // NaN is only noted here and judged after the loop, so a column with NaN in row 0 and infinity
    // in row 5 is reported for its infinite value.
    has_nan = has_nan || std::isnan(_col[i]);
  }
  if (has_nan && !no_nulls.empty()) {
    throw std::runtime_error(
        "Column '" + _col.name() +
        "' of the population table holds NULL values, which " + no_nulls +
        " cannot use. Fill them with the preprocessor Imputation, give the "
        "column the subrole \"exclude predictors\", or use an XGBoost "
        "predictor, which takes NULL as a missing value.");
  }
}

IntFeatures Transform::get_categorical_features(
    const Pipeline& _pipeline, const containers::DataFrame& _population,
    const predictors::PredictorImpl& _impl) {
  IntFeatures result;
  // Returns before any column is looked up, so the names in the impl have no effect when the
  // pipeline leaves categorical columns out.
  if (!_pipeline.include_categorical()) {
    return result;
  }
  for (const auto& name : _impl.categorical_colnames_) {
    result.push_back(
        to_feature<int>(_population.int_column(name, "categorical")));
  }
  return result;
}

FloatFeatures Transform::generate_predictions(const FittedPipeline& _fitted,
                                              const IntFeatures& _categorical,
                                              const FloatFeatures& _numerical) {
  // The row count comes from the first feature at hand, numerical before categorical. The features
  // must be of equal length, as the predictions are added up row by row with this count.
  const std::size_t nrows = !_numerical.empty()     ? _numerical[0].size()
                            : !_categorical.empty() ? _categorical[0].size()
                                                    : 0;
  FloatFeatures result;
  for (const auto& set : _fitted.predictors_.predictors_) {
    // Each target gets a vector of its own, since the result keeps the shared pointer. Predictions
    // of 1.0 and 3.0 for a row add up to 4.0 and are divided by the 2 predictors in the set,
    // giving 2.0.
    auto sum = std::make_shared<std::vector<double>>(nrows, 0.0);
    for (const auto& p : set) {
      const auto y = p->predict(_categorical, _numerical);
      for (std::size_t r = 0; r < nrows; ++r) {
        (*sum)[r] += y[r];
      }
    }
    for (auto& v : *sum) {
      v /= static_cast<double>(set.size());
    }
    result.emplace_back(sum);
  }
  return result;
}

}  // namespace pipelines
}  // namespace engine
