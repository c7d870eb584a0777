// The rows of the monitor's pipeline page that the records' keys make: for
// each record the keys shown, in the page's order, with their help texts.
#include "records/PageRows.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace records {
namespace {

/// One row: the key, its help text and, where it is not the key without
/// its last "_", the name shown.
struct Row {
  std::string_view key_;
  std::string_view help_;
  std::string_view name_ = "";
};

constexpr std::string_view AGGREGATION =
    "List of aggregations for $ALGORITHM to consider.";
constexpr std::string_view ALLOW_SETS =
    "$ALGORITHM can summarize different categories into a sets for producing "
    "conditions. In the SQL statements, these sets might look like this: "
    "category IN ( 'value_1', 'value_2', ... ). This can be very powerful, but "
    "it can also produce features that are hard to read and might be prone to "
    "overfitting when the sampling_factor is too low.";
constexpr std::string_view DELTA_T =
    "Frequency with which lag variables will be explored in a time series "
    "setting. When set to 0.0, there will be no lag variables.";
constexpr std::string_view GAMMA = "Minimum improvement required for a split.";
constexpr std::string_view GRID_FACTOR =
    "$ALGORITHM will try a grid of critical values for your numerical "
    "features. A higher grid_factor will lead to more critical values being "
    "considered. This can increase the training time, but also lead to more "
    "accurate features.";
constexpr std::string_view LOSS_FUNCTION =
    "Loss function to be used to optimize your features. We recommend "
    "SquareLoss for regression problems and CrossEntropyLoss for "
    "classification problems.";
constexpr std::string_view MAX_DEPTH = "Maximum depth of the trees.";
constexpr std::string_view MAX_LAG =
    "Maximum number of steps taken into the past to form lag variables. The "
    "step size is determined by delta_t.";
constexpr std::string_view MAX_LENGTH =
    "The maximum length a subcondition can have. $ALGORITHM will create "
    "conditions in the form ( condition 1.1 AND condition 1.2 AND condition "
    "1.3 ) OR ( condition 2.1 AND condition 2.2 AND condition 2.3 ) ... . "
    "max_length determines the maximum number of conditions allowed in the "
    "brackets.";
constexpr std::string_view MIN_NUM_SAMPLES =
    "This determines the minimum number of samples a subcondition should "
    "apply to in order for it to be considered. A higher number for "
    "min_num_samples leads to less complex statements and less danger of "
    "overfitting.";
constexpr std::string_view N_MOST_FREQUENT =
    "$ALGORITHM can find the N most frequent categories in a categorical "
    "column and derive features from them. The parameter determines how many "
    "categories should be used.";
constexpr std::string_view NUM_FEATURES =
    "The number of features to be trained.";
constexpr std::string_view NUM_SUBFEATURES =
    "The number of subfeatures to be trained (only relevant for the snowflake "
    "schema).";
constexpr std::string_view NUM_THREADS =
    "Number of threads used by the Kelto engine. If set to zero or a negative "
    "value, the number of threads will be determined automatically by the "
    "Kelto engine.";
constexpr std::string_view REG_LAMBDA = "L2 regularization on the weights.";
constexpr std::string_view REGULARIZATION =
    "Regularizes your features. A higher regularization will lead to less "
    "complex features and less danger of overfitting. A regularization of 1.0 "
    "is very strong regularization that allows no conditions.";
constexpr std::string_view ROUND_ROBIN =
    "When round_robin is set to true, $ALGORITHM picks a different aggregation "
    "every time a new feature is generated.";
constexpr std::string_view SAMPLING_FACTOR_KITESPAN =
    "$ALGORITHM uses a sampling procedure (sampling without replacement) to "
    "train each of the features. The sampling_factor is proportional to the "
    "share of the samples randomly drawn from the population table every time "
    "$ALGORITHM generates a new feature. A lower sampling_factor (but still "
    "greater than 0.0), will lead to less danger of overfitting, less complex "
    "statements and faster training. When set to 1.0 (the default value), all "
    "samples are drawn from the population table.";

#define KELTO_BOOTSTRAP(SAMPLES)                                              \
  "$ALGORITHM uses a bootstrapping procedure (sampling with replacement) to " \
  "train each of the features. The sampling_factor is proportional to the "   \
  "share of the samples randomly drawn from the population table every time " \
  "$ALGORITHM generates a new feature. A lower sampling_factor (but still "   \
  "greater than 0.0), will lead to less danger of overfitting, less complex " \
  "statements and faster training. When set to 1.0 (the default value), the " \
  "sampling rate will be set such that roughly " SAMPLES                      \
  " samples are drawn from the population table. If the population table "    \
  "contains less than " SAMPLES                                               \
  " samples, $ALGORITHM will use standard bagging. When set to 0.0, there "   \
  "will be no sampling at all."

constexpr std::string_view SAMPLING_FACTOR_QUILLAN = KELTO_BOOTSTRAP("2,000");
constexpr std::string_view SAMPLING_FACTOR_TREES = KELTO_BOOTSTRAP("20,000");
#undef KELTO_BOOTSTRAP

constexpr std::string_view SEED =
    "Seed used for the random number generator that underlies the sampling "
    "procedure.";
constexpr std::string_view SHARE_AGGREGATIONS =
    "Every time a new feature is generated, the aggregation will be taken from "
    "a random subsample of possible aggregations and values to be aggregated. "
    "share_aggregations determines the size of that subsample. Only relevant "
    "when round_robin is false.";
constexpr std::string_view SHARE_CONDITIONS =
    "$ALGORITHM can randomly determine whether to try any particular "
    "condition. share_conditions determines the probability of a condition "
    "being tested.";
constexpr std::string_view SHRINKAGE =
    "$ALGORITHM works using a gradient-boosting-like algorithm. shrinkage "
    "determines the shrinkage or learning rate of the algorithm.";
constexpr std::string_view VOCAB_SIZE =
    "Determines the maximum number of words that are extracted in total from "
    "text columns. This can be interpreted as the maximum size of the bag of "
    "words.";

const std::vector<Row> TREE_ROWS = {{"delta_t_", DELTA_T},
                                    {"gamma_", GAMMA},
                                    {"max_depth_", MAX_DEPTH},
                                    {"min_num_samples_", MIN_NUM_SAMPLES},
                                    {"loss_function_", LOSS_FUNCTION},
                                    {"num_features_", NUM_FEATURES},
                                    {"num_subfeatures_", NUM_SUBFEATURES},
                                    {"reg_lambda_", REG_LAMBDA},
                                    {"sampling_factor_", SAMPLING_FACTOR_TREES},
                                    {"shrinkage_", SHRINKAGE},
                                    {"vocab_size_", VOCAB_SIZE}};

const std::vector<Row> LINEAR_ROWS = {
    {"reg_lambda_", "L2 regularization paramater."},
    {"learning_rate_",
     "Learning rate used. Only relevant for numerical updates."}};

#define KELTO_DART \
  "For dart booster only. Will be ignored by gbtree and gblinear."

/// The rows of the XGBoost records; the objective's text is the record's
/// own (`xgboost_rows`).
const std::vector<Row> XGBOOST_ROWS = {
    {"booster_",
     " Which base classifier to use. Possible values: gbtree, gblinear or "
     "dart."},
    {"colsample_bylevel_",
     "Subsample ratio for the columns used, for each level inside a tree."},
    {"colsample_bytree_",
     "Subsample ratio for the columns used, for each tree."},
    {"early_stopping_rounds_",
     "The number of iterations without improvement on the validation set "
     "that trigger early stopping."},
    {"gamma_",
     " Minimum loss reduction required for a further split. A higher value "
     "means stronger regularization."},
    {"learning_rate_", "Learning rate for the gradient boosting algorithm."},
    {"max_delta_step_",
     "The maximum delta step allowed for the weight estimation of each tree."},
    {"max_depth_", "Maximum allowed depth of the trees."},
    {"min_child_weights_",
     "Minimum sum of weights needed in each child node for a split."},
    {"n_estimators_", "Number of estimators (trees)."},
    {"normalize_type_", KELTO_DART},
    {"objective_", ""},
    {"one_drop_", KELTO_DART
     " If set to true, then at least one tree will always be dropped out."},
    {"rate_drop_", KELTO_DART
     " Dropout rate for trees - determines the probability that a tree will "
     "be dropped out."},
    {"reg_alpha_", "L1 regularization on the weights."},
    {"reg_lambda_", "L2 regularization on the weights."},
    {"sample_type_", KELTO_DART
     " If set to uniform, then every tree is equally likely to be dropped "
     "out. If set to weighted, then the dropout probability will be "
     "proportional to a tree's weight."},
    {"skip_drop_", KELTO_DART
     " Probability of skipping the dropout during a given iteration."},
    {"subsample_", "Subsample ratio of the training rows for each tree."}};

#undef KELTO_DART

/// The XGBoost rows with the objective's text of the record `_type`.
std::vector<Row> xgboost_rows(const std::string_view _type) {
  auto rows = XGBOOST_ROWS;
  for (auto& row : rows) {
    if (row.key_ != "objective_") continue;
    row.help_ =
        _type == "XGBoostClassifier"
            ? "The learning objective of the classification: "
              "binary:logistic (the default) gives probabilities."
        : _type == "XGBoostRegressor"
            ? "The learning objective of the regression: reg:squarederror "
              "(the default) minimises the squared error."
            : "The learning objective: one of a regression "
              "(reg:squarederror, the default) or one of a classification "
              "(binary:logistic).";
  }
  return rows;
}

/// The rows of each record on the page, by its type.
const std::vector<std::pair<std::string_view, std::vector<Row>>>& pages() {
  static const std::vector<std::pair<std::string_view, std::vector<Row>>>
      PAGES = {
          {"KiteSpan",
           {{"aggregation_", AGGREGATION},
            {"delta_t_", DELTA_T},
            {"loss_function_", LOSS_FUNCTION},
            {"max_lag_", MAX_LAG},
            {"n_most_frequent_", N_MOST_FREQUENT},
            {"num_features_", NUM_FEATURES},
            {"num_threads_", NUM_THREADS},
            {"sampling_factor_", SAMPLING_FACTOR_KITESPAN},
            {"vocab_size_", VOCAB_SIZE}}},
          {"Quillan",
           {{"aggregation_", AGGREGATION},
            {"allow_sets_", ALLOW_SETS},
            {"grid_factor_", GRID_FACTOR},
            {"delta_t_", DELTA_T},
            {"loss_function_", LOSS_FUNCTION},
            {"max_length_", MAX_LENGTH},
            {"min_num_samples_", MIN_NUM_SAMPLES},
            {"num_features_", NUM_FEATURES},
            {"num_subfeatures_", NUM_SUBFEATURES},
            {"num_threads_", NUM_THREADS},
            {"regularization_", REGULARIZATION},
            {"round_robin_", ROUND_ROBIN},
            {"sampling_factor_", SAMPLING_FACTOR_QUILLAN},
            {"seed_", SEED},
            {"share_aggregations_", SHARE_AGGREGATIONS},
            {"share_conditions_", SHARE_CONDITIONS},
            {"shrinkage_", SHRINKAGE},
            {"vocab_size_", VOCAB_SIZE}}},
          {"Dravik", TREE_ROWS},
          {"Vesko", TREE_ROWS},
          {"LinearRegression", LINEAR_ROWS},
          {"LogisticRegression", LINEAR_ROWS},
          {"XGBoostClassifier", xgboost_rows("XGBoostClassifier")},
          {"XGBoostRegressor", xgboost_rows("XGBoostRegressor")},
          {"XGBoostPredictor", xgboost_rows("XGBoostPredictor")},
          {"CategoryTrimmer",
           {{"max_num_categories_",
             "The maximum cardinality allowed. If the cardinality is higher "
             "than that, only the most frequent categories will be kept, all "
             "others will be trimmed."},
            {"min_freq_",
             "The minimum frequency required for a category to be "
             "included."}}},
          {"Imputation",
           {{"add_dummies_",
             "Whether you want to add dummy columns that indicate whether a "
             "field has been imputated."}}},
          {"Mapping",
           {{"aggregation_",
             "The aggregations to apply to the target variables.",
             "aggregations"},
            {"min_freq_", "The minimum number of unique targets to aggregate."},
            {"multithreading_",
             "Whether you want to apply multithreading to the Mapping "
             "preprocessor."}}},
          {"Substring",
           {{"begin_", "The beginning of the substring to extract."},
            {"length_", "The length of the substring to extract."},
            {"unit_",
             "Limits the units to which the substring preprocessor is "
             "applied."}}}};
  return PAGES;
}

}  // namespace

std::vector<RecordRules> with_page_rows(std::vector<RecordRules> _tables) {
  for (const auto& [type, rows] : pages()) {
    auto table = std::find_if(
        _tables.begin(), _tables.end(),
        [type = type](const RecordRules& _t) { return _t.type_ == type; });
    if (table == _tables.end()) {
      throw std::logic_error("The pipeline page lists rows of '" +
                             std::string(type) + "', which has no table.");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto key = std::find_if(
          table->keys_.begin(), table->keys_.end(),
          [&](const KeyRule& _k) { return _k.name_ == rows[i].key_; });
      if (key == table->keys_.end() || key->state_ || key->page_row_ != 0) {
        throw std::logic_error(
            "The pipeline page's row '" + std::string(rows[i].key_) + "' of '" +
            std::string(type) + "' names no key of its table, or one twice.");
      }
      key->page_row_ = static_cast<int>(i + 1);
      key->page_help_ = rows[i].help_;
      key->page_name_ = rows[i].name_;
    }
  }
  return _tables;
}

}  // namespace records
