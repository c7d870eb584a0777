// Worker threads: 1, 4 and 16 threads give the same trees, scalers and
// features without sampling; a failing logger ends every worker.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>

#include "jsonutils/JSON.hpp"
#include "learners/RepeatableFit.hpp"
#include "vesko/decisiontrees/DecisionTreeNode.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

struct Tables {
  helpers::DataFrame population;
  helpers::DataFrame peripheral;
};

/// _npop population rows and _nper peripheral rows; _infinite: a few
/// values of "x" are +inf or -inf (which the threshold walks keep, resp.
/// leave out, as they do NaN).
Tables random_tables(const unsigned _seed, const size_t npop = 200,
                     const size_t nper = 900, const bool _infinite = false) {
  std::mt19937 rng(_seed);
  std::vector<std::int32_t> pk(npop), qk(nper), qc(nper);
  std::vector<double> pt(npop), y(npop), z(npop), qt(nper), x(nper);
  for (size_t i = 0; i < npop; ++i) {
    pk[i] = static_cast<std::int32_t>(rng() % 40);
    pt[i] = static_cast<double>(rng() % 500);
    z[i] = static_cast<double>(rng() % 100) / 7.0;
    y[i] = static_cast<double>(rng() % 100) / 10.0;
  }
  for (size_t i = 0; i < nper; ++i) {
    qk[i] = static_cast<std::int32_t>(rng() % 40);
    qt[i] = static_cast<double>(rng() % 500);
    x[i] = rng() % 10 == 0 ? std::nan("") : static_cast<double>(rng() % 300);
    if (_infinite && rng() % 25 == 0) {
      x[i] = (rng() % 2 == 0 ? 1.0 : -1.0) * INFINITY;
    }
    qc[i] = static_cast<std::int32_t>(rng() % 5) - 1;
  }
  return Tables{
      helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
          .name = "population",
          .numericals = {helpers::Column<double>(shared(z), "z")},
          .targets = {helpers::Column<double>(shared(y), "y")},
          .time_stamps = {helpers::Column<double>(shared(pt), "ts", {},
                                                  "time stamp")}}),
      helpers::DataFrame(helpers::DataFrameParams{
          .categoricals = {helpers::Column<std::int32_t>(shared(qc), "c")},
          .indices = {index_of(qk)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")},
          .time_stamps = {
              helpers::Column<double>(shared(qt), "ts", {}, "time stamp")}})};
}

/// Every number of a JSON value, in document order.
void numbers_of(const Poco::Dynamic::Var& _v, std::vector<double>* _out) {
  if (_v.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto obj = _v.extract<Poco::JSON::Object::Ptr>();
    for (const auto& [k, v] : *obj) {
      numbers_of(v, _out);
    }
  } else if (_v.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto arr = _v.extract<Poco::JSON::Array::Ptr>();
    for (size_t i = 0; i < arr->size(); ++i) {
      numbers_of(arr->get(static_cast<unsigned>(i)), _out);
    }
  } else if (_v.isNumeric() && !_v.isBoolean()) {
    _out->push_back(_v.convert<double>());
  }
}

TEST(VeskoThreads, OneFourAndSixteenThreadsAgree) {
  const auto t = random_tables(3);
  std::vector<std::vector<double>> first_features;
  std::vector<double> first_numbers;
  std::string first_kinds;
  for (const int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    DecisionTreeEnsemble model(
        settings(R"(, "max_depth_": 2, "num_features_": 4, "delta_t_": 50,
                    "shrinkage_": 0.3, "min_num_samples_": 3, "num_threads_": )" +
                 std::to_string(threads)),
        names_p(), star_placeholder("ts"));
    model.fit(fit_params(t.population, {t.peripheral}));
    ASSERT_EQ(model.num_features(), 4u);
    const auto features = values_of(
        model.transform(all_features(model, t.population, {t.peripheral})));
    std::vector<double> numbers;
    const auto obj = model.to_json_obj(false);
    numbers_of(Poco::Dynamic::Var(obj->getArray("trees_")), &numbers);
    auto text = jsonutils::JSON::stringify(*obj->getArray("trees_"));
    std::string kinds;
    for (size_t pos = text.find("data_used_"); pos != std::string::npos;
         pos = text.find("data_used_", pos + 1)) {
      kinds += text.substr(pos, 40) + " ";
    }
    if (threads == 1) {
      first_features = features;
      first_numbers = numbers;
      first_kinds = kinds;
      EXPECT_FALSE(kinds.empty());
      continue;
    }
    EXPECT_EQ(kinds, first_kinds);
    ASSERT_EQ(numbers.size(), first_numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_NEAR(numbers[i], first_numbers[i],
                  1e-9 * std::max(1.0, std::abs(first_numbers[i])))
          << i;
    }
    for (size_t k = 0; k < features.size(); ++k) {
      for (size_t r = 0; r < features[k].size(); ++r) {
        EXPECT_NEAR(features[k][r], first_features[k][r],
                    1e-9 * std::max(1.0, std::abs(first_features[k][r])));
      }
    }
  }
}

/// Fits four features with _settings (besides the ones every fit here
/// shares) on _t, and expects the fit's model, SQL and feature bits to be
/// those of the first print in _prints.
void expect_print_as_first(const std::string& _settings, const Tables& _t,
                           std::vector<FitPrint>* _prints) {
  DecisionTreeEnsemble model(
      settings(R"(, "num_features_": 4, "delta_t_": 50, "shrinkage_": 0.3,
                  "min_num_samples_": 3)" +
               _settings),
      names_p(), star_placeholder("ts"));
  model.fit(fit_params(_t.population, {_t.peripheral}));
  ASSERT_EQ(model.num_features(), 4u);
  _prints->push_back(
      fit_print(model, values_of(model.transform(all_features(
                           model, _t.population, {_t.peripheral})))));
  EXPECT_TRUE(_prints->back().model == _prints->front().model);
  EXPECT_EQ(_prints->back().sql, _prints->front().sql);
  EXPECT_TRUE(_prints->back().feature_bits == _prints->front().feature_bits);
}

TEST(VeskoThreads, EveryThreadCountAndEveryRefitGivesTheSameBits) {
  // Sampling on and off: each sample belongs to a share of the rows that
  // does not depend on the thread count.
  for (const std::string sampling : {"0", "1.0"}) {
    SCOPED_TRACE(sampling);
    const auto t = random_tables(5);
    std::vector<FitPrint> prints;
    for (const int threads : {1, 2, 3, 8, 16, 8}) {
      SCOPED_TRACE(threads);
      expect_print_as_first(R"(, "max_depth_": 2, "sampling_factor_": )" +
                                sampling + R"(, "num_threads_": )" +
                                std::to_string(threads),
                            t, &prints);
    }
  }
}

// The threshold walks of a node wait for those next to them, so that the
// workers meet once over all of their ranges and once over all of their
// proposals, and in a large node any worker takes any share's walk (on a
// copy of that share's aggregation), as it takes a share's chain of the
// categorical walk's singles or prefixes. Walked one after the other on
// each worker (never_shared), waiting but on their own worker (a bound above
// every node), or shared in every node (0): the same bits on every thread
// count. The fixture has 16 shares; its column "x" holds NaN, +inf and
// -inf, whose walks reorder the matches ahead of those after them.
TEST(VeskoThreads, ThresholdWalksTakenByAnyWorkerGiveTheSameBits) {
  using vesko::decisiontrees::FitContext;
  auto& knob = FitContext::min_shared_walk;
  const kelto::test::KnobRestore restore(knob);
  const auto t = random_tables(7, 600, 3000, true);
  std::vector<FitPrint> prints;
  for (const size_t min_shared :
       {FitContext::never_shared, size_t{1} << 40, size_t{0}}) {
    knob = min_shared;
    for (const int threads : {1, 2, 3, 8, 16}) {
      SCOPED_TRACE(std::to_string(min_shared) + ", " + std::to_string(threads) +
                   " threads");
      expect_print_as_first(
          R"(, "max_depth_": 3, "num_threads_": )" + std::to_string(threads), t,
          &prints);
    }
  }
  // The fixture splits on the column whose walks reorder the matches, and
  // on the categorical column.
  EXPECT_NE(prints.front().model.find("numerical_input"), std::string::npos);
  EXPECT_NE(prints.front().model.find("categorical_input"), std::string::npos);
}

/// Fails at its second line, as a closed connection does.
class FailingLogger : public logging::AbstractLogger {
 public:
  void log(const std::string&) const override {
    if (++count_ >= 2) {
      throw std::runtime_error("Broken pipe");
    }
  }

 private:
  mutable int count_ = 0;
};

TEST(VeskoThreads, AFailingLoggerEndsEveryWorker) {
  const auto t = random_tables(4);
  DecisionTreeEnsemble model(
      settings(R"(, "max_depth_": 2, "num_features_": 6, "num_threads_": 4)"),
      names_p(), star_placeholder("ts"));
  const auto logger = std::make_shared<const FailingLogger>();
  try {
    model.fit(fit_params(t.population, {t.peripheral}, logger));
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Interrupted.");
  }
  // Nothing was kept, and the learner can still be fitted.
  EXPECT_EQ(model.num_features(), 0u);
  model.fit(fit_params(t.population, {t.peripheral}));
  EXPECT_EQ(model.num_features(), 6u);
}

TEST(VeskoThreads, AFailureEndsTheFitOnEveryThreadCount) {
  const auto t = random_tables(6);
  for (const int threads : {1, 2, 3, 8, 16}) {
    SCOPED_TRACE(threads);
    DecisionTreeEnsemble model(
        settings(R"(, "max_depth_": 2, "num_features_": 3, "num_threads_": )" +
                 std::to_string(threads)),
        names_p(), star_placeholder("ts"));
    const auto logger = std::make_shared<const FailingLogger>();
    try {
      model.fit(fit_params(t.population, {t.peripheral}, logger));
      FAIL() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Interrupted.");
    }
    EXPECT_EQ(model.num_features(), 0u);
  }
}

}  // namespace
