// The adapter of one learner type A: it keeps the learner's command, data model
// and schemas, makes a fresh learner for every fit, prepares the tables,
// indexes the text columns and forwards the calls.

#include "engine/featurelearners/FeatureLearner.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "debug/Assert.hpp"
#include "engine/featurelearners/Tables.hpp"
#include "helpers/Features.hpp"
#include "helpers/VocabularyTree.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/subfeatures/Maker.hpp"
#include "util/WriteFile.hpp"

namespace engine {
namespace featurelearners {
namespace {

// Shared by the accessor feature_learner(), which every method needing a held learner goes
// through, except fit_propositionalization.
constexpr const char* not_fitted_ =
    "Feature learning algorithm has not been fitted!";

/// The subroles that exclude a column from learner A.
template <class A>
std::vector<schema::Subrole> excluding_subroles() {
  // Three subroles apply to every learner type; the fourth comes from the traits, so one learner
  // can refuse columns that another accepts. Only fit_impl and count_candidates build this list. A
  // transform passes no list and relies on the schemas held by the fitted learner.
  return {schema::Subrole::exclude_feature_learners,
          schema::Subrole::email_only, schema::Subrole::substring_only,
          LearnerTraits<A>::excluding_subrole_};
}

/// The KiteSpan settings of the joins that a tree learner leaves to
/// KiteSpan (null when it has none); KiteSpan itself has none.
template <class H>
std::shared_ptr<const kitespan::Hyperparameters> propositionalization_settings(
    const H& _hyperparameters) {
  // The test is made at compile time on the settings type, and the branch not taken is not
  // instantiated. A settings type without the member therefore still compiles and yields null,
  // which callers treat the same way as a member that is present but null: no
  // propositionalization.
  if constexpr (requires { _hyperparameters.propositionalization_; }) {
    return _hyperparameters.propositionalization_;
  } else {
    return nullptr;
  }
}

}  // namespace

template <class A>
std::optional<A> FeatureLearner<A>::make_feature_learner() const {
  // The command is parsed again on each call, so every learner gets its own settings object, while
  // the peripheral names and the placeholder are shared pointers. The method changes no member,
  // which lets silent(), make_placeholder() and count_candidates() build a throwaway learner
  // without disturbing a fitted one.
  const auto hyperparameters =
      std::make_shared<const typename Traits::Hyperparameters>(cmd_);
  return std::make_optional<A>(hyperparameters, peripheral_, placeholder_);
}

template <class A>
const A& FeatureLearner<A>::feature_learner() const {
  // The optional is filled by fit_impl or load and is empty after construction. Throwing here
  // turns a call made too early into a readable error instead of a dereference of an empty
  // optional.
  if (!feature_learner_) {
    throw std::runtime_error(not_fitted_);
  }
  return *feature_learner_;
}

template <class A>
bool FeatureLearner<A>::is_classification() const {
  // The answer comes from the command alone, so it is available before a fit. Any loss function
  // other than the exact string "SquareLoss" counts as classification.
  return jsonutils::JSON::get_value<std::string>(cmd_, "loss_function_") !=
         "SquareLoss";
}

template <class A>
bool FeatureLearner<A>::silent() const {
  // The flag is read from a temporary learner and not from the held one, so the call works before
  // fit or load.
  const auto learner = make_feature_learner();
  if (!learner->hyperparameters_ptr()) {
    debug::Assert::throw_exception(Traits::no_hyperparameters_);
  }
  return learner->hyperparameters_ptr()->silent_;
}

template <class A>
helpers::Placeholder FeatureLearner<A>::make_placeholder() const {
  // The result is a copy of the placeholder held by a temporary learner, so it outlives that
  // learner and needs no fit.
  const auto learner = make_feature_learner();
  if (!learner->placeholder_ptr()) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  return *learner->placeholder_ptr();
}

template <class A>
size_t FeatureLearner<A>::num_features() const {
  return feature_learner().num_features();
}

template <class A>
typename FeatureLearner<A>::TextFields FeatureLearner<A>::handle_text_fields(
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) const {
  // The settings are parsed from the command instead of being taken from the held learner, because
  // count_candidates calls this method when there may be no held learner at all.
  const typename Traits::Hyperparameters hyperparameters(cmd_);

  // One table with a text column is enough to set this. It governs the progress messages only: the
  // containers below are built even when there is no text, since the later steps expect them.
  bool has_text = !_population.text.empty();
  for (const auto& df : _peripheral) {
    has_text = has_text || !df.text.empty();
  }

  const auto log = [&](const std::string& _msg) {
    if (has_text && _logger) {
      _logger->log(_msg);
    }
  };

  log("Indexing text fields...");

  // The order of the three steps is fixed by their inputs: the vocabulary is built from the
  // tables, the word indices need the vocabulary, and the row indices are derived from the word
  // indices.
  const auto vocabulary = std::make_shared<const helpers::VocabularyContainer>(
      hyperparameters.min_df_, hyperparameters.vocab_size_, _population,
      _peripheral);

  log("Progress: 33%.");

  const helpers::WordIndexContainer word_indices(_population, _peripheral,
                                                 *vocabulary);

  log("Progress: 66%.");

  const helpers::RowIndexContainer row_indices(word_indices);

  log("Progress: 100%.");

  // The values are listed in the order in which TextFields declares its members; a change to that
  // order has to be repeated here. The vocabulary is held by a shared pointer, so fit_impl can
  // keep it after the rest of this result is gone.
  return TextFields{_population, _peripheral, vocabulary, row_indices,
                    word_indices};
}

template <class A>
void FeatureLearner<A>::fit(const FitParams& _params) {
  // The null pointer says that nobody wants the training features back.
  fit_impl(_params, nullptr);
}

template <class A>
std::optional<std::vector<helpers::Feature<double, true>>>
FeatureLearner<A>::fit_transform(const FitParams& _params) {
  // The features are handed back only if the learner kept exactly one for each feature it reports.
  // With 100 features and 100 kept the vector is returned; with 100 features and none or 40 kept
  // the result is nullopt, although the fit itself has been completed and stays in place.
  helpers::Features kept;
  fit_impl(_params, &kept);
  if (kept.empty() || kept.size() != num_features()) {
    return std::nullopt;
  }
  std::vector<helpers::Feature<double, true>> result;
  for (const auto& f : kept) {
    result.push_back(
        helpers::Features::to_feature<true>(helpers::Features::get_ptr(f)));
  }
  return result;
}

template <class A>
std::optional<std::pair<size_t, size_t>> FeatureLearner<A>::count_candidates(
    const FitParams& _params) const {
  // The count exists for KiteSpan only; for the other learner types this branch is dropped at
  // compile time and the caller gets nullopt. The tables are prepared as in fit_impl, with the
  // same exclusions, so that the count refers to the columns a real fit would see.
  if constexpr (std::is_same_v<A, kitespan::algorithm::KiteSpan>) {
    auto learner = make_feature_learner();
    const auto excluding = excluding_subroles<A>();
    const auto [population, peripheral] = Tables::extract_tables_by_colnames(
        _params.population_df, _params.peripheral_dfs, *population_schema_,
        *peripheral_schema_, *placeholder_, *peripheral_, target_num_, true,
        &excluding);
    const auto text = handle_text_fields(population, peripheral, nullptr);
    const helpers::FitParams params{.feature_container = std::nullopt,
                                    .logger = nullptr,
                                    .peripheral = text.peripheral,
                                    .population = text.population,
                                    .row_indices = text.row_indices,
                                    .temp_dir = _params.temp_dir,
                                    .word_indices = text.word_indices};
    // As subfeatures: the candidates are made, none is scored.
    learner->fit(params, true);
    // The first number is how many candidates the learner made, the second is the num_features_ of
    // its settings. A result of {500, 100} means 500 candidates against a setting of 100. The
    // learner is local, so the adapter's own state is unchanged.
    return std::make_pair(learner->num_features(),
                          learner->hyperparameters().num_features_);
  } else {
    return std::nullopt;
  }
}

template <class A>
void FeatureLearner<A>::fit_impl(const FitParams& _params,
                                 helpers::Features* _kept) {
  // This must come first: fit_propositionalization reads the settings, placeholder and peripheral
  // names from the held learner, and the new one must be in place by then. It also means that no
  // state of an earlier fit is carried into this training.
  feature_learner_ = make_feature_learner();

  const auto excluding = excluding_subroles<A>();

  // The adapter's own schemas are used here, narrowed by the excluded subroles. A transform uses
  // the schemas of the learner instead, so both have to describe the same columns in the same
  // order.
  const auto [population, peripheral] = Tables::extract_tables_by_colnames(
      _params.population_df, _params.peripheral_dfs, *population_schema_,
      *peripheral_schema_, *placeholder_, *peripheral_, target_num_, true,
      &excluding);

  const auto text = handle_text_fields(population, peripheral, _params.logger);

  // Both stay empty for KiteSpan and for a tree learner without propositionalization settings.
  // Otherwise the pair is split: the models are kept for later transforms, while their features on
  // the training data serve as extra input to this fit only.
  std::shared_ptr<const Container> container;
  std::optional<const helpers::FeatureContainer> features;
  if constexpr (Traits::propositionalization_) {
    auto result = fit_propositionalization(text, _params);
    if (result) {
      container = result->first;
      features.emplace(result->second);
    }
  }

  const helpers::FitParams params{.feature_container = features,
                                  .logger = _params.logger,
                                  .peripheral = text.peripheral,
                                  .population = text.population,
                                  .row_indices = text.row_indices,
                                  .temp_dir = _params.temp_dir,
                                  .word_indices = text.word_indices};

  // Only learners whose traits can hand back their features are asked to.
  if constexpr (requires(A * _learner, helpers::Features * _out) {
                  _learner->fit(params, _out);
                }) {
    feature_learner_->fit(params, _kept);
  } else {
    feature_learner_->fit(params);
  }

  // Both are needed after training: transform indexes new text with this vocabulary, and computes
  // the propositionalized features with these models. The container is assigned even when it is
  // null, so models from an earlier fit do not linger.
  kite_span_container_ = container;
  vocabulary_ = text.vocabulary;
}

template <class A>
std::vector<helpers::Feature<double, true>> FeatureLearner<A>::transform(
    const TransformParams& _params) const {
  // Fails first when there is no learner at all; the checks that follow cover a learner that
  // exists but lacks its schemas, and an adapter without a vocabulary.
  const auto& learner = feature_learner();

  if (!learner.peripheral_schema()) {
    debug::Assert::throw_exception(
        "Model has no peripheral schema - did you maybe forget to fit it?");
  }

  if (!learner.population_schema()) {
    debug::Assert::throw_exception(
        "Model has no population schema - did you may be forget to fit it?");
  }

  if (!vocabulary_) {
    debug::Assert::throw_exception("Pipeline has not been fitted.");
  }

  // The tables are cut to the schemas recorded in the learner, so columns are picked by name and
  // arranged as the learner knows them, whatever else the new data frames contain.
  const auto [population, peripheral] = Tables::extract_tables_by_colnames(
      _params.population_df, _params.peripheral_dfs,
      *learner.population_schema(), *learner.peripheral_schema(), *placeholder_,
      *peripheral_, target_num_, false, nullptr);

  // The stored vocabulary is reused and never rebuilt from the new data. A fresh one could give
  // the same word a different index, and conditions learned on word indices would then match the
  // wrong words.
  const helpers::WordIndexContainer word_indices(population, peripheral,
                                                 *vocabulary_);

  // The explicit return type lets both exits of the lambda convert to the same optional. KiteSpan
  // always takes the last one; a tree learner gets nullopt from the called method when its
  // settings hold no propositionalization.
  const auto feature_container =
      [&]() -> std::optional<const helpers::FeatureContainer> {
    if constexpr (Traits::propositionalization_) {
      return transform_propositionalization(population, peripheral,
                                            word_indices, _params);
    }
    return std::nullopt;
  }();

  const helpers::TransformParams params{.feature_container = feature_container,
                                        .index = _params.index,
                                        .logger = _params.logger,
                                        .peripheral = peripheral,
                                        .population = population,
                                        .temp_dir = _params.temp_dir,
                                        .word_indices = word_indices};

  // The learner's features are converted one by one in the order it returns them, so position i in
  // the result is the learner's feature i.
  const auto features = learner.transform(params);

  std::vector<helpers::Feature<double, true>> result;
  for (const auto& f : features) {
    result.push_back(
        helpers::Features::to_feature<true>(helpers::Features::get_ptr(f)));
  }
  return result;
}

template <class A>
Poco::JSON::Object FeatureLearner<A>::to_json_obj(
    const bool _schema_only) const {
  const auto& learner = feature_learner();
  // With _schema_only the learner's object is returned as it is, without the models, vocabulary
  // and target number that the adapter adds. save() asks for the full form, and load() reads these
  // keys under the same names, so a renamed key has to be changed in both places.
  auto obj = learner.to_json_obj(_schema_only);
  if (_schema_only) {
    return *obj;
  }
  if (kite_span_container_) {
    obj->set("kite_span_container_", kite_span_container_->to_json_obj());
  }
  if (vocabulary_) {
    obj->set("vocabulary_", vocabulary_->to_json_obj());
  }
  obj->set("target_num_", target_num_);
  return *obj;
}

template <class A>
void FeatureLearner<A>::save(const std::string& _path) const {
  // The whole text is built before the file is touched, so that a learner
  // that cannot be written leaves no empty file behind.
  util::write_file(_path, jsonutils::JSON::stringify(to_json_obj(false)));
}

template <class A>
Poco::JSON::Object FeatureLearner<A>::load_json_obj(const std::string& _path) {
  std::ifstream input(_path);
  if (!input) {
    throw std::runtime_error("File '" + _path + "' not found!");
  }
  std::string json;
  std::string line;
  // std::getline removes the line ends and the pieces are joined without a separator. This keeps
  // the meaning of the JSON, because line breaks between tokens carry none and a string in valid
  // JSON cannot contain a raw one.
  while (std::getline(input, line)) {
    json += line;
  }
  const auto obj = jsonutils::JSON::parse_object(json);
  if (!obj) {
    throw std::runtime_error("JSON file did not contain an object!");
  }
  return *obj;
}

template <class A>
void FeatureLearner<A>::check_vocabulary(
    const helpers::VocabularyContainer& _vocabulary, const A& _learner) {
  const auto fail = []() {
    throw std::runtime_error(
        "The stored vocabulary does not fit the stored feature learner.");
  };
  // The vocabulary holds one entry for each text column, so the counts must agree or a column
  // would be indexed with another column's words. A schema that the learner does not hold is not
  // compared.
  if (_learner.population_schema() &&
      _vocabulary.population().size() !=
          _learner.population_schema()->text_.size()) {
    fail();
  }
  if (_learner.peripheral_schema()) {
    const auto& schemas = *_learner.peripheral_schema();
    // The outer sizes are compared before the loop, which indexes both lists with the same i. For
    // two peripheral tables with 1 and 3 text columns the vocabulary must hold two lists of sizes
    // 1 and 3; sizes 3 and 1 are refused.
    if (_vocabulary.peripheral().size() != schemas.size()) {
      fail();
    }
    for (size_t i = 0; i < schemas.size(); ++i) {
      if (_vocabulary.peripheral()[i].size() != schemas[i].text_.size()) {
        fail();
      }
    }
  }
}

template <class A>
void FeatureLearner<A>::load(const std::string& _path) {
  const auto obj = load_json_obj(_path);

  // Everything is read and checked before any member changes, so that a
  // damaged file leaves the adapter as it was.
  const auto type = jsonutils::JSON::get_value<std::string>(obj, "type_");
  // This is checked before the learner is built, so that a file of another learner type produces a
  // message naming both types and not an obscure parsing error.
  if (type != Traits::type_) {
    throw std::runtime_error("File '" + _path +
                             "' holds a feature learner of type '" + type +
                             "', expected '" + Traits::type_ + "'.");
  }

  A learner(obj);

  std::shared_ptr<const Container> container = kite_span_container_;
  if (obj.has("kite_span_container_")) {
    container = std::make_shared<const Container>(
        *jsonutils::JSON::get_object(obj, "kite_span_container_"));
  }

  std::shared_ptr<const helpers::VocabularyContainer> vocabulary = vocabulary_;
  if (obj.has("vocabulary_")) {
    vocabulary = std::make_shared<const helpers::VocabularyContainer>(
        *jsonutils::JSON::get_object(obj, "vocabulary_"));
    check_vocabulary(*vocabulary, learner);
  }

  const auto target_num = jsonutils::JSON::get_value<int>(obj, "target_num_");
  // The lowest meaningful value is -2 for no target; -1 stands for all targets and 0 or more picks
  // one. A file with -3 is refused here.
  if (target_num < -2) {
    throw std::runtime_error("File '" + _path +
                             "' holds an invalid target number.");
  }

  // From here on nothing is read from the file any more; keep new checks above this point. The
  // learner is moved because the local one is not used again.
  feature_learner_ = std::move(learner);
  kite_span_container_ = container;
  vocabulary_ = vocabulary;
  target_num_ = target_num;
}

template <class A>
std::optional<
    std::pair<std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>,
              helpers::FeatureContainer>>
FeatureLearner<A>::fit_propositionalization(const TextFields& _text,
                                            const FitParams& _params) const {
  // Dereferenced without a check because fit_impl, the only caller, has just filled the optional.
  const auto& learner = *feature_learner_;
  if (!learner.placeholder_ptr()) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  const auto& flags = learner.placeholder_ptr()->propositionalization_;
  // std::all_of returns true for an empty range, so the test for emptiness keeps a data model
  // without joins from being refused. Flags {true, true} throw, since no join would be left for
  // the tree learner; {true, false} pass.
  if (!flags.empty() &&
      std::all_of(flags.begin(), flags.end(), [](bool b) { return b; })) {
    throw std::runtime_error(
        "All joins in the data model have been set to propositionalization. "
        "You should use KiteSpan instead.");
  }
  if (!learner.hyperparameters_ptr()) {
    debug::Assert::throw_exception(Traits::no_hyperparameters_);
  }
  const auto hyperparameters =
      propositionalization_settings(*learner.hyperparameters_ptr());
  if (!hyperparameters) {
    return std::nullopt;
  }
  if (!learner.peripheral_ptr()) {
    debug::Assert::throw_exception(
        "Model has no peripheral - did you maybe forget to fit it?");
  }
  // A fit passes no container, as the models are to be made here, and supplies row indices. The
  // transform counterpart does the reverse: it passes the stored container and no row indices.
  return kitespan::subfeatures::Maker::fit(kitespan::subfeatures::MakerParams{
      .kite_span_container = nullptr,
      .hyperparameters = hyperparameters,
      .logger = _params.logger,
      .peripheral = _text.peripheral,
      .peripheral_names = std::make_shared<const std::vector<std::string>>(
          *learner.peripheral_ptr()),
      .placeholder = *learner.placeholder_ptr(),
      .population = _text.population,
      .prefix = _params.prefix,
      .row_indices = _text.row_indices,
      .temp_dir = _params.temp_dir,
      .word_indices = _text.word_indices});
}

template <class A>
std::optional<const helpers::FeatureContainer>
FeatureLearner<A>::transform_propositionalization(
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const helpers::WordIndexContainer& _word_indices,
    const TransformParams& _params) const {
  const auto& learner = feature_learner();
  if (!learner.hyperparameters_ptr()) {
    debug::Assert::throw_exception(Traits::no_hyperparameters_);
  }
  // The settings decide first, so a learner without propositionalization returns before the stored
  // models are asked for. Only when the settings demand them is a missing container an error.
  const auto hyperparameters =
      propositionalization_settings(*learner.hyperparameters_ptr());
  if (!hyperparameters) {
    return std::nullopt;
  }
  if (!learner.peripheral_ptr()) {
    debug::Assert::throw_exception(
        "Model has no peripheral - did you maybe forget to fit it?");
  }
  if (!learner.placeholder_ptr()) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  if (!kite_span_container_) {
    throw std::runtime_error(
        "The feature learner has no models of its propositionalization - "
        "was it saved without them?");
  }
  return kitespan::subfeatures::Maker::transform(
      kitespan::subfeatures::MakerParams{
          .kite_span_container = kite_span_container_,
          .hyperparameters = hyperparameters,
          .logger = _params.logger,
          .peripheral = _peripheral,
          .peripheral_names = std::make_shared<const std::vector<std::string>>(
              *learner.peripheral_ptr()),
          .placeholder = *learner.placeholder_ptr(),
          .population = _population,
          .prefix = _params.prefix,
          .row_indices = std::nullopt,
          .temp_dir = _params.temp_dir,
          .word_indices = _word_indices});
}

template <class A>
std::shared_ptr<AbstractFeatureLearner> FeatureLearner<A>::clone() const {
  // The copy shares the read-only objects behind the shared pointers. A later fit or load on
  // either adapter points its own members to new objects and leaves the other's pointers as they
  // were.
  return std::make_shared<FeatureLearner<A>>(*this);
}

template <class A>
Poco::JSON::Object::Ptr FeatureLearner<A>::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  // Only the configuration goes in: the command, dependencies, peripheral names, data model and
  // target number. Nothing learned is included, so a fit does not change the fingerprint. A
  // setting that affects the result but is not part of these has to be added here.
  obj->set("cmd_", cmd_);
  Poco::JSON::Array::Ptr deps(new Poco::JSON::Array());
  for (const auto& d : dependencies_) {
    deps->add(d);
  }
  obj->set("dependencies_", deps);
  // Missing names are written as an empty array, so the key is always present, whereas a missing
  // placeholder leaves its key out.
  obj->set("peripheral_",
           jsonutils::JSON::vector_to_array_ptr<std::string>(
               peripheral_ ? *peripheral_ : std::vector<std::string>()));
  if (placeholder_) {
    obj->set("placeholder_", placeholder_->to_json_obj());
  }
  obj->set("target_num_", target_num_);
  return obj;
}

template <class A>
std::vector<std::string> FeatureLearner<A>::to_sql(
    const schema::StringIterator& _categories, const bool /*_targets*/,
    const bool _subfeatures,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const learners::Sharing _sharing) const {
  if (!peripheral_schema_ || !vocabulary_) {
    debug::Assert::throw_exception("Pipeline has not been fitted.");
  }

  const auto& learner = feature_learner();

  if (!learner.peripheral_schema()) {
    debug::Assert::throw_exception(
        "Model has no peripheral schema - did you maybe forget to fit it?");
  }

  // The tree arranges the stored vocabularies along the learner's data model, and both generators
  // below receive the same one, so words are rendered consistently in all statements.
  const helpers::VocabularyTree vocabulary(
      vocabulary_->population(), vocabulary_->peripheral(),
      learner.placeholder(), learner.peripheral(),
      *learner.peripheral_schema());

  std::vector<std::string> result;
  if constexpr (Traits::propositionalization_) {
    // The statements of the propositionalization models are put in front and the learner's own are
    // appended after them. Callers that rely on positions must allow for this offset.
    if (kite_span_container_) {
      kite_span_container_->to_sql(_categories, vocabulary, _dialect, _prefix,
                                   _subfeatures, &result);
    }
  }

  const auto sql = learner.to_sql(_categories, vocabulary, _dialect, _prefix,
                                  _subfeatures, _sharing);
  result.insert(result.end(), sql.begin(), sql.end());
  return result;
}

template <class A>
std::map<schema::ColumnDescription, double>
FeatureLearner<A>::column_importances(
    const std::vector<double>& _importance_factors) const {
  // The models of the propositionalization are passed along, null when there are none, so the
  // learner can take their columns into account.
  const auto all = feature_learner().column_importances(_importance_factors,
                                                        kite_span_container_);
  std::map<schema::ColumnDescription, double> result;
  for (const auto& [desc, value] : all) {
    // Columns with an importance of zero are left out, and so are negative values and NaN, for
    // which the comparison is false. A column missing from the map therefore has no positive
    // importance.
    if (value > 0.0) {
      result.emplace(desc, value);
    }
  }
  return result;
}

// The member templates are defined in this source file, so other translation units can link only
// against the types instantiated here. A new learner type needs a line of its own, as well as an
// entry in the parser's list of kinds.
template class FeatureLearner<kitespan::algorithm::KiteSpan>;
template class FeatureLearner<quillan::ensemble::DecisionTreeEnsemble>;
template class FeatureLearner<dravik::ensemble::DecisionTreeEnsemble>;
template class FeatureLearner<vesko::ensemble::DecisionTreeEnsemble>;

}  // namespace featurelearners
}  // namespace engine
