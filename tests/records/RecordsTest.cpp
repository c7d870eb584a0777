// The record tables: every fault of a record in one message, unknown keys as
// warnings, thread counts capped, hyperparameters beyond their bounds refused.

#include "records/Records.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;

// This record has nothing missing, unknown or out of bounds, so a fault reported in a test comes
// from that test's own changes. A key that the KiteSpan table newly requires must be added here
// too, or the exact messages below gain a missing key.
const char* const KITESPAN = R"({"type_": "KiteSpan", "aggregation_": ["COUNT"],
  "loss_function_": "SquareLoss", "min_df_": 1, "n_most_frequent_": 0,
  "num_features_": 1, "num_threads_": 1, "silent_": true, "vocab_size_": 0})";

/// The record _base with the keys of _changes set (null removes a key).
Poco::JSON::Object::Ptr with(const char* _base, const std::string& _changes) {
  // The base is kept as text and parsed on each call, so what one case sets or removes does not
  // reach the next.
  auto obj = parse_object(_base);
  const auto changes = parse_object(_changes);
  for (const auto& [key, value] : *changes) {
    // Poco parses a JSON null into an empty Var, which marks the key for removal here. A record
    // that holds a null at its top level therefore cannot be built through this helper.
    if (value.isEmpty()) {
      obj->remove(key);
    } else {
      obj->set(key, value);
    }
  }
  return obj;
}

// The field message holds the whole expected text, compared for equality, so a change of wording
// or of order in a message fails the case. The changes are a std::string because one case joins
// two literals.
struct Case {
  const char* what;
  const char* base;
  std::string changes;
  std::string message;
};

TEST(Records, EveryFaultOfARecordIsNamedInOneMessage) {
  // Both tree counts start within their bounds (100 of at most 100000, and 1 of at most 1000), so
  // each XGBoost case below faults just the key that it raises.
  const char* const XGBOOST = R"({"type_": "XGBoostRegressor",
    "booster_": "gbtree", "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
    "early_stopping_rounds_": 10, "gamma_": 0.0, "learning_rate_": 0.2,
    "max_delta_step_": 0.0, "max_depth_": 3, "min_child_weights_": 1.0,
    "n_estimators_": 100, "n_jobs_": 1, "normalize_type_": "tree",
    "num_parallel_tree_": 1, "objective_": "reg:squarederror",
    "one_drop_": false, "rate_drop_": 0.0, "reg_alpha_": 0.0,
    "reg_lambda_": 1.0, "sample_type_": "uniform", "silent_": true,
    "skip_drop_": 0.0, "subsample_": 1.0})";
  // The optional key propositionalization_ is left out: the grid case adds none and still expects
  // a single fault.
  const char* const QUILLAN = R"({"type_": "Quillan", "aggregation_": ["AVG"],
    "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
    "loss_function_": "SquareLoss", "max_length_": 4, "min_num_samples_": 1,
    "num_features_": 10, "num_subfeatures_": 5, "num_threads_": 0,
    "regularization_": 0.01, "round_robin_": false, "sampling_factor_": 1.0,
    "seed_": 5489, "share_aggregations_": 0.0, "share_conditions_": 1.0,
    "shrinkage_": 0.0})";
  // The backslash belongs to the JSON, not to C++: in a raw string it reaches the parser, which
  // turns the escaped quote into a single double quote.
  const char* const READ_CSV = R"({"type_": "DataFrame.read_csv",
    "name_": "df", "append_": false, "categorical_": [], "fnames_": ["a.csv"],
    "join_keys_": [], "num_lines_read_": 0, "numerical_": [],
    "quotechar_": "\"", "sep_": ",", "skip_": 0, "targets_": [], "text_": [],
    "time_formats_": [], "time_stamps_": []})";

  // The messages fix how faults are joined. Missing keys come first in one list, "missing key" for
  // one and "missing keys" for several, then the faults of present keys, parted by semicolons. The
  // first case removes min_df_ and silent_ and mistypes num_features_, and all three must show in
  // one text. In the nested case the inner faults stand in brackets behind the outer key; the
  // inner record has no type_, yet is checked as a KiteSpan and type_ is not called missing.
  const std::vector<Case> cases = {
      {"two missing keys and a mistyped one", KITESPAN,
       R"({"min_df_": null, "silent_": null, "num_features_": "ten"})",
       "KiteSpan: missing keys 'min_df_', 'silent_'; 'num_features_' must be "
       "an integer."},
      {"one missing key", KITESPAN, R"({"aggregation_": null})",
       "KiteSpan: missing key 'aggregation_'."},
      {"a fraction where a whole number belongs", KITESPAN,
       R"({"vocab_size_": 1.5})",
       "KiteSpan: 'vocab_size_' must be an integer."},
      {"a list of anything but strings", KITESPAN,
       R"({"aggregation_": ["COUNT", 3]})",
       "KiteSpan: 'aggregation_' must be an array of strings."},
      {"a text that is no boolean", KITESPAN, R"({"silent_": "quiet"})",
       "KiteSpan: 'silent_' must be a boolean."},
      {"an array where a boolean belongs", KITESPAN, R"({"silent_": [true]})",
       "KiteSpan: 'silent_' must be a boolean."},
      {"a string given as a boolean", KITESPAN, R"({"loss_function_": true})",
       "KiteSpan: 'loss_function_' must be a string."},
      {"a negative size", KITESPAN, R"({"min_df_": -1})",
       "KiteSpan: 'min_df_' must be at least 0, got -1."},
      {"too many features", KITESPAN, R"({"num_features_": 1000000000})",
       "KiteSpan: 'num_features_' must be at most 100000, got 1000000000."},
      {"too many trees", XGBOOST, R"({"n_estimators_": 1000000000})",
       "XGBoostRegressor: 'n_estimators_' must be at most 100000, got "
       "1000000000."},
      {"too many parallel trees", XGBOOST, R"({"num_parallel_tree_": 1000000})",
       "XGBoostRegressor: 'num_parallel_tree_' must be at most 1000, got "
       "1000000."},
      {"a grid beyond any data", QUILLAN, R"({"grid_factor_": 1e9})",
       "Quillan: 'grid_factor_' must be at most 1000, got 1000000000."},
      {"a faulty nested record", QUILLAN,
       std::string(R"({"propositionalization_": )") +
           R"({"aggregation_": ["COUNT"], "silent_": "no"}})",
       "Quillan: in 'propositionalization_' (a KiteSpan record: missing keys "
       "'loss_function_', 'min_df_', 'n_most_frequent_', 'num_features_', "
       "'num_threads_', 'vocab_size_'; 'silent_' must be a boolean)."},
      {"file names that are no strings", READ_CSV,
       R"({"fnames_": [true, 1.5], "sep_": [1, 2]})",
       "DataFrame.read_csv: 'fnames_' must be an array of strings; 'sep_' "
       "must be a string."},
  };

  for (const auto& c : cases) {
    const auto record = with(c.base, c.changes);
    const auto type = record->getValue<std::string>("type_");
    // EXPECT_EQ lets the loop go on after a failure, so one wrong message does not hide the
    // others; the text in what tells which case failed.
    EXPECT_EQ(error_of([&] { records::check_record(type, *record); }),
              c.message)
        << c.what;
  }
}

TEST(Records, CompleteRecordsPassAndWholeDoublesCountAsIntegers) {
  // JSON keeps 20.0 as a double, yet it passes as a whole number and reads back as 20. The 1.5 in
  // the case table above is refused for the same kind of key.
  const auto record = with(KITESPAN, R"({"num_features_": 20.0})");
  const auto checked = records::check_record("KiteSpan", *record);
  EXPECT_TRUE(checked.warnings_.empty());
  EXPECT_EQ(checked.record_.getValue<int>("num_features_"), 20);
}

// Numbers and the texts "true" and "false" are booleans as the getters
// read them.
TEST(Records, BooleansGivenAsNumbersOrTextsPass) {
  // The text "1" passes as well, while "quiet" and an array are refused in the case table above.
  // Just the absence of an exception is tested here, not the value that results.
  for (const auto* changes :
       {R"({"silent_": 1})", R"({"silent_": 0})", R"({"silent_": "true"})",
        R"({"silent_": "false"})", R"({"silent_": "1"})"}) {
    const auto record = with(KITESPAN, changes);
    EXPECT_NO_THROW(records::check_record("KiteSpan", *record)) << changes;
  }
}

TEST(Records, UnknownKeysAreNamedInAWarning) {
  const auto record =
      with(KITESPAN, R"({"num_featurs_": 5, "colour_": "red"})");
  const auto checked = records::check_record("KiteSpan", *record);
  // Both keys share one warning, and they are named in alphabetical order although num_featurs_
  // was given first. The check returns normally, so a misspelt key does not stop a record.
  EXPECT_EQ(checked.warnings_,
            (std::vector<std::string>{"KiteSpan: unknown keys 'colour_', "
                                      "'num_featurs_' ignored."}));
}

TEST(Records, ThreadCountsAboveAFewTimesTheHardwareAreLowered) {
  // The limit depends on the machine, so the cases are built around it instead of around fixed
  // numbers.
  const auto limit = static_cast<int>(records::max_threads());
  // The values limit + 1 and limit test both sides of the bound. Zero and -1 must come back
  // unchanged, so lowering touches large counts and does not lift small ones. The pair 2, 2 needs
  // a limit of at least 2.
  for (const auto& [asked, got] :
       std::vector<std::pair<int, int>>{{1000000, limit},
                                        {limit + 1, limit},
                                        {limit, limit},
                                        {2, 2},
                                        {0, 0},
                                        {-1, -1}}) {
    auto record = with(KITESPAN, "{}");
    record->set("num_threads_", asked);
    // An excessive thread count is not an error, unlike an excessive num_features_: the check
    // returns a record_ with the lowered number.
    const auto checked = records::check_record("KiteSpan", *record);
    EXPECT_EQ(checked.record_.getValue<int>("num_threads_"), got) << asked;
  }
}

TEST(Records, EveryTableNamesEachKeyOnce) {
  for (const auto& table : records::record_rules()) {
    std::set<std::string_view> seen;
    for (const auto& key : table.keys_) {
      // The insert reports false for a name already in the set, which is how a key listed twice in
      // one table is found.
      EXPECT_TRUE(seen.insert(key.name_).second)
          << table.type_ << " " << key.name_;
      // The key type_ selects the table, so it must not be listed as a key of one.
      EXPECT_NE(key.name_, "type_") << table.type_;
    }
    // Addresses are compared, not contents. Two tables with the same type_ would fail here, as one
    // lookup cannot return both.
    EXPECT_EQ(records::find_rules(table.type_), &table);
  }
}

}  // namespace

namespace {

// Bounds hold when a record is defined; a record saved before a bound was
// set (or lowered) loads as it was saved.
TEST(Records, BoundsHoldWhenARecordIsDefinedNotWhenAStoredOneLoads) {
  // The same record, 150000 against a bound of 100000, goes through both checks, so only the
  // origin can account for the different outcome.
  const auto record = with(KITESPAN, R"({"num_features_": 150000})");
  EXPECT_EQ(error_of([&] { records::check_record("KiteSpan", *record); }),
            "KiteSpan: 'num_features_' must be at most 100000, got 150000.");
  const auto stored =
      records::check_record("KiteSpan", *record, records::Origin::stored);
  // The value must come back as saved, not lowered to the bound.
  EXPECT_EQ(stored.record_.getValue<int>("num_features_"), 150000);
  // Kinds and required keys still hold: the reader needs them.
  const auto broken = with(KITESPAN, R"({"num_features_": "many"})");
  EXPECT_EQ(error_of([&] {
              records::check_record("KiteSpan", *broken,
                                    records::Origin::stored);
            }),
            "KiteSpan: 'num_features_' must be an integer.");
}

}  // namespace
