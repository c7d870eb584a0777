/*
 * Builds what a test needs around a DecisionTreeEnsemble and turns its results into plain vectors
 * and strings. A typical test goes from settings() to make(), fits with fit_params(), and then
 * reads features() or passes the output of to_sql() through one_per_feature(). fit_params() and
 * features() each derive the vocabulary and word indexes from the tables they are given, so both
 * should get the same tables. The helpers keep no state between calls; only a Lines object gathers
 * something over time.
 */
#ifndef TESTS_QUILLAN_QUILLANSUPPORT_HPP_
#define TESTS_QUILLAN_QUILLANSUPPORT_HPP_

// What the Quillan tests share, among it a logger that keeps every line logged.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "logging/AbstractLogger.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test::quillan_support {

/// Keeps every line logged, in order.
class Lines : public logging::AbstractLogger {
 public:
  // Locked, so that several threads may log to one object; the order kept is the order in which
  // they get the lock.
  void log(const std::string& _msg) const override {
    std::lock_guard<std::mutex> lock(mtx_);
    lines_.push_back(_msg);
  }

  // Returns a copy made under the lock, so the caller can go through it while logging continues.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return lines_;
  }

 private:
  // Both members are mutable because log() is const in the interface and still has to lock and
  // append.
  mutable std::mutex mtx_;
  mutable std::vector<std::string> lines_;
};

using quillan::ensemble::DecisionTreeEnsemble;

/// A population table whose only column is the target y(i) of each row i.
template <class Target>
helpers::DataFrame population_of(const size_t _n, Target&& _y) {
  auto y = std::make_shared<std::vector<double>>();
  for (size_t i = 0; i < _n; ++i) {
    // _y is called once per row, in ascending order, so a target that draws from a generator gives
    // repeatable values.
    y->push_back(_y(i));
  }
  // Only the name and the target are set; a test that needs join keys or time stamps has to build
  // its table in another way.
  helpers::DataFrameParams params;
  params.name = "population";
  params.targets = std::vector<helpers::Column<double>>(
      1, helpers::Column<double>(std::shared_ptr<const std::vector<double>>(y),
                                 "y"));
  return helpers::DataFrame(params);
}

/// The row numbers 0 .. _n - 1.
inline std::shared_ptr<const std::vector<size_t>> all_rows(const size_t _n) {
  // For 3 this gives 0, 1, 2; for 0 an empty vector, not a null pointer.
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < _n; ++i) {
    rows->push_back(i);
  }
  return rows;
}

/// Quillan settings: these tests' defaults, any key replaced by _extra
/// (written as ', "key": value').
inline std::string settings_json(const std::string& _aggregations,
                                 const std::string& _extra = "") {
  // _aggregations is pasted in as JSON, so it must be the text of a whole array, such as ["AVG",
  // "SUM"].
  auto obj = parse_object(R"({"aggregation_": )" + _aggregations + R"(,
      "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 1, "min_num_samples_": 1,
      "num_features_": 1, "num_subfeatures_": 1, "num_threads_": 1,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.0, "silent_": true, "min_df_": 1, "vocab_size_": 100})");
  if (!_extra.empty()) {
    // substr(1) cuts the leading comma: ', "shrinkage_": 0.5' becomes {"shrinkage_": 0.5}. Without
    // that comma the first character of the key's quotes would be lost.
    const auto extra = parse_object("{" + _extra.substr(1) + "}");
    for (const auto& [key, value] : *extra) {
      // set() overwrites a default of the same name and adds a key that is new, so no key appears
      // twice.
      obj->set(key, value);
    }
  }
  std::ostringstream s;
  obj->stringify(s);
  return s.str();
}

inline std::shared_ptr<const quillan::descriptors::Hyperparameters> settings(
    const std::string& _aggregations, const std::string& _extra = "") {
  return std::make_shared<const quillan::descriptors::Hyperparameters>(
      *parse_object(settings_json(_aggregations, _extra)));
}

/// One join of the population on "id" with table "p", time stamps "ts"
/// when _ts.
inline std::shared_ptr<const helpers::Placeholder> one_join(
    const bool _ts = false) {
  // Either way the time stamp lists hold one entry, matching the single joined table.
  const std::string ts = _ts ? "ts" : "";
  return std::make_shared<const helpers::Placeholder>(*parse_object(
      R"({"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [")" +
      ts + R"("], "other_time_stamps_used_": [")" + ts + R"("],
      "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
      "joined_tables_": [{"name_": "p"}]})"));
}

// The one name has to be that of the joined table in one_join().
inline std::shared_ptr<const std::vector<std::string>> names() {
  return std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"p"});
}

inline DecisionTreeEnsemble make(
    const std::shared_ptr<const quillan::descriptors::Hyperparameters>& _hp,
    const bool _ts = false) {
  // The learner comes back unfitted. Tests with other joins construct the ensemble themselves with
  // their own placeholder.
  return DecisionTreeEnsemble(_hp, names(), one_join(_ts));
}

inline helpers::FitParams fit_params(
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  // These are the numbers that settings_json() gives for min_df_ and vocab_size_, but written out
  // here: replacing those keys through _extra does not change this vocabulary.
  const helpers::VocabularyContainer vocabulary(1, 100, _population,
                                                _peripheral);
  const helpers::WordIndexContainer words(_population, _peripheral, vocabulary);
  // The row indexes are made from the same word indexes that are passed along, so the two agree.
  return helpers::FitParams{.feature_container = std::nullopt,
                            .logger = _logger,
                            .peripheral = _peripheral,
                            .population = _population,
                            .row_indices = helpers::RowIndexContainer(words),
                            .temp_dir = std::nullopt,
                            .word_indices = words};
}

/// All features of a fitted learner as result[feature][row].
inline std::vector<std::vector<double>> features(
    const DecisionTreeEnsemble& _learner, const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  // transform() is given the indexes of the features wanted; here that is each one from 0 to
  // num_features() - 1.
  std::vector<size_t> index;
  for (size_t i = 0; i < _learner.num_features(); ++i) {
    index.push_back(i);
  }
  // Called for its word indexes alone, which transform() needs too.
  const auto fp = fit_params(_population, _peripheral);
  const auto result = _learner.transform(
      helpers::TransformParams{.feature_container = std::nullopt,
                               .index = index,
                               .logger = _logger,
                               .peripheral = _peripheral,
                               .population = _population,
                               .temp_dir = std::nullopt,
                               .word_indices = fp.word_indices});
  std::vector<std::vector<double>> values;
  for (const auto& f : result) {
    // Copied into vectors of double, so that tests can compare whole results with ==.
    values.emplace_back(f.begin(), f.end());
  }
  return values;
}

/// The statements of an export, each statement that computes several
/// features at once (its table's name ends in "_SHARED") put in front of
/// the statement after it: one statement per feature (and per table of
/// subfeatures), in the order they run.
inline std::vector<std::string> one_per_feature(
    const std::vector<std::string>& _sql) {
  std::vector<std::string> result;
  std::string pending;
  for (const auto& statement : _sql) {
    // Only the text up to the first semicolon decides, so a statement that merely reads a shared
    // table further down is not taken for one. Without a semicolon the whole statement is
    // searched.
    const auto head = statement.substr(0, statement.find(';'));
    if (head.find("_SHARED\"") != std::string::npos) {
      // Shared statements in a row pile up here until an ordinary one follows: S, A, B becomes S +
      // A, B.
      pending += statement;
      continue;
    }
    result.push_back(pending + statement);
    pending.clear();
  }
  // Shared statements at the very end have no successor and form an entry of their own, so no SQL
  // is dropped.
  if (!pending.empty()) {
    result.push_back(pending);
  }
  return result;
}

}  // namespace kelto::test::quillan_support

#endif  // TESTS_QUILLAN_QUILLANSUPPORT_HPP_
