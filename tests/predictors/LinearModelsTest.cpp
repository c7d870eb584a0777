// Tests of linear models: initial weights are the same on every fit; closed
// form on four points; unfitted models and wrong input.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "predictors/Columns.hpp"
#include "predictors/JSONFile.hpp"
#include "predictors/LinearRegression.hpp"
#include "predictors/LogisticRegression.hpp"
#include "predictors/PredictorParser.hpp"

namespace {

using namespace test_predictors;
using predictors::FloatFeature;
using predictors::IntFeature;
using predictors::LinearModel;
using predictors::PredictorImpl;

// Returns the message of the exception, so a test can compare exact wording. A call that does not
// throw yields a marker text, which makes the comparison fail instead of passing unnoticed.
// Exceptions not derived from std::exception pass through.
template <class F>
std::string error_of(F&& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

/// Keeps the lines it is given.
class Lines : public logging::AbstractLogger {
 public:
  // The function is const in the interface, so lines_ has to be mutable to grow here.
  void log(const std::string& _msg) const final { lines_.push_back(_msg); }
  mutable std::vector<std::string> lines_;
};

/// A fresh folder for the files of one test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the generated name over the six X characters, so the pattern must be a
    // writable string and not a temporary path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelto-pred-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Runs on an early return from a failed ASSERT as well, so the folder goes with all the files
  // saved in it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& _name) const {
    return (path_ / _name).string();
  }

 private:
  std::filesystem::path path_;
};

// Goes through the parser with just the three keys a linear model needs and no dependencies. The
// default rate of 0.9 lies in the range that the sparse path accepts, from 0 to below 1.
std::shared_ptr<predictors::Predictor> make(
    const std::string& _type, double _lambda,
    const std::shared_ptr<const PredictorImpl>& _impl,
    double _learning_rate = 0.9) {
  Poco::JSON::Object cmd;
  cmd.set("type_", _type);
  cmd.set("learning_rate_", _learning_rate);
  cmd.set("reg_lambda_", _lambda);
  return predictors::PredictorParser::parse(cmd, _impl, {}).ptr();
}

// One numerical column "x" and no categorical ones, which sends a fit down the dense path. The
// tests share it, so it is const.
const auto numerical_only = std::make_shared<const PredictorImpl>(
    std::vector<size_t>{}, std::vector<std::string>{},
    std::vector<std::string>{"x"});

// The fixed numbers catch a change in how the weights are drawn; the second call catches state
// carried over from the first.
TEST(LinearModels, InitialWeightsAreTheSameOnEveryFit) {
  const auto w = LinearModel::initial_weights(2);
  EXPECT_NEAR(w[0], -0.729045991406439, 1e-15);
  EXPECT_NEAR(w[1], 0.670017179989159, 1e-15);
  EXPECT_EQ(LinearModel::initial_weights(2), w);
}

TEST(LinearRegression, ClosedFormOnFourPoints) {
  const auto x = floats({1, 2, 3, 4});
  const auto y = floats({2, 4, 5, 8});
  struct Case {
    double lambda;
    std::vector<double> predictions;
  };
  // The means are 2.5 and 4.75 and the slope is 9.5 / 5 = 1.9, so the line passes through zero. A
  // lambda of 1 halves the slope to 0.95 around the means: x = 1 gives 4.75 - 1.5 * 0.95 = 3.325.
  // A negative lambda has to act like no penalty.
  for (const auto& c : std::vector<Case>{{0.0, {1.9, 3.8, 5.7, 7.6}},
                                         {-1.0, {1.9, 3.8, 5.7, 7.6}},
                                         {1.0, {3.325, 4.275, 5.225, 6.175}}}) {
    const auto p = make("LinearRegression", c.lambda, numerical_only);
    EXPECT_EQ(
        p->fit(nullptr, {}, {x}, y, std::nullopt, std::nullopt, std::nullopt),
        "");
    const auto yhat = values(p->predict({}, {x}));
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(yhat[i], c.predictions[i], 1e-12) << c.lambda;
    }
  }

  const auto p = make("LinearRegression", 1.0, numerical_only);
  const auto lines = std::make_shared<Lines>();
  p->fit(lines, {}, {x}, y, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(lines->lines_, std::vector<std::string>{"Progress: 100%."});
  TempFolder tmp;
  // The name is given without an ending; save adds ".json", which is why the file is read back
  // under the longer name.
  p->save(tmp.file("predictor-0-0"));
  const auto saved = predictors::JSONFile::load(tmp.file("predictor-0-0.json"));
  const auto weights =
      jsonutils::JSON::array_to_vector<double>(saved->getArray("weights_"));
  ASSERT_EQ(weights.size(), 2u);
  // On the standardised column the weight is 9.5 / 1.118 / (4 + 4), as the penalty is multiplied
  // by the number of rows. The intercept comes last and is the mean target, since it is not
  // penalised.
  EXPECT_NEAR(weights[0], 1.0621322893124, 1e-12);
  EXPECT_NEAR(weights[1], 4.75, 1e-12);
  const auto scaler = saved->getObject("scaler_");
  EXPECT_EQ(jsonutils::JSON::array_to_vector<double>(scaler->getArray("mean_")),
            std::vector<double>{2.5});
  // The deviation divides by n and not by n - 1: sqrt(5 / 4) = 1.118.
  EXPECT_NEAR(scaler->getArray("std_")->getElement<double>(0),
              1.118033988749895, 1e-12);
  EXPECT_EQ(saved->getValue<double>("reg_lambda_"), 1.0);
  EXPECT_EQ(p->feature_importances(1), std::vector<double>{1.0});
}

TEST(LinearModels, UnfittedModelsAndWrongInput) {
  for (const auto* type : {"LinearRegression", "LogisticRegression"}) {
    const auto p = make(type, 0.0, numerical_only);
    EXPECT_FALSE(p->is_fitted());
    // The two messages name the model differently: predict uses the type as in the command, the
    // importances use the spaced name.
    const std::string name = std::string(type) == "LinearRegression"
                                 ? "Linear Regression"
                                 : "Logistic Regression";
    EXPECT_EQ(error_of([&] { p->predict({}, {floats({1})}); }),
              std::string(type) + " has not been fitted!");
    EXPECT_EQ(error_of([&] { p->feature_importances(1); }),
              "Cannot retrieve feature importances! " + name +
                  " has not been trained!");
    // The checks on the number of features need a fitted model. Targets of 0 and 1 suit both
    // types.
    p->fit(nullptr, {}, {floats({1, 2, 3})}, floats({0, 1, 1}), std::nullopt,
           std::nullopt, std::nullopt);
    EXPECT_EQ(error_of([&] {
                p->predict({}, {floats({1}), floats({2})});
              }),
              "Incorrect number of features! Expected 1, got 2.");
    EXPECT_EQ(error_of([&] { p->feature_importances(2); }),
              "Incorrect number of features when retrieving in feature "
              "importances! Expected 1, got 2.");
    EXPECT_EQ(error_of([&] {
                p->fit(nullptr, {}, {floats({1, 2})}, floats({1}), std::nullopt,
                       std::nullopt, std::nullopt);
              }),
              "Length of targets must be the same as the length of the input "
              "columns!");
  }
  Poco::JSON::Object cmd;
  cmd.set("type_", "LinearRegression");
  cmd.set("learning_rate_", 0.9);
  EXPECT_EQ(error_of([&] {
              predictors::PredictorParser::parse(cmd, numerical_only, {});
            }),
            "LinearRegression: missing key 'reg_lambda_'.");
}

/// Thirty rows of one numerical and one categorical column.
struct SparseData {
  // The seed is fixed and the raw generator output is reduced by hand, because the standard fixes
  // the numbers of mt19937 but not those of its distributions. x runs from 0 to 9.99 and c is 0, 5
  // or 10; x = 3.2 with c = 5 gives 8.2, above 7, so the target is 1.
  SparseData() {
    std::mt19937 rng(11);
    std::vector<double> x(30);
    std::vector<int> c(30);
    std::vector<double> y(30);
    for (size_t i = 0; i < 30; ++i) {
      x[i] = static_cast<double>(rng() % 1000) / 100.0;
      c[i] = static_cast<int>(rng() % 3) * 5;
      y[i] = (x[i] + c[i] > 7.0) ? 1.0 : 0.0;
    }
    num = {floats(x)};
    raw = {ints(c)};
    target = floats(y);
    auto record = std::make_shared<PredictorImpl>(
        std::vector<size_t>{}, std::vector<std::string>{"c"},
        std::vector<std::string>{"x"});
    // The encodings must be fitted before raw can be transformed. That changes the record, so it
    // becomes a pointer to const only afterwards.
    record->fit_encodings(raw);
    impl = record;
    cat = impl->transform_encodings(raw);
  }
  std::vector<FloatFeature> num;
  std::vector<IntFeature> raw;
  std::vector<IntFeature> cat;
  FloatFeature target;
  std::shared_ptr<const PredictorImpl> impl;
};

/// The gradient of the model's objective at `_w`, written out once more row
/// by row on the standardised sparse columns: the mean squared error (half)
/// plus ½ λ |w|² without the intercept for the linear regression, the mean
/// log loss plus ½ λ |w|² with the intercept for the logistic one.
std::vector<double> gradient_at(const SparseData& _d,
                                const std::vector<double>& _w, double _lambda,
                                bool _logistic) {
  const auto m =
      _d.impl->make_csr<double, unsigned int, unsigned long>(_d.cat, _d.num);
  const size_t n = m.nrows();
  const size_t c = m.ncols_;
  std::vector<double> sd(c, 0.0);
  std::vector<double> mean(c, 0.0);
  // Entries that are not stored count as zero, so summing the stored ones and dividing by all n
  // rows gives the full mean.
  for (size_t k = 0; k < m.data_.size(); ++k) {
    mean[m.indices_[k]] += m.data_[k] / static_cast<double>(n);
  }
  // Only stored entries add a squared deviation, while the divisor is still n. The model has to
  // scale its columns in the same way, or its weights would not bring this gradient to zero.
  for (size_t k = 0; k < m.data_.size(); ++k) {
    const double d = m.data_[k] - mean[m.indices_[k]];
    sd[m.indices_[k]] += d * d;
  }
  for (auto& s : sd) {
    s = std::sqrt(s / static_cast<double>(n));
  }
  std::vector<double> g(c + 1, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // The intercept is the last weight. Row i owns the entries from indptr_[i] up to, but not
    // including, indptr_[i + 1].
    double z = _w[c];
    for (auto k = m.indptr_[i]; k < m.indptr_[i + 1]; ++k) {
      const auto col = m.indices_[k];
      // Values are scaled but not centred, which keeps absent entries at zero. A column with no
      // deviation counts as zero instead of being divided by zero.
      z += _w[col] * (sd[col] == 0.0 ? 0.0 : m.data_[k] / sd[col]);
    }
    // Both objectives share the form prediction minus target times input; only the prediction
    // differs. With z = 0 and target 1 the logistic error is 0.5 - 1 = -0.5.
    const double e =
        (_logistic ? 1.0 / (1.0 + std::exp(-z)) : z) - _d.target[i];
    // Needs a second pass over the row, because the error is known only once z is complete.
    for (auto k = m.indptr_[i]; k < m.indptr_[i + 1]; ++k) {
      const auto col = m.indices_[k];
      g[col] += (sd[col] == 0.0 ? 0.0 : m.data_[k] / sd[col]) * e /
                static_cast<double>(n);
    }
    g[c] += e / static_cast<double>(n);
  }
  // The logistic model penalises the intercept too, so its loop goes one step further.
  for (size_t k = 0; k < (_logistic ? c + 1 : c); ++k) {
    g[k] += _lambda * _w[k];
  }
  return g;
}

TEST(LinearModels, SparsePathIsDeterministicAndReachesTheOptimum) {
  const SparseData d;
  for (const auto* type : {"LinearRegression", "LogisticRegression"}) {
    const bool logistic = std::string(type) == "LogisticRegression";
    // Two separate models with the same command must end with bitwise equal weights. The penalty
    // above zero gives each objective a single finite optimum for the gradient check below.
    const auto a = make(type, 0.01, d.impl);
    const auto b = make(type, 0.01, d.impl);
    a->fit(nullptr, d.cat, d.num, d.target, std::nullopt, std::nullopt,
           std::nullopt);
    b->fit(nullptr, d.cat, d.num, d.target, std::nullopt, std::nullopt,
           std::nullopt);
    const auto& wa = dynamic_cast<const LinearModel&>(*a).weights();
    const auto& wb = dynamic_cast<const LinearModel&>(*b).weights();
    EXPECT_EQ(wa, wb);
    // An empty mean shows that the sparse path was taken, which scales without centring.
    EXPECT_TRUE(dynamic_cast<const LinearModel&>(*a).scaler().mean_.empty());
    // At the optimum of its objective the gradient vanishes.
    const auto gradient = gradient_at(d, wa, 0.01, logistic);
    ASSERT_EQ(gradient.size(), wa.size());
    for (size_t k = 0; k < gradient.size(); ++k) {
      EXPECT_NEAR(gradient[k], 0.0, 1e-9) << type << " weight " << k;
    }

    // Saved and loaded, the model predicts the same.
    TempFolder tmp;
    a->save(tmp.file("p"));
    // Built with another lambda on purpose: equal weights, scaler and predictions must then come
    // from the file. The comparison is exact, so saving has to keep every digit that matters.
    const auto loaded = make(type, 5.0, d.impl);
    loaded->load(tmp.file("p"));
    const auto& back = dynamic_cast<const LinearModel&>(*loaded);
    EXPECT_EQ(back.weights(), wa);
    EXPECT_EQ(back.scaler(), dynamic_cast<const LinearModel&>(*a).scaler());
    EXPECT_EQ(values(loaded->predict(d.cat, d.num)),
              values(a->predict(d.cat, d.num)));
    const auto importances = a->feature_importances(2);
    EXPECT_NEAR(importances[0] + importances[1], 1.0, 1e-12);
    if (logistic) {
      for (const double p : values(a->predict(d.cat, d.num))) {
        EXPECT_TRUE(p >= 0.0 && p <= 1.0);
      }
    }
  }
}

TEST(LinearModels, SparsePathRefusesADecayRateOutsideZeroToOne) {
  const SparseData d;
  // Covers the excluded upper bound, a negative rate and NaN, which fails every ordered comparison
  // and so slips past a check that only asks whether the rate is too small or too large. The
  // command itself parses; it is fit that refuses, before the model counts as fitted.
  for (const double rate : {1.0, -0.1, std::nan("")}) {
    const auto p = make("LinearRegression", 0.0, d.impl, rate);
    EXPECT_EQ(error_of([&] {
                p->fit(nullptr, d.cat, d.num, d.target, std::nullopt,
                       std::nullopt, std::nullopt);
              }),
              "'learning_rate_' must be at least 0 and below 1.");
    EXPECT_FALSE(p->is_fitted());
  }
}

TEST(LinearModels, SavingAndLoading) {
  TempFolder tmp;
  // An unfitted model saves empty lists and loads unfitted.
  const auto unfitted = make("LinearRegression", 0.5, numerical_only);
  unfitted->save(tmp.file("u"));
  const auto back = make("LinearRegression", 0.0, numerical_only);
  back->load(tmp.file("u"));
  EXPECT_FALSE(back->is_fitted());

  EXPECT_EQ(error_of([&] { back->load(tmp.file("missing")); }),
            "File '" + tmp.file("missing.json") + "' not found!");

  // A broken file leaves the fitted model as it was.
  const auto fitted = make("LinearRegression", 0.0, numerical_only);
  fitted->fit(nullptr, {}, {floats({1, 2, 3})}, floats({1, 2, 4}), std::nullopt,
              std::nullopt, std::nullopt);
  const auto before = values(fitted->predict({}, {floats({5})}));
  // The weights are valid but the scaler is missing, so load must read everything before it
  // changes the model. The temporary stream closes at the end of the statement, so the file is
  // complete when it is loaded.
  std::ofstream(tmp.file("broken.json"))
      << R"({"learning_rate_": 0.1, "reg_lambda_": 0.0, "weights_": [1, 2]})";
  EXPECT_EQ(error_of([&] { fitted->load(tmp.file("broken")); }),
            "Object named 'scaler_' not found!");
  EXPECT_EQ(values(fitted->predict({}, {floats({5})})), before);
  std::ofstream(tmp.file("truncated.json")) << R"({"learning_rate_": 0.1, )";
  // rfind with position 0 returns 0 only if the message starts with this text. The rest comes from
  // the JSON parser and is left open.
  EXPECT_EQ(error_of([&] { fitted->load(tmp.file("truncated")); })
                .rfind("File '" + tmp.file("truncated.json") +
                           "' does not hold valid JSON: ",
                       0),
            0u);
  // Valid JSON whose parts disagree: one scaled column needs two weights, its own and the
  // intercept, but there are three.
  std::ofstream(tmp.file("short.json"))
      << R"({"learning_rate_": 0.1, "reg_lambda_": 0.0, "weights_": [1, 2, 3],
             "scaler_": {"mean_": [1], "std_": [1]}})";
  EXPECT_THROW(fitted->load(tmp.file("short")), std::runtime_error);
  EXPECT_EQ(values(fitted->predict({}, {floats({5})})), before);

  // A save into a folder that does not exist fails.
  EXPECT_THROW(fitted->save(tmp.file("no/such/folder/p")), std::runtime_error);
}

TEST(LinearModels, FingerprintIgnoresFittedState) {
  auto dep = object(R"({"target_num_": 0})");
  Poco::JSON::Object cmd;
  cmd.set("type_", "LogisticRegression");
  cmd.set("learning_rate_", 0.9);
  cmd.set("reg_lambda_", 0.0);
  const auto a = predictors::PredictorParser::parse(cmd, numerical_only, {dep});
  const auto b = predictors::PredictorParser::parse(cmd, numerical_only, {dep});
  // a and b are parsed separately, so the fingerprint may depend on the command and the
  // dependencies but not on the instance. Fitting must not change it, while a clone does keep the
  // fitted state.
  const auto before = jsonutils::JSON::stringify(*a->fingerprint());
  EXPECT_EQ(before, jsonutils::JSON::stringify(*b->fingerprint()));
  a->fit(nullptr, {}, {floats({1, 2, 3, 4})}, floats({0, 1, 0, 1}),
         std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(jsonutils::JSON::stringify(*a->fingerprint()), before);
  EXPECT_EQ(a->clone()->is_fitted(), true);
}

TEST(LogisticRegression, DensePathSeparatesTheClasses) {
  const auto x = floats({-1, 0, 1, 2});
  const auto y = floats({0, 0, 1, 1});
  const auto p = make("LogisticRegression", 0.0, numerical_only);
  p->fit(nullptr, {}, {x}, y, std::nullopt, std::nullopt, std::nullopt);
  const auto probabilities = values(p->predict({}, {x}));
  // Separable data: the probabilities approach the labels.
  EXPECT_LT(probabilities[1], 0.5);
  EXPECT_GT(probabilities[2], 0.5);
  EXPECT_EQ(p->feature_importances(1), std::vector<double>{1.0});
}

}  // namespace
