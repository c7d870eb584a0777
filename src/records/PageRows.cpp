// The rows of the monitor's pipeline page that the records' keys make: for
// each record the keys shown, in the page's order (their help texts are the
// keys' meanings in the tables).
#include "records/PageRows.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace records {
namespace {

/// One row: the key and, where it is not the key without its last "_", the
/// name shown. Its help text is the key's meaning in the table, the one
/// text the client, the docs and the page share.
struct Row {
  // Must equal the name_ of a key in the record's table, trailing underscore included, since
  // with_page_rows compares the two as they stand.
  std::string_view key_;
  std::string_view name_ = "";
};

// Shared by Dravik and Vesko, so only keys that both tables have may stand here: allow_avg_ would
// make with_page_rows throw for Dravik, include_categorical_ for Vesko.
const std::vector<Row> TREE_ROWS = {
    {"delta_t_"},         {"gamma_"},         {"max_depth_"},
    {"min_num_samples_"}, {"loss_function_"}, {"num_features_"},
    {"num_subfeatures_"}, {"reg_lambda_"},    {"sampling_factor_"},
    {"shrinkage_"},       {"vocab_size_"}};

// The order here decides the page, not the order in the table: reg_lambda_ gets row 1 and
// learning_rate_ row 2, although linear_keys lists learning_rate_ first.
const std::vector<Row> LINEAR_ROWS = {{"reg_lambda_"}, {"learning_rate_"}};

// Leaves out five keys of the table, which with_page_rows then does not touch: external_memory_,
// n_jobs_, num_parallel_tree_, silent_ and tree_method_.
const std::vector<Row> XGBOOST_ROWS = {{"booster_"},
                                       {"colsample_bylevel_"},
                                       {"colsample_bytree_"},
                                       {"early_stopping_rounds_"},
                                       {"gamma_"},
                                       {"learning_rate_"},
                                       {"max_delta_step_"},
                                       {"max_depth_"},
                                       {"min_child_weights_"},
                                       {"n_estimators_"},
                                       {"normalize_type_"},
                                       {"objective_"},
                                       {"one_drop_"},
                                       {"rate_drop_"},
                                       {"reg_alpha_"},
                                       {"reg_lambda_"},
                                       {"sample_type_"},
                                       {"skip_drop_"},
                                       {"subsample_"}};

/// The rows of each record on the page, by its type.
const std::vector<std::pair<std::string_view, std::vector<Row>>>& pages() {
  // Built at the first call, when the shared lists above are copied in, so that call must come
  // after this file's globals are initialised. A record without an entry, such as Seasonal, simply
  // gets no rows.
  static const std::vector<std::pair<std::string_view, std::vector<Row>>>
      PAGES = {{"KiteSpan",
                {{"aggregation_"},
                 {"delta_t_"},
                 {"loss_function_"},
                 {"max_lag_"},
                 {"n_most_frequent_"},
                 {"num_features_"},
                 {"num_threads_"},
                 {"sampling_factor_"},
                 {"vocab_size_"}}},
               {"Quillan",
                {{"aggregation_"},
                 {"allow_sets_"},
                 {"grid_factor_"},
                 {"delta_t_"},
                 {"loss_function_"},
                 {"max_length_"},
                 {"min_num_samples_"},
                 {"num_features_"},
                 {"num_subfeatures_"},
                 {"num_threads_"},
                 {"regularization_"},
                 {"round_robin_"},
                 {"sampling_factor_"},
                 {"seed_"},
                 {"share_aggregations_"},
                 {"share_conditions_"},
                 {"shrinkage_"},
                 {"vocab_size_"}}},
               {"Dravik", TREE_ROWS},
               {"Vesko", TREE_ROWS},
               {"LinearRegression", LINEAR_ROWS},
               {"LogisticRegression", LINEAR_ROWS},
               {"XGBoostClassifier", XGBOOST_ROWS},
               {"XGBoostRegressor", XGBOOST_ROWS},
               {"XGBoostPredictor", XGBOOST_ROWS},
               {"CategoryTrimmer", {{"max_num_categories_"}, {"min_freq_"}}},
               {"Imputation", {{"add_dummies_"}}},
               {"Mapping",
                {{"aggregation_", "aggregations"},
                 {"min_freq_"},
                 {"multithreading_"}}},
               {"Substring", {{"begin_"}, {"length_"}, {"unit_"}}}};
  return PAGES;
}

}  // namespace

// Takes the tables by value and marks them in place, so the caller gets either the finished tables
// or an exception, not tables with half their rows set.
std::vector<RecordRules> with_page_rows(std::vector<RecordRules> _tables) {
  for (const auto& [type, rows] : pages()) {
    auto table = std::find_if(
        _tables.begin(), _tables.end(),
        [type = type](const RecordRules& _t) { return _t.type_ == type; });
    // A type without a table means that the page and the tables have drifted apart; this ends in
    // an exception rather than in rows that are silently dropped.
    if (table == _tables.end()) {
      throw std::logic_error("The pipeline page lists rows of '" +
                             std::string(type) + "', which has no table.");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto key = std::find_if(
          table->keys_.begin(), table->keys_.end(),
          [&](const KeyRule& _k) { return _k.name_ == rows[i].key_; });
      // The end test comes first because the other two read through key. Keys the engine writes
      // itself are refused, and a page_row_ other than 0 means that an earlier row of the same
      // record already took the key.
      if (key == table->keys_.end() || key->state_ || key->page_row_ != 0) {
        throw std::logic_error(
            "The pipeline page's row '" + std::string(rows[i].key_) + "' of '" +
            std::string(type) + "' names no key of its table, or one twice.");
      }
      // Counted from 1, since 0 marks a key without a row: Mapping's aggregation_, min_freq_ and
      // multithreading_ get 1, 2 and 3.
      key->page_row_ = static_cast<int>(i + 1);
      key->page_name_ = rows[i].name_;
    }
  }
  return _tables;
}

}  // namespace records
