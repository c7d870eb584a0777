// One, four and sixteen workers give the same trees and features; a worker
// that fails ends the fit with its message and leaves the learner unfitted;
// a fitted learner's JSON reads back to the same text and features.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "dravik/DravikSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/RepeatableFit.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::CollectingLogger;
using kelto::test::dravik_settings;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::star_placeholder;
using kelto::test::values_of;

struct Tables {
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
};

/// _spread multiplies the peripheral table's non-null category codes;
/// with _by_category the target counts the matches of category 2 instead.
Tables make_tables(const unsigned _seed, const bool _classification,
                   const size_t npop = 800, const size_t nper = 3000,
                   const std::int32_t _spread = 1,
                   const bool _by_category = false) {
  std::mt19937 rng(_seed);
  std::vector<std::int32_t> pk(npop), pc(npop), qk(nper), qc(nper);
  std::vector<double> pt(npop), y(npop), z(npop), qt(nper), x(nper), d(nper);
  for (size_t i = 0; i < npop; ++i) {
    pk[i] = static_cast<std::int32_t>(rng() % 40);
    pt[i] = static_cast<double>(rng() % 1000);
    z[i] = rng() % 15 == 0 ? std::nan("") : static_cast<double>(rng() % 50);
    pc[i] = static_cast<std::int32_t>(rng() % 5) - 1;
  }
  for (size_t i = 0; i < nper; ++i) {
    qk[i] = static_cast<std::int32_t>(rng() % 45);
    qt[i] = static_cast<double>(rng() % 1000);
    x[i] = rng() % 10 == 0 ? std::nan("") : static_cast<double>(rng() % 100);
    d[i] = static_cast<double>(rng() % 20);
    qc[i] = static_cast<std::int32_t>(rng() % 6) - 1;
  }
  for (size_t i = 0; i < npop; ++i) {
    double s = 0.0;
    for (size_t q = 0; q < nper; ++q) {
      if (qk[q] == pk[i] && qt[q] <= pt[i] && _by_category) {
        s += qc[q] == 2 ? 1.0 : 0.0;
      } else if (qk[q] == pk[i] && qt[q] <= pt[i] && std::isfinite(x[q])) {
        s += x[q] > 50 ? 1.0 : 0.0;
      }
    }
    y[i] = _classification ? (s > 3 ? 1.0 : 0.0)
                           : s + 0.1 * static_cast<double>(rng() % 10);
  }
  for (auto& c : qc) {
    c = c < 0 ? c : c * _spread;
  }
  return Tables{
      helpers::DataFrame(helpers::DataFrameParams{
          .categoricals = {helpers::Column<std::int32_t>(shared(pc), "pc")},
          .indices = {index_of(pk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
          .name = "population",
          .numericals = {helpers::Column<double>(shared(z), "z")},
          .targets = {helpers::Column<double>(shared(y), "y")},
          .time_stamps = {helpers::Column<double>(shared(pt), "ts", {},
                                                  "time stamp")}}),
      helpers::DataFrame(helpers::DataFrameParams{
          .categoricals = {helpers::Column<std::int32_t>(shared(qc), "c")},
          .discretes = {helpers::Column<double>(shared(d), "d")},
          .indices = {index_of(qk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")},
          .time_stamps = {
              helpers::Column<double>(shared(qt), "ts", {}, "time stamp")}})};
}

std::string settings_for(const int _threads, const std::string& _loss) {
  return R"(, "num_threads_": )" + std::to_string(_threads) +
         R"(, "num_features_": 4, "max_depth_": 3, "min_num_samples_": 10,
          "allow_null_weights_": true, "delta_t_": 100, "shrinkage_": 0.3,
          "loss_function_": ")" +
         _loss + R"(")";
}

/// The structure of a node tree as text, numbers compared apart.
void collect(const Poco::JSON::Object::Ptr& _node, std::string* _shape,
             std::vector<double>* _numbers) {
  if (_node->has("weight_")) {
    _numbers->push_back(_node->getValue<double>("weight_"));
  } else {
    *_shape += "null;";
  }
  if (!_node->has("child_greater_")) {
    *_shape += "leaf;";
    return;
  }
  *_shape += _node->getValue<std::string>("data_used_") + ":" +
             std::to_string(_node->getValue<size_t>("column_")) + ";";
  _numbers->push_back(_node->getValue<double>("critical_value_"));
  collect(_node->getObject("child_greater_"), _shape, _numbers);
  collect(_node->getObject("child_smaller_"), _shape, _numbers);
}

/// A fit of four features on the tables with the settings: its print added
/// to _prints, the same model, SQL and feature bits as the first one's.
void expect_print_as_first(const std::string& _settings, const Tables& _t,
                           std::vector<kelto::test::FitPrint>* _prints) {
  DecisionTreeEnsemble model(dravik_settings(_settings), names_p(),
                             star_placeholder("ts"));
  model.fit(fit_params(_t.population, {_t.peripheral}));
  ASSERT_EQ(model.num_features(), 4u);
  auto& prints = *_prints;
  prints.push_back(kelto::test::fit_print(
      model, values_of(model.transform(dravik_transform_params(
                 model, _t.population, {_t.peripheral})))));
  EXPECT_TRUE(prints.back().model == prints.front().model);
  EXPECT_EQ(prints.back().sql, prints.front().sql);
  EXPECT_TRUE(prints.back().feature_bits == prints.front().feature_bits);
}

TEST(DravikThreads, OneFourAndSixteenWorkersAgree) {
  for (const std::string loss : {"SquareLoss", "CrossEntropyLoss"}) {
    SCOPED_TRACE(loss);
    const auto t = make_tables(5, loss == "CrossEntropyLoss");
    std::vector<std::vector<std::vector<double>>> features;
    std::vector<std::string> shapes;
    std::vector<std::vector<double>> numbers;
    for (const int threads : {1, 4, 16}) {
      DecisionTreeEnsemble model(dravik_settings(settings_for(threads, loss)),
                                 names_p(), star_placeholder("ts"));
      model.fit(fit_params(t.population, {t.peripheral}));
      ASSERT_EQ(model.num_features(), 4u);
      features.push_back(values_of(model.transform(
          dravik_transform_params(model, t.population, {t.peripheral}))));
      std::string shape;
      std::vector<double> nums;
      const auto trees = model.to_json_obj(false)->getArray("trees_");
      for (size_t i = 0; i < trees->size(); ++i) {
        const auto tree = trees->getObject(static_cast<unsigned>(i));
        shape += tree->getValue<std::string>("loss_") + "|";
        nums.push_back(tree->getValue<double>("intercept_"));
        collect(tree->getObject("root_"), &shape, &nums);
      }
      shapes.push_back(shape);
      numbers.push_back(nums);
    }
    for (size_t k = 1; k < features.size(); ++k) {
      EXPECT_EQ(shapes[k], shapes[0]);
      ASSERT_EQ(numbers[k].size(), numbers[0].size());
      for (size_t i = 0; i < numbers[0].size(); ++i) {
        EXPECT_NEAR(numbers[k][i], numbers[0][i],
                    1e-9 * std::max(1.0, std::abs(numbers[0][i])));
      }
      for (size_t f = 0; f < features[0].size(); ++f) {
        for (size_t r = 0; r < features[0][f].size(); ++r) {
          ASSERT_NEAR(features[k][f][r], features[0][f][r],
                      1e-9 * std::max(1.0, std::abs(features[0][f][r])))
              << "feature " << f << " row " << r;
        }
      }
    }
  }
}

TEST(DravikThreads, EveryThreadCountAndEveryRefitGivesTheSameBits) {
  // Sampling on and off: each sample belongs to a share of the rows that
  // does not depend on the thread count.
  for (const std::string sampling : {"0", "1.0"}) {
    SCOPED_TRACE(sampling);
    const auto t = make_tables(7, false, 300, 1000);
    std::vector<kelto::test::FitPrint> prints;
    for (const int threads : {1, 2, 3, 8, 16, 8}) {
      SCOPED_TRACE(threads);
      ASSERT_NO_FATAL_FAILURE(
          expect_print_as_first(settings_for(threads, "SquareLoss") +
                                    R"(, "sampling_factor_": )" + sampling,
                                t, &prints));
    }
  }
}

// The threshold walks and the columns' reads for the ranges of every share
// handed out to any worker (each walk on a copy of its share's state) give
// the bits of walks and reads that each worker makes over its own share, on
// every thread count: in every node, in the large ones only, and in none;
// with NaN values and null codes that reorder the matches, time windows and
// categories among the walks of one batch.
TEST(DravikThreads, ColumnWalksSharedByAllWorkersGiveTheSameBits) {
  using dravik::decisiontrees::NodeFitContext;
  auto& knob = NodeFitContext::min_shared_walk;
  auto& batch = NodeFitContext::max_shared_batch_bytes;
  const kelto::test::KnobRestore restore(knob), restore_batch(batch);
  const auto t = make_tables(11, false, 300, 1000);
  std::vector<kelto::test::FitPrint> prints;
  // The smallest walks share in every node, the others in the larger ones
  // or none; batches of shared walks end where they end by default, or
  // after every walk.
  const size_t by_default = batch.load();
  for (const auto& [min_shared, batch_bytes] :
       std::vector<std::pair<size_t, size_t>>{
           {NodeFitContext::never_shared, by_default},
           {0, by_default},
           {2000, by_default},
           {0, 1},
           {2000, 1}}) {
    knob = min_shared;
    batch = batch_bytes;
    for (const int threads : {1, 2, 3, 8, 16}) {
      SCOPED_TRACE(std::to_string(min_shared) + ", " +
                   std::to_string(batch_bytes) + " bytes, " +
                   std::to_string(threads) + " threads");
      ASSERT_NO_FATAL_FAILURE(expect_print_as_first(
          settings_for(threads, "SquareLoss"), t, &prints));
    }
  }
}

// A node rates each code of a narrow span alone with its threshold walks,
// and first learns which codes it holds when the span is wide: both give
// the same features, on one worker and on sixteen, also in the nodes whose
// matches hold a single code (which offer no categorical split).
TEST(DravikThreads, WideAndNarrowSpansOfCodesGiveTheSameFeatures) {
  std::vector<std::vector<std::uint64_t>> bits;
  for (const std::int32_t spread : {1, 3000}) {
    SCOPED_TRACE(spread);
    // The target counts the matches of one category, so that the trees
    // split on the categories.
    const auto t = make_tables(11, false, 300, 1200, spread, true);
    for (const int threads : {1, 16}) {
      SCOPED_TRACE(threads);
      DecisionTreeEnsemble model(
          dravik_settings(settings_for(threads, "SquareLoss")), names_p(),
          star_placeholder("ts"));
      model.fit(fit_params(t.population, {t.peripheral}));
      EXPECT_NE(jsonutils::JSON::stringify(*model.to_json_obj(false))
                    .find("categorical_input"),
                std::string::npos);
      std::vector<std::uint64_t> own;
      for (const auto& column : values_of(model.transform(
               dravik_transform_params(model, t.population, {t.peripheral})))) {
        for (const double v : column) {
          std::uint64_t b = 0;
          std::memcpy(&b, &v, sizeof(b));
          own.push_back(b);
        }
      }
      bits.push_back(own);
    }
  }
  ASSERT_EQ(bits.size(), 4u);
  for (size_t k = 1; k < bits.size(); ++k) {
    EXPECT_TRUE(bits[k] == bits[0]) << k;
  }
}

/// A logger that fails at a given line.
class FailingLogger : public logging::AbstractLogger {
 public:
  explicit FailingLogger(std::string _at) : at_(std::move(_at)) {}
  void log(const std::string& _msg) const override {
    if (_msg.find(at_) != std::string::npos) {
      throw std::runtime_error("The client has gone.");
    }
  }

 private:
  std::string at_;
};

TEST(DravikThreads, AFailingWorkerEndsTheFitAndLeavesTheLearnerUnfitted) {
  const auto t = make_tables(6, false);
  for (const std::string at : {"Training features", "Progress: 50%"}) {
    DecisionTreeEnsemble model(dravik_settings(settings_for(16, "SquareLoss")),
                               names_p(), star_placeholder("ts"));
    const auto logger = std::make_shared<const FailingLogger>(at);
    try {
      model.fit(fit_params(t.population, {t.peripheral}, logger));
      FAIL() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "The client has gone.");
    }
    EXPECT_EQ(model.num_features(), 0u);
    EXPECT_FALSE(model.population_schema());
  }

  DecisionTreeEnsemble model(dravik_settings(settings_for(16, "SquareLoss")),
                             names_p(), star_placeholder("ts"));
  model.fit(fit_params(t.population, {t.peripheral}));
  const auto logger = std::make_shared<const FailingLogger>("FEATURE_2");
  EXPECT_THROW(model.transform(dravik_transform_params(model, t.population,
                                                       {t.peripheral}, logger)),
               std::runtime_error);
}

TEST(DravikThreads, AFailureEndsTheFitOnEveryThreadCount) {
  const auto t = make_tables(8, false, 200, 600);
  for (const int threads : {1, 2, 3, 8, 16}) {
    SCOPED_TRACE(threads);
    DecisionTreeEnsemble model(
        dravik_settings(settings_for(threads, "SquareLoss")), names_p(),
        star_placeholder("ts"));
    const auto logger = std::make_shared<const FailingLogger>("Progress: 50%");
    try {
      model.fit(fit_params(t.population, {t.peripheral}, logger));
      FAIL() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "The client has gone.");
    }
    EXPECT_EQ(model.num_features(), 0u);
  }
}

TEST(DravikThreads, ProgressLines) {
  const auto t = make_tables(7, false, 300, 1000);
  DecisionTreeEnsemble model(
      dravik_settings(settings_for(4, "SquareLoss") +
                      R"(, "num_features_": 3, "max_depth_": 1)"),
      names_p(), star_placeholder("ts"));
  const auto logger = std::make_shared<CollectingLogger>();
  model.fit(fit_params(t.population, {t.peripheral}, logger));
  // One table offers two candidates: the iterations keep 2, then 1.
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                 "Dravik: Training features...",
                                 "Trained new features. Progress: 66%.",
                                 "Trained new features. Progress: 100%."}));

  const auto out = std::make_shared<CollectingLogger>();
  auto params = dravik_transform_params(model, t.population, {t.peripheral});
  const helpers::TransformParams reordered{.feature_container = std::nullopt,
                                           .index = {2, 0},
                                           .logger = out,
                                           .peripheral = params.peripheral,
                                           .population = params.population,
                                           .temp_dir = std::nullopt,
                                           .word_indices = params.word_indices};
  const auto some = values_of(model.transform(reordered));
  const auto all = values_of(model.transform(params));
  EXPECT_EQ(some[0], all[2]);
  EXPECT_EQ(some[1], all[0]);
  EXPECT_EQ(out->lines(),
            (std::vector<std::string>{"Dravik: Building features...",
                                      "Built FEATURE_3. Progress: 50%.",
                                      "Built FEATURE_1. Progress: 100%."}));
}

TEST(DravikThreads, JsonRoundTripKeepsTextAndFeatures) {
  const auto t = make_tables(8, false);
  DecisionTreeEnsemble model(dravik_settings(settings_for(4, "SquareLoss")),
                             names_p(), star_placeholder("ts"));
  model.fit(fit_params(t.population, {t.peripheral}));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));
  const DecisionTreeEnsemble loaded(*jsonutils::JSON::parse_object(text));
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  EXPECT_EQ(values_of(loaded.transform(
                dravik_transform_params(loaded, t.population, {t.peripheral}))),
            values_of(model.transform(
                dravik_transform_params(model, t.population, {t.peripheral}))));

  const auto schema_only = model.to_json_obj(true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *schema_only) {
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "hyperparameters_", "peripheral_", "peripheral_schema_",
                      "placeholder_", "population_schema_", "type_"}));
}

}  // namespace
