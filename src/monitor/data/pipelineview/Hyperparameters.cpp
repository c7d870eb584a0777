// The hyperparameter tables of a pipeline's feature learners, predictors
// and preprocessors: one row [setting, description, value] per setting.

#include <string>
#include <vector>

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/pipelineview/PipelineView.hpp"

namespace monitor::data::pipelineview {

namespace {

using Rows = std::vector<std::vector<std::string>>;
namespace fl = api::featurelearning;
namespace pr = api::predictors;
namespace pp = api::preprocessors;

std::string number(double _v) { return helpers::round_metric(_v); }
std::string integer(std::int64_t _v) { return std::to_string(_v); }
std::string unsigned_text(std::uint64_t _v) { return std::to_string(_v); }
std::string boolean(bool _v) { return _v ? "true" : "false"; }

std::string list(const std::optional<fl::Aggregations>& _v) {
  return _v ? _v->to_string() : "";
}

/// Every "$ALGORITHM" of the description becomes the learner's name.
std::string make_documentation(std::string _text, const std::string& _name) {
  const std::string token = "$ALGORITHM";
  for (auto pos = _text.find(token); pos != std::string::npos;
       pos = _text.find(token, pos + _name.size())) {
    _text.replace(pos, token.size(), _name);
  }
  return _text;
}

const char* const TYPE = "What kind of feature learner is used.";
const char* const AGGREGATION =
    "List of aggregations for $ALGORITHM to consider.";
const char* const ALLOW_SETS =
    "$ALGORITHM can summarize different categories into a sets for producing "
    "conditions. In the SQL statements, these sets might look like this: "
    "category IN ( 'value_1', 'value_2', ... ). This can be very powerful, but "
    "it can also produce features that are hard to read and might be prone to "
    "overfitting when the sampling_factor is too low.";
const char* const DELTA_T =
    "Frequency with which lag variables will be explored in a time series "
    "setting. When set to 0.0, there will be no lag variables.";
const char* const GAMMA = "Minimum improvement required for a split.";
const char* const GRID_FACTOR =
    "$ALGORITHM will try a grid of critical values for your numerical "
    "features. A higher grid_factor will lead to more critical values being "
    "considered. This can increase the training time, but also lead to more "
    "accurate features.";
const char* const LOSS_FUNCTION =
    "Loss function to be used to optimize your features. We recommend "
    "SquareLoss for regression problems and CrossEntropyLoss for "
    "classification problems.";
const char* const MAX_DEPTH = "Maximum depth of the trees.";
const char* const MAX_LAG =
    "Maximum number of steps taken into the past to form lag variables. The "
    "step size is determined by delta_t.";
const char* const MAX_LENGTH =
    "The maximum length a subcondition can have. $ALGORITHM will create "
    "conditions in the form ( condition 1.1 AND condition 1.2 AND condition "
    "1.3 ) OR ( condition 2.1 AND condition 2.2 AND condition 2.3 ) ... . "
    "max_length determines the maximum number of conditions allowed in the "
    "brackets.";
const char* const MIN_NUM_SAMPLES =
    "This determines the minimum number of samples a subcondition should "
    "apply to in order for it to be considered. A higher number for "
    "min_num_samples leads to less complex statements and less danger of "
    "overfitting.";
const char* const N_MOST_FREQUENT =
    "$ALGORITHM can find the N most frequent categories in a categorical "
    "column and derive features from them. The parameter determines how many "
    "categories should be used.";
const char* const NUM_FEATURES = "The number of features to be trained.";
const char* const NUM_SUBFEATURES =
    "The number of subfeatures to be trained (only relevant for the snowflake "
    "schema).";
const char* const NUM_THREADS =
    "Number of threads used by the Kelto engine. If set to zero or a negative "
    "value, the number of threads will be determined automatically by the "
    "Kelto engine.";
const char* const REG_LAMBDA = "L2 regularization on the weights.";
const char* const REGULARIZATION =
    "Regularizes your features. A higher regularization will lead to less "
    "complex features and less danger of overfitting. A regularization of 1.0 "
    "is very strong regularization that allows no conditions.";
const char* const ROUND_ROBIN =
    "When round_robin is set to true, $ALGORITHM picks a different aggregation "
    "every time a new feature is generated.";
const char* const SAMPLING_FACTOR_KITESPAN =
    "$ALGORITHM uses a sampling procedure (sampling without replacement) to "
    "train each of the features. The sampling_factor is proportional to the "
    "share of the samples randomly drawn from the population table every time "
    "$ALGORITHM generates a new feature. A lower sampling_factor (but still "
    "greater than 0.0), will lead to less danger of overfitting, less complex "
    "statements and faster training. When set to 1.0 (the default value), all "
    "samples are drawn from the population table.";

std::string sampling_factor_bootstrap(const std::string& _samples) {
  return "$ALGORITHM uses a bootstrapping procedure (sampling with "
         "replacement) to train each of the features. The sampling_factor is "
         "proportional to the share of the samples randomly drawn from the "
         "population table every time $ALGORITHM generates a new feature. A "
         "lower sampling_factor (but still greater than 0.0), will lead to "
         "less danger of overfitting, less complex statements and faster "
         "training. When set to 1.0 (the default value), the sampling rate "
         "will be set such that roughly " +
         _samples +
         " samples are drawn from the population table. If the population "
         "table contains less than " +
         _samples +
         " samples, $ALGORITHM will use standard bagging. When set to 0.0, "
         "there will be no sampling at all.";
}

const char* const SEED =
    "Seed used for the random number generator that underlies the sampling "
    "procedure.";
const char* const SHARE_AGGREGATIONS =
    "Every time a new feature is generated, the aggregation will be taken from "
    "a random subsample of possible aggregations and values to be aggregated. "
    "share_aggregations determines the size of that subsample. Only relevant "
    "when round_robin is false.";
const char* const SHARE_CONDITIONS =
    "$ALGORITHM can randomly determine whether to try any particular "
    "condition. share_conditions determines the probability of a condition "
    "being tested.";
const char* const SHRINKAGE =
    "$ALGORITHM works using a gradient-boosting-like algorithm. shrinkage "
    "determines the shrinkage or learning rate of the algorithm.";
const char* const VOCAB_SIZE =
    "Determines the maximum number of words that are extracted in total from "
    "text columns. This can be interpreted as the maximum size of the bag of "
    "words.";

/// Rows of one learner: its settings with the token replaced.
Rows learner_rows(const std::string& _algorithm,
                  const std::vector<std::pair<std::string, std::string>>& _docs,
                  const std::vector<std::string>& _values) {
  Rows rows;
  for (std::size_t i = 0; i < _docs.size(); ++i) {
    rows.push_back({_docs[i].first,
                    make_documentation(_docs[i].second, _algorithm),
                    _values[i]});
  }
  return rows;
}

Rows kite_span_rows(const fl::KiteSpan& _p) {
  return learner_rows(
      "KiteSpan",
      {{"type", TYPE},
       {"aggregation", AGGREGATION},
       {"delta_t", DELTA_T},
       {"loss_function", LOSS_FUNCTION},
       {"max_lag", MAX_LAG},
       {"n_most_frequent", N_MOST_FREQUENT},
       {"num_features", NUM_FEATURES},
       {"num_threads", NUM_THREADS},
       {"sampling_factor", SAMPLING_FACTOR_KITESPAN},
       {"vocab_size", VOCAB_SIZE}},
      {"KiteSpan", list(_p.aggregation_), number(_p.delta_t_),
       _p.loss_function_, integer(_p.max_lag_), integer(_p.n_most_frequent_),
       integer(_p.num_features_), integer(_p.num_threads_),
       number(_p.sampling_factor_), integer(_p.vocab_size_)});
}

Rows quillan_rows(const fl::Quillan& _p) {
  return learner_rows(
      "Quillan",
      {{"type", TYPE},
       {"aggregation", AGGREGATION},
       {"allow_sets", ALLOW_SETS},
       {"grid_factor", GRID_FACTOR},
       {"delta_t", DELTA_T},
       {"loss_function", LOSS_FUNCTION},
       {"max_length", MAX_LENGTH},
       {"min_num_samples", MIN_NUM_SAMPLES},
       {"num_features", NUM_FEATURES},
       {"num_subfeatures", NUM_SUBFEATURES},
       {"num_threads", NUM_THREADS},
       {"regularization", REGULARIZATION},
       {"round_robin", ROUND_ROBIN},
       {"sampling_factor", sampling_factor_bootstrap("2,000")},
       {"seed", SEED},
       {"share_aggregations", SHARE_AGGREGATIONS},
       {"share_conditions", SHARE_CONDITIONS},
       {"shrinkage", SHRINKAGE},
       {"vocab_size", VOCAB_SIZE}},
      {"Quillan", list(_p.aggregation_), boolean(_p.allow_sets_),
       number(_p.grid_factor_), number(_p.delta_t_), _p.loss_function_,
       integer(_p.max_length_), integer(_p.min_num_samples_),
       integer(_p.num_features_), integer(_p.num_subfeatures_),
       integer(_p.num_threads_), number(_p.regularization_),
       boolean(_p.round_robin_), number(_p.sampling_factor_),
       unsigned_text(_p.seed_), number(_p.share_aggregations_),
       number(_p.share_conditions_), number(_p.shrinkage_),
       integer(_p.vocab_size_)});
}

Rows tree_learner_rows(const fl::TreeLearner& _p, const std::string& _name) {
  return learner_rows(
      _name,
      {{"type", TYPE},
       {"delta_t", DELTA_T},
       {"gamma", GAMMA},
       {"max_depth", MAX_DEPTH},
       {"min_num_samples", MIN_NUM_SAMPLES},
       {"loss_function", LOSS_FUNCTION},
       {"num_features", NUM_FEATURES},
       {"num_subfeatures", NUM_SUBFEATURES},
       {"reg_lambda", REG_LAMBDA},
       {"sampling_factor", sampling_factor_bootstrap("20,000")},
       {"shrinkage", SHRINKAGE},
       {"vocab_size", VOCAB_SIZE}},
      {_name, number(_p.delta_t_), number(_p.gamma_), integer(_p.max_depth_),
       integer(_p.min_num_samples_), _p.loss_function_,
       integer(_p.num_features_), integer(_p.num_subfeatures_),
       number(_p.reg_lambda_), number(_p.sampling_factor_),
       number(_p.shrinkage_), integer(_p.vocab_size_)});
}

const char* const PREDICTOR_TYPE = "What kind of predictor is used.";

Rows linear_rows(const pr::LinearModel& _p, const std::string& _type) {
  return {
      {"type", PREDICTOR_TYPE, _type},
      {"reg_lambda", "L2 regularization paramater.", number(_p.reg_lambda_)},
      {"learning_rate",
       "Learning rate used. Only relevant for numerical updates.",
       number(_p.learning_rate_)}};
}

Rows xgboost_rows(const pr::XGBoost& _p) {
  const std::string dart =
      "For dart booster only. Will be ignored by gbtree and gblinear.";
  return {
      {"type", PREDICTOR_TYPE, "XGBoost"},
      {"booster",
       " Which base classifier to use. Possible values: gbtree, gblinear or "
       "dart.",
       _p.booster_},
      {"colsample_bylevel",
       "Subsample ratio for the columns used, for each level inside a tree.",
       number(_p.colsample_bylevel_)},
      {"colsample_bytree",
       "Subsample ratio for the columns used, for each tree.",
       number(_p.colsample_bytree_)},
      {"early_stopping_rounds",
       "The number of iterations without improvement on the validation set "
       "that trigger early stopping.",
       integer(_p.early_stopping_rounds_)},
      {"gamma",
       " Minimum loss reduction required for a further split. A higher value "
       "means stronger regularization.",
       number(_p.gamma_)},
      {"learning_rate", "Learning rate for the gradient boosting algorithm.",
       number(_p.learning_rate_)},
      {"max_delta_step",
       "The maximum delta step allowed for the weight estimation of each tree.",
       number(_p.max_delta_step_)},
      {"max_depth", "Maximum allowed depth of the trees.",
       integer(_p.max_depth_)},
      {"min_child_weights",
       "Minimum sum of weights needed in each child node for a split.",
       number(_p.min_child_weights_)},
      {"n_estimators", "Number of estimators (trees).",
       integer(_p.n_estimators_)},
      {"normalize_type", dart, _p.normalize_type_},
      {"objective", "Objective to be used for the classification problem.",
       _p.objective_},
      {"one_drop",
       dart + " If set to true, then at least one tree will always be dropped "
              "out.",
       boolean(_p.one_drop_)},
      {"rate_drop",
       dart + " Dropout rate for trees - determines the probability that a "
              "tree will be dropped out.",
       number(_p.rate_drop_)},
      {"reg_alpha", "L1 regularization on the weights.", number(_p.reg_alpha_)},
      {"reg_lambda", "L2 regularization on the weights.",
       number(_p.reg_lambda_)},
      {"sample_type",
       dart + " If set to uniform, then every tree is equally likely to be "
              "dropped out. If set to weighted, then the dropout probability "
              "will be proportional to a tree's weight.",
       _p.sample_type_},
      {"skip_drop",
       dart + " Probability of skipping the dropout during a given iteration.",
       number(_p.skip_drop_)},
      {"subsample", "Subsample ration from the training set.",
       number(_p.subsample_)}};
}

/// The text of a preprocessor's value by its kind.
std::string var_text(const pp::Preprocessor& _p, const std::string& _key,
                     pp::Kind _kind) {
  const auto& v = _p.get(_key);
  switch (_kind) {
    case pp::Kind::UNSIGNED:
      return v.isEmpty() ? "0" : unsigned_text(v.convert<std::uint64_t>());
    case pp::Kind::BOOLEAN:
      return boolean(!v.isEmpty() && v.convert<bool>());
    case pp::Kind::TEXT:
      return v.isEmpty() ? "" : v.convert<std::string>();
    case pp::Kind::AGGREGATIONS: {
      std::vector<std::string> names;
      if (!v.isEmpty()) api::commands::json::read(v, _key, &names);
      fl::Aggregations a(names.begin(), names.end());
      return a.to_string();
    }
  }
  return "";
}

Rows preprocessor_rows(const pp::Preprocessor& _p) {
  Rows rows{{"type", "What kind of preprocessor is used.", _p.type()}};
  struct Row {
    const char* kind;
    const char* name;
    const char* description;
    const char* key;
    pp::Kind value;
  };
  static const Row table[] = {
      {"CategoryTrimmer", "max_num_categories",
       "The maximum cardinality allowed. If the cardinality is higher than "
       "that, only the most frequent categories will be kept, all others will "
       "be trimmed.",
       "max_num_categories_", pp::Kind::UNSIGNED},
      {"CategoryTrimmer", "min_freq",
       "The minimum frequency required for a category to be included.",
       "min_freq_", pp::Kind::UNSIGNED},
      {"Imputation", "add_dummies",
       "Whether you want to add dummy columns that indicate whether a field "
       "has been imputated.",
       "add_dummies_", pp::Kind::BOOLEAN},
      {"Mapping", "aggregations",
       "The aggregations to apply to the target variables.", "aggregation_",
       pp::Kind::AGGREGATIONS},
      {"Mapping", "min_freq",
       "The minimum number of unique targets to aggregate.", "min_freq_",
       pp::Kind::UNSIGNED},
      {"Mapping", "multithreading",
       "Whether you want to apply multithreading to the Mapping preprocessor.",
       "multithreading_", pp::Kind::BOOLEAN},
      {"Substring", "begin", "The beginning of the substring to extract.",
       "begin_", pp::Kind::UNSIGNED},
      {"Substring", "length", "The length of the substring to extract.",
       "length_", pp::Kind::UNSIGNED},
      {"Substring", "unit",
       "Limits the units to which the substring preprocessor is applied.",
       "unit_", pp::Kind::TEXT}};
  for (const auto& r : table) {
    if (_p.type() != r.kind) continue;
    rows.push_back({r.name, r.description, var_text(_p, r.key, r.value)});
  }
  return rows;
}

/// The entry at `_ix` of the pipeline's list; nullptr when there is none.
template <class Member>
const api::commands::json::ObjectPtr* entry(const std::string& _name,
                                            std::int64_t _ix,
                                            const StandardVariables& _vars,
                                            Member _member) {
  const auto* pipe = helpers::get_pipeline(_name, _vars);
  if (pipe == nullptr) return nullptr;
  const auto& list = pipe->*_member;
  if (_ix < 0 || static_cast<std::size_t>(_ix) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(_ix)];
}

}  // namespace

std::vector<std::vector<std::string>> new_feature_learner_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::feature_learners_);
  if (e == nullptr || !*e) return {};
  try {
    const auto learner = fl::parse(api::commands::json::Var(*e));
    if (const auto* k = dynamic_cast<const fl::KiteSpan*>(learner.get())) {
      return kite_span_rows(*k);
    }
    if (const auto* q = dynamic_cast<const fl::Quillan*>(learner.get())) {
      return quillan_rows(*q);
    }
    if (const auto* d = dynamic_cast<const fl::Dravik*>(learner.get())) {
      return tree_learner_rows(*d, "Dravik");
    }
    if (const auto* v = dynamic_cast<const fl::Vesko*>(learner.get())) {
      return tree_learner_rows(*v, "Vesko");
    }
  } catch (const std::exception&) {
    return {};
  }
  return {};
}

std::vector<std::vector<std::string>> new_predictor_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::predictors_);
  if (e == nullptr || !*e) return {};
  try {
    const auto predictor = pr::parse(api::commands::json::Var(*e));
    if (const auto* x = dynamic_cast<const pr::XGBoost*>(predictor.get())) {
      return xgboost_rows(*x);
    }
    if (const auto* l = dynamic_cast<const pr::LinearModel*>(predictor.get())) {
      return linear_rows(*l, l->type_);
    }
  } catch (const std::exception&) {
    return {};
  }
  return {};
}

std::vector<std::vector<std::string>> new_preprocessor_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::preprocessors_);
  if (e == nullptr || !*e) return {};
  try {
    const auto p = pp::parse(api::commands::json::Var(*e));
    return preprocessor_rows(*p);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace monitor::data::pipelineview
