// The first feature of random small data against a brute-force reference
// (tests/vesko/split_reference.py, run by Debian's python3): every candidate
// split a node tries (the thresholds of each column and of same-unit
// differences, the time windows, the single categories and the ranked
// category sets) is fitted by numpy's minimum-norm least squares on the
// Newton targets, and the learner, on one worker and on three, must choose
// the same splits, keep them by the same loss reduction against gamma_, and
// give the same leaf models, intercept, features and choice between AVG and
// SUM. At depth 0 the feature is also scikit-learn's linear (or ridge)
// regression on each row's aggregated standardised inputs.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "support/PythonReference.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

struct Case {
  std::string loss;
  bool allow_avg;
  int depth;
  double reg_lambda;
  unsigned seed;
  /// Every population row has matches: for AVG the intercept and the
  /// constant terms of the leaves then move together, and only the
  /// minimum-norm solution fixes them.
  bool all_matched = false;
  double gamma = 0.0;
  /// Time stamps on both tables (a peripheral row matches when it is not
  /// later than the population row), windows of delta_t_ 3 and z and x in
  /// one unit: the same-unit and time-window searches join in.
  bool times = false;
};

/// A population (id, y, numerical z) and a peripheral table (id,
/// categorical c with missing codes, discrete d, numerical x with NaN,
/// numerical w) of few distinct values, so that many thresholds of a column
/// share one partition of the matches; optionally time stamps "ts" on both.
struct Data {
  Data(const unsigned _seed, const bool _classes, const bool _all_matched,
       const bool _times)
      : times(_times) {
    std::mt19937 rng(_seed);
    // Time stamps add a column to each table's leaf models: more rows keep
    // the deeper nodes from fitting their rows exactly (where every
    // candidate would tie).
    const size_t npop = _times ? 60 : 30;
    const size_t nper = _times ? 220 : 110;
    for (size_t i = 0; i < npop; ++i) {
      pk.push_back(static_cast<std::int32_t>(i));
      z.push_back(static_cast<double>(rng() % 6));
      y.push_back(_classes ? static_cast<double>(rng() % 2)
                           : static_cast<double>(rng() % 100) / 9.0);
    }
    for (size_t q = 0; q < nper; ++q) {
      qk.push_back(_all_matched && q < npop
                       ? static_cast<std::int32_t>(q)
                       : static_cast<std::int32_t>(rng() % (npop + 3)));
      qc.push_back(static_cast<std::int32_t>(rng() % 5) - 1);
      qd.push_back(static_cast<double>(rng() % 7));
      qx.push_back(rng() % 10 == 0 ? std::nan("")
                                   : static_cast<double>(rng() % 9));
      qw.push_back(static_cast<double>(rng() % 11) - 5.0);
    }
    std::mt19937 more(_seed + 1000);
    for (size_t i = 0; _times && i < npop; ++i) {
      pt.push_back(static_cast<double>(more() % 20));
    }
    for (size_t q = 0; _times && q < nper; ++q) {
      qt.push_back(static_cast<double>(more() % 20));
    }
  }

  std::vector<helpers::Column<double>> time_stamps(
      const std::vector<double>& _t) const {
    if (!times) {
      return {};
    }
    return {helpers::Column<double>(shared(_t), "ts", {}, "time stamp")};
  }

  std::string unit() const { return times ? "cm" : ""; }

  helpers::DataFrame population() const {
    return helpers::DataFrame(helpers::DataFrameParams{
        .indices = {index_of(pk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
        .name = "population",
        .numericals = {helpers::Column<double>(shared(z), "z", {}, unit())},
        .targets = {helpers::Column<double>(shared(y), "y")},
        .time_stamps = time_stamps(pt)});
  }

  helpers::DataFrame peripheral() const {
    return helpers::DataFrame(helpers::DataFrameParams{
        .categoricals = {helpers::Column<std::int32_t>(shared(qc), "c")},
        .discretes = {helpers::Column<double>(shared(qd), "d")},
        .indices = {index_of(qk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
        .name = "p",
        .numericals = {helpers::Column<double>(shared(qx), "x", {}, unit()),
                       helpers::Column<double>(shared(qw), "w")},
        .time_stamps = time_stamps(qt)});
  }

  bool times;
  std::vector<std::int32_t> pk, qk, qc;
  std::vector<double> y, z, qd, qx, qw, pt, qt;
};

template <class T>
std::vector<double> doubles(const std::vector<T>& _v) {
  return std::vector<double>(_v.begin(), _v.end());
}

/// The reference script with the data and settings in front.
std::string script(const Data& _d, const Case& _c) {
  std::ifstream in(std::string(KELTO_SOURCE_DIR) +
                   "/tests/vesko/split_reference.py");
  std::stringstream body;
  body << in.rdbuf();
  std::ostringstream s;
  s.precision(17);
  s << "nan = float('nan')\n"
    << "pk = " << py_list(doubles(_d.pk)) << "\n"
    << "y = " << py_list(_d.y) << "\n"
    << "z = " << py_list(_d.z) << "\n"
    << "qk = " << py_list(doubles(_d.qk)) << "\n"
    << "qc = " << py_list(doubles(_d.qc)) << "\n"
    << "qd = " << py_list(_d.qd) << "\n"
    << "qx = " << py_list(_d.qx) << "\n"
    << "qw = " << py_list(_d.qw) << "\n"
    << "pt = " << py_list(_d.pt) << "\n"
    << "qt = " << py_list(_d.qt) << "\n"
    << "UNITS = " << (_c.times ? "True" : "False") << "\n"
    << "DT = " << (_c.times ? 3.0 : 0.0) << "\n"
    << "LOSS = '" << _c.loss << "'\n"
    << "DEPTH = " << _c.depth << "\n"
    << "LAM = " << _c.reg_lambda << "\n"
    << "GAMMA = " << _c.gamma << "\nMIN = 0\n"
    << "KINDS = " << (_c.allow_avg ? "['AVG', 'SUM']" : "['SUM']") << "\n"
    << body.str();
  return s.str();
}

std::vector<double> numbers(const Poco::JSON::Array::Ptr& _a) {
  std::vector<double> v;
  for (size_t i = 0; i < _a->size(); ++i) {
    v.push_back(_a->get(static_cast<unsigned>(i)).convert<double>());
  }
  return v;
}

void expect_close(const std::vector<double>& _a, const std::vector<double>& _b,
                  const std::string& _what) {
  ASSERT_EQ(_a.size(), _b.size()) << _what;
  for (size_t i = 0; i < _a.size(); ++i) {
    EXPECT_NEAR(_a[i], _b[i], 1e-9 * std::max(1.0, std::abs(_b[i])))
        << _what << " [" << i << "]";
  }
}

/// The learner's node (its JSON) against the reference's node.
void expect_node(const Poco::JSON::Object& _learned,
                 const Poco::JSON::Object& _ref, const double _gamma,
                 const std::string& _path) {
  expect_close(numbers(_learned.getArray("weights_")),
               numbers(_ref.getArray("weights")), _path + " weights");
  if (_ref.has("gap")) {
    // The data must decide the split beyond rounding.
    ASSERT_GT(_ref.getValue<double>("gap"), 1e-7)
        << _path << ": two candidates nearly tie; choose other data";
    ASSERT_FALSE(_ref.getValue<bool>("ambiguous"))
        << _path << ": two columns give the best partition; choose other data";
    // The split is kept when its loss reduction reaches gamma_.
    ASSERT_GT(std::abs(_ref.getValue<double>("r") - _gamma), 1e-9)
        << _path << ": the loss reduction is too close to gamma_";
  }
  if (_ref.isNull("split")) {
    EXPECT_FALSE(_learned.has("child_greater_")) << _path;
    return;
  }
  ASSERT_TRUE(_learned.has("child_greater_")) << _path << " is not split";
  const auto split = _ref.getObject("split");
  const auto kind = split->getValue<std::string>("kind");
  EXPECT_EQ(_learned.getValue<std::string>("data_used_"), kind) << _path;
  EXPECT_EQ(_learned.getValue<size_t>("column_"),
            split->getValue<size_t>("column"))
      << _path;
  EXPECT_EQ(_learned.getValue<size_t>("column_input_"),
            split->getValue<size_t>("column_input"))
      << _path;
  if (kind == "categorical_input") {
    auto cats = numbers(_learned.getArray("categories_used_"));
    std::sort(cats.begin(), cats.end());
    EXPECT_EQ(cats, numbers(split->getArray("cats"))) << _path;
  } else {
    const double cv = split->getValue<double>("cv");
    EXPECT_NEAR(_learned.getValue<double>("critical_value_"), cv,
                1e-12 * std::max(1.0, std::abs(cv)))
        << _path;
  }
  expect_node(*_learned.getObject("child_greater_"), *_ref.getObject("greater"),
              _gamma, _path + ".greater");
  expect_node(*_learned.getObject("child_smaller_"), *_ref.getObject("smaller"),
              _gamma, _path + ".smaller");
}

TEST(VeskoSplitReference, SplitsAndLeafModelsAreTheLeastSquaresBest) {
  const std::vector<Case> cases = {
      {"SquareLoss", true, 0, 0.0, 11},
      {"CrossEntropyLoss", false, 0, 0.0, 12},
      {"SquareLoss", false, 0, 0.5, 13},
      {"SquareLoss", true, 1, 0.0, 1},
      {"SquareLoss", false, 1, 0.0, 2},
      {"CrossEntropyLoss", true, 1, 0.0, 3},
      {"CrossEntropyLoss", false, 1, 0.0, 4},
      {"SquareLoss", true, 2, 0.0, 5},
      {"CrossEntropyLoss", false, 2, 0.0, 6},
      {"SquareLoss", false, 2, 0.7, 7},
      {"CrossEntropyLoss", true, 1, 2.0, 8},
      {"SquareLoss", true, 0, 0.0, 21, true},
      {"SquareLoss", true, 1, 0.0, 22, true},
      {"CrossEntropyLoss", true, 2, 0.0, 23, true},
      // The root's split reduces the loss by about 1.8, then the greater
      // child's by 0.6 (refused) and the smaller child's by 1.3 (kept).
      {"SquareLoss", false, 2, 0.0, 5, false, 0.8},
      {"SquareLoss", true, 1, 0.0, 31, false, 0.0, true},
      {"CrossEntropyLoss", false, 2, 0.0, 32, false, 0.0, true},
      {"SquareLoss", false, 2, 0.3, 33, false, 0.0, true},
  };
  std::set<std::string> kinds_checked;
  bool avg_all_matched = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loss + " depth " + std::to_string(c.depth) + " lambda " +
                 std::to_string(c.reg_lambda) + " gamma " +
                 std::to_string(c.gamma) + (c.times ? " times" : "") +
                 " seed " + std::to_string(c.seed));
    const Data d(c.seed, c.loss != "SquareLoss", c.all_matched, c.times);
    const auto pop = d.population();
    const auto per = d.peripheral();
    const auto ref = parse_object(python_output(script(d, c)));
    // One worker, and three that divide the population between them.
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      std::ostringstream extra;
      extra.precision(17);
      extra << R"(, "num_features_": 1, "loss_function_": ")" << c.loss
            << R"(", "allow_avg_": )" << (c.allow_avg ? "true" : "false")
            << R"(, "max_depth_": )" << c.depth << R"(, "reg_lambda_": )"
            << c.reg_lambda << R"(, "gamma_": )" << c.gamma
            << R"(, "num_threads_": )" << threads << R"(, "delta_t_": )"
            << (c.times ? 3.0 : 0.0);
      DecisionTreeEnsemble model(settings(extra.str()), names_p(),
                                 star_placeholder(c.times ? "ts" : ""));
      model.fit(fit_params(pop, {per}));
      const auto tree =
          model.to_json_obj(false)->getArray("trees_")->getObject(0);
      const auto feature =
          values_of(model.transform(all_features(model, pop, {per})))[0];

      const auto kind = tree->getValue<std::string>("loss_");
      if (c.allow_avg) {
        // The candidate of the lower loss after its update rate is kept.
        const double avg = ref->getObject("AVG")->getValue<double>("score");
        const double sum = ref->getObject("SUM")->getValue<double>("score");
        ASSERT_GT(std::abs(avg - sum), 1e-9 * std::abs(sum));
        EXPECT_EQ(kind, avg < sum ? "AVG" : "SUM");
      } else {
        EXPECT_EQ(kind, "SUM");
      }
      const auto r = ref->getObject(kind);
      const double intercept = tree->getValue<double>("intercept_");
      EXPECT_NEAR(intercept, r->getValue<double>("intercept"), 1e-9);
      std::vector<double> prediction;
      for (const auto v : feature) {
        prediction.push_back(intercept + v);
      }
      expect_close(prediction, numbers(r->getArray("prediction")),
                   "prediction");
      if (c.depth == 0) {
        expect_close(prediction, numbers(r->getArray("initial")),
                     "scikit-learn's fit");
      }
      expect_close(numbers(tree->getArray("initial_weights_")),
                   numbers(r->getObject("root")->getArray("weights")),
                   "initial weights");
      expect_node(*tree->getObject("root_"), *r->getObject("root"), c.gamma,
                  "root");
      kinds_checked.insert(kind);
      avg_all_matched = avg_all_matched || (kind == "AVG" && c.all_matched);
    }
  }
  // Both aggregations were compared.
  EXPECT_EQ(kinds_checked, (std::set<std::string>{"AVG", "SUM"}));
  EXPECT_TRUE(avg_all_matched);
}

}  // namespace
