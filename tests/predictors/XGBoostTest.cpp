// Tests of XGBoost: messages in the order the keys are read; types and tasks;
// minus one is a value and tiny learning rates reach the library.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include "predictors/Columns.hpp"
#include "predictors/PredictorParser.hpp"
#include "predictors/XGBoostHyperparams.hpp"
#include "predictors/XGBoostPredictor.hpp"

namespace {

using namespace test_predictors;
using predictors::FloatFeature;
using predictors::IntFeature;
using predictors::PredictorImpl;
using predictors::XGBoostPredictor;

// Drives the XGBoost predictor from its settings through training to prediction, storage and
// importances. Settings start as JSON text that make turns into a predictor bound to a
// PredictorImpl, which describes the input columns; fit must come before predict, save and
// feature_importances, unless load supplies a model. Data provides seeded random columns that are
// already encoded, Lines collects progress messages, and TempFolder holds models and matrix
// caches. The iterator tests compare matrices fed in batches with those built in memory.
template <class F>
std::string error_of(F&& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Keeps log messages so that tests can compare them in order. log is const, hence the mutable
// members, and it locks because a logger may be called from several threads. Tests read lines_
// without the lock, so do that only after fit has returned.
class Lines : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const final {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(_msg);
  }
  mutable std::vector<std::string> lines_;
  mutable std::mutex mutex_;
};

// Owns a fresh folder and deletes it with its contents on destruction. Do not copy it: a copy
// would hold the same path, and the first one destroyed would remove the folder under the other.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelto-xgb-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, so the pattern has to be a
    // writable string and not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Describes _n numerical columns named x0, x1 and so on. Without categorical columns there are no
// encodings to fit, so the result can be const from the start.
std::shared_ptr<const PredictorImpl> numerical_impl(size_t _n) {
  std::vector<std::string> names;
  for (size_t j = 0; j < _n; ++j) {
    names.push_back("x" + std::to_string(j));
  }
  return std::make_shared<const PredictorImpl>(
      std::vector<size_t>{}, std::vector<std::string>{}, names);
}

// _overrides is JSON text with just the settings a test cares about; "{}" overrides nothing.
XGBoostPredictor make(const std::string& _overrides,
                      const std::shared_ptr<const PredictorImpl>& _impl) {
  return XGBoostPredictor(*xgboost_cmd(_overrides), _impl, {});
}

TEST(XGBoostHyperparams, MessagesInTheOrderTheKeysAreRead) {
  struct Case {
    std::string remove;
    std::string overrides;
    std::string message;
  };
  // Some cases break two things at once to fix which error wins. A missing subsample_ is reported
  // before the unknown booster "nope", so keys are read before names are checked, and an unknown
  // booster is reported before an unknown objective. Names are case sensitive: "GBTree" is
  // refused.
  const std::vector<Case> cases = {
      {"gamma_", "{}", "Value named 'gamma_' not found!"},
      {"booster_", "{}", "Value named 'booster_' not found!"},
      {"subsample_", R"({"booster_": "nope"})",
       "Value named 'subsample_' not found!"},
      {"", R"({"booster_": "GBTree"})",
       "Booster of type 'GBTree' not known! Please use 'gbtree', 'gblinear' "
       "or 'dart'!"},
      {"", R"({"booster_": "x", "objective_": "y"})",
       "Booster of type 'x' not known! Please use 'gbtree', 'gblinear' or "
       "'dart'!"},
      {"", R"({"objective_": "multi:softmax"})",
       "Objective of type 'multi:softmax' not known! Please use "
       "'reg:squarederror', 'reg:linear', 'reg:logistic', 'binary:logistic', "
       "'binary:logitraw' or 'reg:tweedie'!"},
      {"", R"({"normalize_type_": "trees"})",
       "Normalize_type of type 'trees' not known! Please use 'tree' or "
       "'forest'!"},
      {"", R"({"sample_type_": "even"})",
       "Sample_type of type 'even' not known! Please use 'uniform' or "
       "'weighted'!"},
      {"", R"({"tree_method_": "gpu_hist"})",
       "Tree_method of type 'gpu_hist' not known! Please use 'auto', "
       "'exact', 'approx' or 'hist'!"}};
  for (const auto& c : cases) {
    auto cmd = xgboost_cmd(c.overrides);
    // An empty name means that no key is taken out of the command.
    if (!c.remove.empty()) {
      cmd->remove(c.remove);
    }
    EXPECT_EQ(error_of([&] { predictors::XGBoostHyperparams h(*cmd); }),
              c.message);
  }
  EXPECT_FALSE(
      predictors::XGBoostHyperparams(*xgboost_cmd("{}")).external_memory_);
  // Without the key the library keeps its own tree method.
  EXPECT_EQ(predictors::XGBoostHyperparams(*xgboost_cmd("{}")).tree_method_,
            "");
  EXPECT_EQ(predictors::XGBoostHyperparams(
                *xgboost_cmd(R"({"tree_method_": "hist"})"))
                .tree_method_,
            "hist");
  EXPECT_FALSE(predictors::XGBoostHyperparams(
                   *xgboost_cmd(R"({"external_memory_": false})"))
                   .external_memory_);
}

TEST(PredictorParser, TypesAndTasks) {
  const auto impl = numerical_impl(1);
  // The three names build the same predictor. Even the classifier name gives no classification
  // here, because that follows from the objective, as the binary:logitraw and reg:linear checks
  // below show.
  for (const auto* type :
       {"XGBoostPredictor", "XGBoostClassifier", "XGBoostRegressor"}) {
    const auto p = predictors::PredictorParser::parse(
        *xgboost_cmd(std::string(R"({"type_": ")") + type + "\"}"), impl, {});
    EXPECT_EQ(p->type(), "XGBoost");
    EXPECT_FALSE(p->is_classification());
  }
  // Type names must match in case as well; the lowercase form of a known name is refused.
  auto cmd = xgboost_cmd(R"({"type_": "xgboostregressor"})");
  EXPECT_EQ(
      error_of([&] { predictors::PredictorParser::parse(*cmd, impl, {}); }),
      "Predictor of type 'xgboostregressor' not known!");
  cmd->remove("type_");
  EXPECT_EQ(
      error_of([&] { predictors::PredictorParser::parse(*cmd, impl, {}); }),
      "Value named 'type_' not found!");
  EXPECT_TRUE(
      make(R"({"objective_": "binary:logitraw"})", impl).is_classification());
  EXPECT_FALSE(
      make(R"({"objective_": "reg:linear"})", impl).is_classification());
}

TEST(XGBoostPredictor, MinusOneIsAValueAndTinyLearningRatesReachTheLibrary) {
  const auto impl = numerical_impl(1);
  const auto x = floats({-4, -4, -2, -2});
  const auto y = floats({0, 0, 10, 10});
  // One tree of depth 1 with full learning rate and no regularisation can reproduce the two group
  // means, 0 for x = -4 and 10 for x = -2.
  auto p = make(
      R"({"learning_rate_": 1.0, "reg_lambda_": 0.0, "max_depth_": 1,
          "min_child_weights_": 0.0, "n_estimators_": 1})",
      impl);
  p.fit(nullptr, {}, {x}, y, std::nullopt, std::nullopt, std::nullopt);
  // The value -1 lies to the right of the split, so it must give 10. Were -1 taken as the marker
  // for missing values, the row would follow the default branch instead of being compared.
  EXPECT_NEAR(values(p.predict({}, {floats({-1})}))[0], 10.0, 1e-6);
  EXPECT_NEAR(values(p.predict({}, {floats({-4})}))[0], 0.0, 1e-6);

  // A rate of 1e-7 printed with std::to_string becomes 0.000000. The library would then learn
  // nothing and the prediction would stay at its starting value of 0.5, so any difference from 0.5
  // shows that the rate arrived.
  auto tiny = make(R"({"learning_rate_": 1e-7, "n_estimators_": 1,
                       "min_child_weights_": 0.0})",
                   impl);
  tiny.fit(nullptr, {}, {x}, y, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NE(values(tiny.predict({}, {floats({-2})}))[0], 0.5);
}

TEST(XGBoostPredictor, ProgressLinesAndResultText) {
  const auto impl = numerical_impl(1);
  // The booster decides the noun in the messages. Percentages are cut off, not rounded: after two
  // of three rounds 66.67 is shown as 66.
  for (const auto& [booster, what] :
       std::vector<std::pair<std::string, std::string>>{
           {"gbtree", "tree"}, {"gblinear", "linear model"}}) {
    auto p =
        make(R"({"n_estimators_": 3, "booster_": ")" + booster + "\"}", impl);
    const auto lines = std::make_shared<Lines>();
    const auto text =
        p.fit(lines, {}, {floats({1, 2, 3, 4})}, floats({1, 2, 3, 5}),
              std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(lines->lines_,
              (std::vector<std::string>{
                  "XGBoost: Trained " + what + " 1. Progress: 33%.",
                  "XGBoost: Trained " + what + " 2. Progress: 66%.",
                  "XGBoost: Trained " + what + " 3. Progress: 100%."}));
    EXPECT_EQ(text, "\nXGBoost: Trained 3 " +
                        std::string(booster == "gbtree" ? "trees."
                                                        : "linear models."));
  }
  // Zero rounds are allowed: the result text reports 0 trees and the predictor still counts as
  // fitted. This call also shows that fit accepts a null logger.
  auto none = make(R"({"n_estimators_": 0})", impl);
  EXPECT_EQ(none.fit(nullptr, {}, {floats({1, 2})}, floats({1, 2}),
                     std::nullopt, std::nullopt, std::nullopt),
            "\nXGBoost: Trained 0 trees.");
  EXPECT_TRUE(none.is_fitted());
}

TEST(XGBoostEarlyStopping, StopsAfterThePatienceRunsOut) {
  // Lower scores are better. With a patience of two, 0.5 and 0.4 each set a new best, 0.45 is the
  // first round without a gain and 0.46 the second, which ends training. The comparison is with
  // the best score: 0.46 counts against 0.4.
  predictors::XGBoostEarlyStopping two(2);
  EXPECT_FALSE(two.stop_after(0.5));
  EXPECT_FALSE(two.stop_after(0.4));
  EXPECT_FALSE(two.stop_after(0.45));
  EXPECT_TRUE(two.stop_after(0.46));

  // With no patience the first score still passes, since it sets the best. An equal score is not a
  // gain, so the second 0.5 stops.
  predictors::XGBoostEarlyStopping zero(0);
  EXPECT_FALSE(zero.stop_after(0.5));
  EXPECT_TRUE(zero.stop_after(0.5));

  // NaN never compares as lower, so it counts as a round without gain even when it comes first,
  // and a patience of one is used up at once.
  predictors::XGBoostEarlyStopping nan(1);
  EXPECT_TRUE(nan.stop_after(std::nan("")));
}

TEST(XGBoostPredictor, ValidationSetEndsTrainingEarly) {
  const auto impl = numerical_impl(1);
  auto p = make(R"({"n_estimators_": 50, "early_stopping_rounds_": 0,
                    "learning_rate_": 1.0})",
                impl);
  const auto lines = std::make_shared<Lines>();
  // The validation target is unrelated to the training target: the first
  // tree already makes the score worse or no better.
  p.fit(lines, {}, {floats({1, 2, 3, 4})}, floats({1, 2, 3, 4}),
        std::vector<IntFeature>{}, std::vector<FloatFeature>{floats({1, 2})},
        floats({4, 1}));
  // Stopping early shows in the number of progress lines, fewer than the 50 rounds asked for. The
  // last line must still report 100%, so that a reader of the log sees the training end.
  ASSERT_LT(lines->lines_.size(), 50u);
  EXPECT_NE(lines->lines_.back().find("Progress: 100%."), std::string::npos);

  // The three validation parts must be given together; targets alone are refused.
  EXPECT_EQ(error_of([&] {
              p.fit(nullptr, {}, {floats({1, 2})}, floats({1, 2}), std::nullopt,
                    std::nullopt, floats({1}));
            }),
            "A validation set needs its categorical columns, its numerical "
            "columns and its targets.");
  // An empty list of categorical columns counts as given, unlike std::nullopt, so this call gets
  // past the check for completeness and fails on its two rows against one target.
  EXPECT_EQ(error_of([&] {
              p.fit(nullptr, {}, {floats({1, 2})}, floats({1, 2}),
                    std::vector<IntFeature>{},
                    std::vector<FloatFeature>{floats({1, 2})}, floats({1}));
            }),
            "Length of targets must be the same as the length of the input "
            "columns!");
}

TEST(XGBoostPredictor, UnfittedModelsAndWrongInput) {
  const auto impl = numerical_impl(1);
  auto p = make("{}", impl);
  EXPECT_EQ(error_of([&] { p.predict({}, {floats({1})}); }),
            "XGBoostPredictor has not been fitted!");
  EXPECT_EQ(error_of([&] { p.save("/tmp/nowhere"); }),
            "XGBoostPredictor has not been fitted!");
  EXPECT_EQ(error_of([&] { p.feature_importances(1); }),
            "XGBoostPredictor has not been fitted!");

  // The record is created non-const because fit_encodings changes it; make then takes it as a
  // pointer to const.
  auto with_codes = std::make_shared<PredictorImpl>(
      std::vector<size_t>{}, std::vector<std::string>{"a", "b", "c"},
      std::vector<std::string>{"x"});
  with_codes->fit_encodings({ints({1}), ints({1}), ints({1})});
  auto q = make("{}", with_codes);
  // The record has three categorical columns and the call passes two, so fit must refuse before
  // the columns could be matched with the wrong encodings.
  EXPECT_EQ(error_of([&] {
              q.fit(nullptr, {ints({0}), ints({0})}, {floats({1})}, floats({1}),
                    std::nullopt, std::nullopt, std::nullopt);
            }),
            "Expected 3 categorical columns, got 2.");
  // Only the start of the message is fixed, as the rest depends on the cause. Searching backwards
  // from position 0 finds the prefix at the very beginning or not at all.
  EXPECT_EQ(error_of([&] {
              p.load("/no/such/model");
            }).rfind("Could not load XGBoostPredictor: ", 0),
            0u);
}

/// Random rows of numerical and categorical columns with a target that
/// depends on both.
struct Data {
  explicit Data(size_t _nrows, bool _categorical) {
    // The fixed seed gives the same rows in every run with the same standard library. Rows are
    // drawn in the order x0, x1, c, so changing the order of these calls changes the data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> x0(_nrows), x1(_nrows), y(_nrows);
    std::vector<int> c(_nrows);
    for (size_t i = 0; i < _nrows; ++i) {
      x0[i] = u(rng);
      x1[i] = u(rng);
      // Gives the codes 0, 1000, 2000 and 3000. They are far apart on purpose of the encoding: the
      // model gets ranks, while the target uses c / 1000, a number from 0 to 3.
      c[i] = static_cast<int>(rng() % 4) * 1000;
      y[i] = x0[i] * x0[i] + (_categorical ? c[i] / 1000.0 : x1[i]);
    }
    num = {floats(x0), floats(x1)};
    target = floats(y);
    auto record = std::make_shared<PredictorImpl>(
        std::vector<size_t>{},
        _categorical ? std::vector<std::string>{"c"}
                     : std::vector<std::string>{},
        std::vector<std::string>{"x0", "x1"});
    if (_categorical) {
      // The encodings must be fitted before the codes can be transformed. cat then holds ranks,
      // the form that fit and predict are given, not the raw codes.
      record->fit_encodings({ints(c)});
      cat = record->transform_encodings({ints(c)});
    }
    impl = record;
  }
  std::vector<FloatFeature> num;
  std::vector<IntFeature> cat;
  FloatFeature target;
  std::shared_ptr<const PredictorImpl> impl;
};

TEST(XGBoostIterators, BatchesOfOnePageOfRows) {
  using predictors::XGBoostIteratorDense;
  const auto batch = XGBoostIteratorDense::calc_batch_size();
  // The number of batches is rounded up: 2500 rows make two batches of 1024 and one of 452. No
  // rows make no batch.
  EXPECT_EQ(XGBoostIteratorDense::calc_num_batches(1024, 2500), 3u);
  EXPECT_EQ(XGBoostIteratorDense::calc_num_batches(1024, 0), 0u);

  // Two full batches and a short one, whatever the batch size is, as long as it is at least 452.
  const Data d(2 * batch + 452, false);
  XGBoostIteratorDense it(d.num, d.target);
  std::vector<uint64_t> sizes;
  for (int k = 0; k < 4; ++k) {
    // The row count must be read before next(), which moves on to the following batch. The loop
    // allows a fourth call because the end is only reported, as 0, after the third batch.
    const auto rows = it.current_batch_rows();
    if (it.next() == 0) {
      break;
    }
    sizes.push_back(rows);
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{batch, batch, 452}));
  // The call that returned 0 also went back to the start, so a further pass over the data needs no
  // extra step here: the first batch is current again and next() succeeds.
  EXPECT_EQ(it.current_batch_rows(), batch);
  EXPECT_EQ(it.next(), 1);
  // The text describes the batch to the library, and its shape must read rows first, then the two
  // columns.
  const std::string text = it.update_array();
  EXPECT_NE(text.find("\"shape\":[" + std::to_string(batch) + ", 2]"),
            std::string::npos)
      << text;

  // With no rows the first call of next() already reports the end. The target is optional, as it
  // is when a matrix is built just for prediction.
  const Data empty(0, false);
  XGBoostIteratorDense none(empty.num, std::nullopt);
  EXPECT_EQ(none.next(), 0);

  EXPECT_EQ(
      error_of([] {
        XGBoostIteratorDense bad({floats({1, 2}), floats({1})}, std::nullopt);
      }),
      "All columns must have the same length!");
}

TEST(XGBoostIterators, CallbackMatricesPredictLikeInMemoryOnes) {
  for (const bool categorical : {false, true}) {
    const Data d(2500, categorical);
    auto p = make(R"({"n_estimators_": 5, "max_depth_": 4})", d.impl);
    p.fit(nullptr, d.cat, d.num, d.target, std::nullopt, std::nullopt,
          std::nullopt);
    const auto in_memory = values(p.predict(d.cat, d.num));

    // Declared outside the inner block so that the matrices are destroyed first. The folder is
    // then still there to be checked for leftovers.
    TempFolder tmp;
    {
      auto matrix = categorical ? p.convert_to_memory_mapped_dmatrix_sparse(
                                      d.cat, d.num, std::nullopt, tmp.path())
                                : p.convert_to_memory_mapped_dmatrix_dense(
                                      d.num, std::nullopt, tmp.path());
      ASSERT_TRUE(matrix.cache_);
      EXPECT_EQ(matrix.cache_->path().parent_path(), tmp.path());
      // Compared exactly, without a tolerance: splitting the rows into batches must not change a
      // single prediction. The row count is passed in separately.
      EXPECT_EQ(p.predict_matrix(matrix, 2500), in_memory);

      // A matrix trained from batches learns the same data.
      auto q = make(R"({"n_estimators_": 5, "max_depth_": 4})", d.impl);
      auto labelled = categorical ? q.convert_to_memory_mapped_dmatrix_sparse(
                                        d.cat, d.num, d.target, tmp.path())
                                  : q.convert_to_memory_mapped_dmatrix_dense(
                                        d.num, d.target, tmp.path());
      // The matrix is still alive here, so its cache must be on disk; it may go only when the
      // block ends.
      EXPECT_TRUE(std::filesystem::exists(labelled.cache_->path()));
    }
    // The cache folders go with their matrices.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

TEST(XGBoostIterators, AFailingBatchFailsTheMatrix) {
  const Data d(100, true);
  // The record in Data is const and shared, so the test changes a copy. The columns in d.cat are
  // already encoded, which lets the failure arise while the matrix is being built rather than
  // earlier.
  auto unfitted = std::make_shared<PredictorImpl>(*d.impl);
  unfitted->encodings_[0] = predictors::Encoding();
  const XGBoostPredictor p(*xgboost_cmd("{}"), unfitted, {});
  TempFolder tmp;
  // The error raised while a batch is prepared must reach the caller with its own text behind the
  // general prefix, and the failed attempt must leave no cache folder.
  EXPECT_EQ(error_of([&] {
              p.convert_to_memory_mapped_dmatrix_sparse(
                  d.cat, d.num, std::nullopt, tmp.path());
            }),
            "Creating sparse XGBoost DMatrix from Matrix failed: Encoding has "
            "not been fitted!");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(XGBoostPredictor, SaveLoadAndImportances) {
  const Data d(300, true);
  auto p = make(R"({"n_estimators_": 4})", d.impl);
  p.fit(nullptr, d.cat, d.num, d.target, std::nullopt, std::nullopt,
        std::nullopt);
  TempFolder tmp;
  const auto path = (tmp.path() / "predictor-0-0").string();
  p.save(path);
  // The loading predictor has no overrides, unlike the trained one, and must still predict the
  // same values, since the trees come from the file.
  auto loaded = make("{}", d.impl);
  loaded.load(path);
  EXPECT_EQ(values(loaded.predict(d.cat, d.num)),
            values(p.predict(d.cat, d.num)));

  // The model sees x0, x1 and one column per code, but the result has one value per input column:
  // the gains of the one hot columns are added up for c. The values are shares and sum to 1.
  const auto importances = p.feature_importances(3);
  double sum = 0.0;
  for (const double v : importances) {
    EXPECT_GE(v, 0.0);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(importances, loaded.feature_importances(3));

  // Single leaves have no gains: all importances are 0, not NaN.
  auto leaves = make(R"({"gamma_": 1e12, "n_estimators_": 1})", d.impl);
  leaves.fit(nullptr, d.cat, d.num, d.target, std::nullopt, std::nullopt,
             std::nullopt);
  EXPECT_EQ(leaves.feature_importances(3), (std::vector<double>{0, 0, 0}));

  // A clone must carry the trained model along, not just the settings, and have the same
  // fingerprint.
  auto copy = p.clone();
  EXPECT_TRUE(copy->is_fitted());
  EXPECT_EQ(jsonutils::JSON::stringify(*copy->fingerprint()),
            jsonutils::JSON::stringify(*p.fingerprint()));
}

TEST(XGBoostPredictor, ImportancesOfAModelThatDoesNotFitTheRecord) {
  // A model trained on three columns, loaded by a predictor whose record
  // has fewer (or, for linear models, more) columns.
  const Data d(300, false);
  const auto three = numerical_impl(3);
  const std::vector<FloatFeature> columns = {d.num[0], d.num[1], d.num[0]};
  TempFolder tmp;
  const auto path = (tmp.path() / "model").string();

  auto trees = make(R"({"n_estimators_": 3})", three);
  trees.fit(nullptr, {}, columns, d.target, std::nullopt, std::nullopt,
            std::nullopt);
  trees.save(path);
  auto fewer = make("{}", numerical_impl(1));
  fewer.load(path);
  // The target depends on the second column, so the trees split on a feature that a record with
  // one column does not have. Only the end of the message is compared, as what precedes it is not
  // fixed here.
  EXPECT_NE(error_of([&] {
              fewer.feature_importances(1);
            }).find("but the input has only 1 columns."),
            std::string::npos);

  auto linear = make(R"({"n_estimators_": 3, "booster_": "gblinear"})", three);
  linear.fit(nullptr, {}, columns, d.target, std::nullopt, std::nullopt,
             std::nullopt);
  const auto importances = linear.feature_importances(3);
  EXPECT_NEAR(importances[0] + importances[1] + importances[2], 1.0, 1e-12);
  linear.save(path);
  auto more = make(R"({"booster_": "gblinear"})", numerical_impl(5));
  more.load(path);
  // A linear model has one weight per column, so the count of three can be checked directly
  // against the five columns of the record.
  EXPECT_EQ(error_of([&] { more.feature_importances(5); }),
            "The XGBoost linear model holds 3 weights, but its columns need "
            "5.");
}

TEST(XGBoostPredictor, CategoricalColumnsAlone) {
  auto impl = std::make_shared<PredictorImpl>(std::vector<size_t>{},
                                              std::vector<std::string>{"c"},
                                              std::vector<std::string>{});
  // Code 3 becomes rank 0 and code 9 rank 1. Targets are 1 for the first and 5 for the second, so
  // one split on the one hot block separates them, and without regularisation the leaves reach
  // these means.
  const auto raw = ints({3, 3, 9, 9, 3, 9});
  impl->fit_encodings({raw});
  const auto encoded = impl->transform_encodings({raw});
  auto p = make(R"({"n_estimators_": 5, "learning_rate_": 1.0,
                    "min_child_weights_": 0.0, "reg_lambda_": 0.0})",
                impl);
  p.fit(nullptr, encoded, {}, floats({1, 1, 5, 5, 1, 5}), std::nullopt,
        std::nullopt, std::nullopt);
  const auto yhat = values(p.predict(encoded, {}));
  // Stops the test on a wrong length, because the lines below index into the result.
  ASSERT_EQ(yhat.size(), 6u);
  EXPECT_NEAR(yhat[0], 1.0, 1e-5);
  EXPECT_NEAR(yhat[2], 5.0, 1e-5);
}

}  // namespace
