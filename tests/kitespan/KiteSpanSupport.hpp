/*
 * Turns JSON text and data frames into the arguments a KiteSpan learner takes, and turns what it
 * gives back into plain vectors and strings that tests can compare. A test makes a learner from
 * settings() and placeholder(), fits it on fit_params(), and only then calls transform_params() or
 * script_of(), because both read the state of the learner. The tables handed to fit_params() and
 * transform_params() should be the same, since each call derives the word indices afresh from its
 * own arguments.
 */
#ifndef TESTS_KITESPAN_KITESPANSUPPORT_HPP_
#define TESTS_KITESPAN_KITESPANSUPPORT_HPP_

// What the KiteSpan tests share, among it a logger that keeps every line
// logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "logging/AbstractLogger.hpp"
#include "schema/StringIterator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test {

/// Keeps every line logged, in order.
class CollectingLogger : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override {
    // Threads of a learner may share one logger, so each append holds the lock; the order kept is
    // the order in which they got it.
    std::lock_guard<std::mutex> lock(mtx_);
    lines_.push_back(_msg);
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mtx_);
    // The copy is made before the lock is released, so a caller can walk the result while other
    // threads go on logging.
    return lines_;
  }

 private:
  // Both members are mutable because log() is const and yet has to lock and append.
  mutable std::mutex mtx_;
  mutable std::vector<std::string> lines_;
};

/// KiteSpan settings: the given aggregations and the rest as named.
inline std::shared_ptr<const kitespan::Hyperparameters> settings(
    const std::string& _aggregations, const int _num_features,
    const int _num_threads = 1, const size_t _n_most_frequent = 0,
    const std::string& _extra = "") {
  // The pieces are pasted in unescaped. _aggregations must be a whole JSON array, such as ["AVG",
  // "SUM"], and _extra must be empty or begin with a comma, as in , "delta_t_": 10, because it
  // follows the last field directly.
  const auto obj =
      parse_object(R"({"aggregation_": )" + _aggregations +
                   R"(, "loss_function_": "SquareLoss", "min_df_": 1,
          "n_most_frequent_": )" +
                   std::to_string(_n_most_frequent) + R"(, "num_features_": )" +
                   std::to_string(_num_features) + R"(, "num_threads_": )" +
                   std::to_string(_num_threads) +
                   R"(, "silent_": true, "vocab_size_": 100)" + _extra + "}");
  return std::make_shared<const kitespan::Hyperparameters>(*obj);
}

/// A placeholder from its JSON text.
inline std::shared_ptr<const helpers::Placeholder> placeholder(
    const std::string& _json) {
  return std::make_shared<const helpers::Placeholder>(*parse_object(_json));
}

/// The fit record of the tables, text indices built as the adapter does.
inline helpers::FitParams fit_params(
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  // The same 1 and 100 that settings() writes as min_df_ and vocab_size_.
  const helpers::VocabularyContainer vocabulary(1, 100, _population,
                                                _peripheral);
  // The order is fixed: the word indices need the vocabulary, and the row indices below are built
  // from the word indices.
  const helpers::WordIndexContainer words(_population, _peripheral, vocabulary);
  return helpers::FitParams{.feature_container = std::nullopt,
                            .logger = _logger,
                            .peripheral = _peripheral,
                            .population = _population,
                            .row_indices = helpers::RowIndexContainer(words),
                            .temp_dir = std::nullopt,
                            .word_indices = words};
}

/// The transform record of all features of a fitted learner.
inline helpers::TransformParams transform_params(
    const kitespan::algorithm::KiteSpan& _learner,
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr) {
  // Lists 0 to num_features() - 1, so three features give 0, 1, 2 and position k of the result
  // belongs to feature k.
  std::vector<size_t> index;
  for (size_t i = 0; i < _learner.num_features(); ++i) {
    index.push_back(i);
  }
  // Only the word indices of this record are used; its row indices are dropped.
  const auto fp = fit_params(_population, _peripheral);
  return helpers::TransformParams{.feature_container = std::nullopt,
                                  .index = index,
                                  .logger = _logger,
                                  .peripheral = _peripheral,
                                  .population = _population,
                                  .temp_dir = std::nullopt,
                                  .word_indices = fp.word_indices};
}

/// The features as rows of values: result[feature][row].
inline std::vector<std::vector<double>> values_of(
    const helpers::Features& _features) {
  std::vector<std::vector<double>> result;
  for (const auto& f : _features) {
    // Copies the column, so the result stays valid after the features are gone. Comparing two
    // results is exact, and a NaN in either makes them unequal.
    result.emplace_back(f.begin(), f.end());
  }
  return result;
}

/// The model's statements in a dialect, with the category codes of the
/// frames read from _categories.
template <class Categories>
std::vector<std::string> script_of(
    const kitespan::algorithm::KiteSpan& _model, const Categories& _categories,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix) {
  // The lambda holds _categories by reference, which is enough because the iterator does not
  // outlive this call. Categories needs size() and an operator[] that accepts a 32-bit integer.
  const schema::StringIterator iterator(
      [&_categories](size_t i) {
        return _categories[static_cast<std::int32_t>(i)];
      },
      _categories.size());
  // The second argument has one empty entry, which suits a model with a single joined table; the
  // thread count tests join two and build their own tree with two entries. The peripheral schema
  // is dereferenced, so it must be set by now.
  const helpers::VocabularyTree vocabulary({}, {{}}, _model.placeholder(),
                                           _model.peripheral(),
                                           *_model.peripheral_schema());
  return _model.to_sql(iterator, vocabulary, _dialect, _prefix, 0, true);
}

}  // namespace kelto::test

#endif  // TESTS_KITESPAN_KITESPANSUPPORT_HPP_
