// Tests of the hyperparameter optimiser: refuses to start without the
// essentials; burn in only logs its sampler and progress; surrogate phase logs
// and adds one evaluation per update.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/hyperopt/Error.hpp"
#include "monitor/optimiser/HyperOpt.hpp"
#include "monitor/hyperopt/Pcg.hpp"

namespace monitor::hyperopt {
namespace {

using space::Dimension;
using space::Evaluation;
using space::Point;

// Runs the optimiser from seeded setups, mostly on the Branin function, and compares its log
// lines, evaluations, returned point and error texts with exact expectations. The helper
// optimiser() builds a ready driver with a Gaussian process, value_of() reads a point by name, and
// error_of() turns a refusal into text that can be compared. Where a test has to steer the
// proposed point or force a failure, the stub Bowl takes the place of the Gaussian process and the
// test keeps a pointer to it. Seeds are fixed throughout, so outcomes repeat from run to run.
struct Lines : optimiser::Logger {
  // Mutable because log() is const in the interface and still has to store what it receives.
  mutable std::vector<std::string> lines_;
  void log(const std::string& _msg) const override { lines_.push_back(_msg); }
};

// The squared term is zero along a curve, and the cosine term then decides the depth. At x1 = pi,
// x2 = 2.275 the square is 2.275 - 1.275 + 5 - 6 = 0 and the cosine is -1, which leaves 10 * t =
// 10 / (8 * pi), about 0.398, the global minimum.
double branin(double _x1, double _x2) {
  const double pi = std::numbers::pi;
  const double b = 5.1 / (4 * pi * pi);
  const double c = 5 / pi;
  const double t = 1 / (8 * pi);
  return std::pow(_x2 - b * _x1 * _x1 + c * _x1 - 6, 2) +
         10 * (1 - t) * std::cos(_x1) + 10;
}

// The customary Branin domain, which holds all three of its global minima. The random search
// further down writes these bounds out by hand, so both places must change together.
const space::Space kBranin = {{"x1", -5.0, 10.0, {}, space::kNumeric},
                              {"x2", 0.0, 15.0, {}, space::kNumeric}};

// Looks samples up by name because their order within a point is not fixed: some points below list
// x2 before x1. The first match wins, and a missing name throws instead of yielding a made-up
// coordinate.
double value_of(const Point& _p, const std::string& _name) {
  for (const auto& s : _p) {
    if (s.name_ == _name) return s.value_;
  }
  throw std::runtime_error("no sample " + _name);
}

// Seed, burn-ins and updates are what the tests vary. The one seed goes to both the driver and the
// Gaussian process, so a single number determines the whole run.
optimiser::HyperOpt optimiser(std::uint64_t _seed, std::int64_t _burn_ins,
                              std::int64_t _updates,
                              const std::string& _algorithm = "nelderMead") {
  optimiser::HyperOpt h;
  h.params_ = optimiser::new_params(_algorithm, "latinHypercube", 15, _seed,
                                    "latinHypercube", _burn_ins, _updates);
  auto gp = std::make_shared<gaussian::gp::GaussianProcess>(
      gaussian::gp::new_params("matern52", "nelderMead", "latinHypercube", 20,
                               gaussian::gp::kNoiseFree, 1, _seed,
                               gaussian::gp::default_trend_function()));
  h.set_surrogate(gp);
  h.set_space(kBranin);
  h.objective_function_ = [](const Point& p) {
    return branin(value_of(p, "x1"), value_of(p, "x2"));
  };
  return h;
}

// Returns the message of an Error, or an empty string when nothing is thrown, so comparing with an
// expected message also fails if the refusal does not happen. An exception that is not an Error
// passes through and fails the test.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const Error& ex) {
    return ex.what();
  }
  return "";
}

// Supplies one missing essential at a time on the same object. This also pins the order of the
// checks: with neither objective nor space set, the objective is reported first.
TEST(HyperOpt, RefusesToStartWithoutTheEssentials) {
  optimiser::HyperOpt h;
  EXPECT_EQ(error_of([&] { h.optimize(nullptr); }),
            "No objective function passed");
  int calls = 0;
  // The comma expression counts the call and then returns a constant score, so calls shows whether
  // a refused run got as far as evaluating.
  h.objective_function_ = [&](const Point&) { return ++calls, 1.0; };
  EXPECT_EQ(error_of([&] { h.optimize(nullptr); }),
            optimiser::kEmptySpaceError);
  h.set_space(kBranin);
  // Without updates the run ends after burn-in, which is why the final call succeeds although no
  // surrogate was ever set.
  h.params_.surrogate_updates_ = 0;
  // With nothing stored beforehand, one burn-in is refused just like none; two is the smallest
  // number that starts.
  for (const std::int64_t burn_ins : {0, 1}) {
    h.params_.surrogate_burn_ins_ = burn_ins;
    EXPECT_EQ(error_of([&] { h.optimize(nullptr); }),
              optimiser::kEmptyEvaluationsError);
  }
  // The refusals come before any evaluation, so a bad setup costs no objective calls.
  EXPECT_EQ(calls, 0);
  h.params_.surrogate_burn_ins_ = 2;
  EXPECT_NO_THROW(h.optimize(nullptr));
  EXPECT_EQ(calls, 2);
}

TEST(HyperOpt, BurnInOnlyLogsItsSamplerAndProgress) {
  auto h = optimiser(3, 3, 0);
  Lines lines;
  const auto best = h.optimize(&lines);
  // Percentages are cut off, not rounded: 2 of 3 is 66.7 and appears as 66. With no updates to
  // follow, the heading says "Optimizing" where a two-phase run says "Burning in".
  EXPECT_EQ(lines.lines_,
            (std::vector<std::string>{
                "Optimizing using latinHypercube search...", "Progress: 33%",
                "Progress: 66%", "Progress: 100%"}));
  ASSERT_EQ(h.evaluations().size(), 3u);
  double lowest = 1e300;
  for (const auto& e : h.evaluations()) lowest = std::min(lowest, e.score_);
  // Exact equality is justified here: branin() gives the same double for the same coordinates, so
  // the returned point must be one that was evaluated, and the lowest of them.
  EXPECT_EQ(branin(value_of(best, "x1"), value_of(best, "x2")), lowest);
}

TEST(HyperOpt, SurrogatePhaseLogsAndAddsOneEvaluationPerUpdate) {
  // Both minimisers of the expected information must give the same log, since the lines name the
  // phase and not the algorithm.
  for (const char* algorithm : {"nelderMead", "bfgs"}) {
    auto h = optimiser(11, 4, 3, algorithm);
    Lines lines;
    h.optimize(&lines);
    // Progress starts again from zero in the second phase: four burn-in steps of 25%, then three
    // updates at 33, 66 and 100%.
    EXPECT_EQ(lines.lines_,
              (std::vector<std::string>{
                  "Burning in using latinHypercube search...", "Progress: 25%",
                  "Progress: 50%", "Progress: 75%", "Progress: 100%",
                  "Optimizing using Gaussian process...", "Progress: 33%",
                  "Progress: 66%", "Progress: 100%"}))
        << algorithm;
    // 4 burn-ins plus 3 updates.
    EXPECT_EQ(h.evaluations().size(), 7u);
    for (const auto& e : h.evaluations()) {
      // The limits are inclusive because a proposed point that is clamped to the space may lie
      // exactly on its edge.
      EXPECT_GE(value_of(e.point_, "x1"), -5.0);
      EXPECT_LE(value_of(e.point_, "x1"), 10.0);
    }
  }
}

// Runs a and b share a seed and c is one higher. Nine points are compared bit for bit, so the
// surrogate phase must be as repeatable as the sampling.
TEST(HyperOpt, OneSeedReproducesEveryPoint) {
  auto a = optimiser(2024, 5, 4);
  auto b = optimiser(2024, 5, 4);
  auto c = optimiser(2025, 5, 4);
  a.optimize(nullptr);
  b.optimize(nullptr);
  c.optimize(nullptr);
  ASSERT_EQ(a.evaluations().size(), b.evaluations().size());
  for (std::size_t i = 0; i < a.evaluations().size(); ++i) {
    EXPECT_EQ(a.evaluations()[i].point_[0].value_,
              b.evaluations()[i].point_[0].value_);
    EXPECT_EQ(a.evaluations()[i].point_[1].value_,
              b.evaluations()[i].point_[1].value_);
  }
  // The very first burn-in point already differs, which shows that the seed reaches the sampler
  // and not just the later phase.
  EXPECT_NE(a.evaluations()[0].point_[0].value_,
            c.evaluations()[0].point_[0].value_);
}

// A single seed could favour either search by luck, so medians are compared; with the seeds fixed
// the verdict does not vary between runs.
TEST(HyperOpt, BeatsRandomSearchOnBranin) {
  // 30 evaluations each, over 20 seeds: the median best value.
  std::vector<double> guided, random;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    auto h = optimiser(seed * 7919, 10, 20);
    const auto best = h.optimize(nullptr);
    guided.push_back(branin(value_of(best, "x1"), value_of(best, "x2")));
    // The offset gives the random search a seed of its own: for seed 1 the optimiser gets 7919 and
    // this generator 7936.
    sampling::Pcg rng(seed * 7919 + 17);
    double lowest = 1e300;
    for (int i = 0; i < 30; ++i) {
      // Stretches a unit draw over the box of kBranin: 0.5 becomes x1 = 2.5 and, on the next line,
      // x2 = 7.5.
      const double x1 = -5.0 + 15.0 * rng.next_unit();
      const double x2 = 15.0 * rng.next_unit();
      lowest = std::min(lowest, branin(x1, x2));
    }
    random.push_back(lowest);
  }
  std::sort(guided.begin(), guided.end());
  std::sort(random.begin(), random.end());
  // With 20 sorted values the median is the mean of the 10th and 11th, at indexes 9 and 10. The
  // vectors must be sorted before this.
  const double guided_median = (guided[9] + guided[10]) / 2;
  const double random_median = (random[9] + random[10]) / 2;
  EXPECT_LT(guided_median, random_median);
  // The medians go into the test report. EXPECT_LT above does not end the test, so they are
  // recorded even when the comparison fails.
  RecordProperty("guided_median", std::to_string(guided_median));
  RecordProperty("random_median", std::to_string(random_median));
}

TEST(HyperOpt, FailuresCarryTheirPrefixes) {
  auto burn = optimiser(1, 3, 1);
  // Fails on the first call, so burn-in cannot finish and no evaluation may remain stored.
  burn.objective_function_ = [](const Point&) -> double {
    throw std::runtime_error("engine gone");
  };
  EXPECT_EQ(error_of([&] { burn.optimize(nullptr); }),
            "Unable to evaluate the objective function during burn-in: "
            "engine gone");
  EXPECT_TRUE(burn.evaluations().empty());

  auto later = optimiser(1, 3, 1);
  int calls = 0;
  later.objective_function_ = [&](const Point&) -> double {
    // Calls 1 to 3 are the burn-in and succeed; call 4 is the first proposed point. The error
    // therefore carries the prefix of the second phase, and the three burn-in evaluations survive
    // it.
    if (++calls > 3) throw std::runtime_error("engine gone");
    return calls;
  };
  EXPECT_EQ(error_of([&] { later.optimize(nullptr); }),
            "Unable to evaluated ObjectiveFunction at next point: engine gone");
  EXPECT_EQ(later.evaluations().size(), 3u);

  auto sampler = optimiser(1, 3, 1);
  // Writing the field directly goes around the check in new_params(), so this shows that
  // optimize() checks the name again itself.
  sampler.params_.surrogate_burn_in_algorithm_ = "sobol";
  EXPECT_EQ(error_of([&] { sampler.optimize(nullptr); }),
            optimiser::kBurnInAlgorithmChoiceError);

  auto categorical = optimiser(1, 3, 0);
  // set_space() accepts a categorical dimension; the refusal comes only once optimize() runs.
  categorical.set_space({{"loss", 0, 0, {"l1", "l2"}, space::kCategorical}});
  EXPECT_EQ(error_of([&] { categorical.optimize(nullptr); }),
            "Unsupported sample kind");

  // Algorithm names are case sensitive: "BFGS" is refused although "bfgs" is valid.
  EXPECT_EQ(error_of([&] {
              optimiser::new_params("BFGS", "random", 1, 1, "random", 1, 1);
            }),
            optimiser::kOptimizationAlgorithmChoiceError);
  EXPECT_EQ(error_of([&] {
              optimiser::new_params("bfgs", "random", 1, 1, "grid", 1, 1);
            }),
            optimiser::kBurnInAlgorithmChoiceError);
}

TEST(HyperOpt, EvaluationsMustFitEachOtherAndTheSpace) {
  auto h = optimiser(1, 2, 0);
  // Lists x2 before x1, the reverse of kBranin, so a check that went by position instead of name
  // would reject even this valid point.
  const Point good = {{"x2", 1.0, "", space::kNumeric},
                      {"x1", 2.0, "", space::kNumeric}};
  // Starts from two valid evaluations and applies one change, so each case breaks a single rule.
  auto with = [&](auto _change) {
    std::vector<Evaluation> e = {{good, 1.0}, {good, 2.0}};
    _change(&e);
    return e;
  };
  // The first three cases alter only the second evaluation, which then disagrees with the first.
  // The last three alter both alike, so the pair agrees and only the comparison with the space can
  // catch it.
  const struct {
    const char* what;
    std::vector<Evaluation> evals;
    const char* message;
  } cases[] = {
      {"short point", with([](auto* e) { (*e)[1].point_.pop_back(); }),
       optimiser::kDimensionError},
      {"unknown name", with([](auto* e) { (*e)[1].point_[0].name_ = "x9"; }),
       optimiser::kUnknownDimensionError},
      {"kind differs",
       with([](auto* e) { (*e)[1].point_[0].kind_ = space::kDiscrete; }),
       optimiser::kKindError},
      {"missing dimension", with([](auto* e) {
         for (auto& ev : *e) ev.point_.pop_back();
       }),
       optimiser::kDimensionError},
      {"not in the space", with([](auto* e) {
         for (auto& ev : *e) ev.point_[0].name_ = "x3";
       }),
       optimiser::kUnknownDimensionError},
      {"kind not the space's", with([](auto* e) {
         for (auto& ev : *e) ev.point_[0].kind_ = space::kDiscrete;
       }),
       optimiser::kKindError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { h.update(c.evals); }), c.message) << c.what;
    // A refused update must leave nothing behind; this also lets all cases share one optimiser.
    EXPECT_TRUE(h.evaluations().empty()) << c.what;
  }
  // Earlier evaluations in another sample order, then only updates; ties
  // keep the earlier point.
  h.update({{good, 1.0}, {{good[1], good[0]}, 1.0}});
  // No burn-in is needed now because two evaluations are already stored, unlike the empty start
  // that is refused above.
  h.params_.surrogate_burn_ins_ = 0;
  h.params_.surrogate_updates_ = 2;
  // Every new score equals the stored 1.0, so the result has to be the first stored point,
  // recognisable by x2 as its first sample.
  h.objective_function_ = [](const Point&) { return 1.0; };
  const auto best = h.optimize(nullptr);
  EXPECT_EQ(best[0].name_, "x2");
  EXPECT_EQ(best[0].value_, 1.0);
  // 2 loaded plus 2 from updates.
  EXPECT_EQ(h.evaluations().size(), 4u);

  // Once evaluations are stored, a new space has to match them: they have two samples and this
  // space has one dimension.
  EXPECT_EQ(error_of([&] {
              h.set_space({{"x1", 0, 1, {}, space::kNumeric}});
            }),
            optimiser::kDimensionError);
}

// A surrogate whose expected information is best at a fixed point outside
// the space, to see what the driver makes of the minimiser's result.
class Bowl : public surrogate::Surrogate {
 public:
  // The target needs at least as many entries as the space has dimensions, because the distance
  // loop indexes it by the size of the candidate.
  explicit Bowl(std::vector<double> _target) : target_(std::move(_target)) {}
  bool can_calculate_gradient() const override { return gradient_; }
  std::vector<double> fit() override {
    if (fail_fit_) throw Error("no fit");
    return {};
  }
  // Squared distance to the target, so the unbounded minimum is the target itself, with value 0.
  double neg_expected_information(const std::vector<double>& _x) override {
    if (fail_ei_) throw Error("no information");
    double sum = 0;
    for (std::size_t i = 0; i < _x.size(); ++i) {
      sum += (_x[i] - target_[i]) * (_x[i] - target_[i]);
    }
    return sum;
  }
  // A gradient that is not a number: no line search can follow it.
  void neg_expected_information_gradient(
      std::vector<double>* _grad, const std::vector<double>& _x) override {
    _grad->assign(_x.size(), std::nan(""));
  }
  double neg_log_likelihood(const std::vector<double>&) override { return 0; }
  void neg_log_likelihood_gradient(std::vector<double>*,
                                   const std::vector<double>&) override {}
  void print() const override {}
  // Keeps the seeds in order of arrival, so a test can check both how many came and which was
  // last.
  void set_seed(std::uint64_t _seed) override { seeds_.push_back(_seed); }
  std::string to_string() const override { return "bowl"; }
  void update(const std::vector<Evaluation>& _e) override {
    // refuse_ rejects everything, while refuse_from_ rejects sets of at least that size and is off
    // at 0. With two burn-ins, 2 makes the burn-in result fail and 3 makes the first proposed
    // point fail.
    if (refuse_ || (refuse_from_ > 0 && _e.size() >= refuse_from_)) {
      throw Error("refused");
    }
    updates_ = _e.size();
  }

  std::vector<double> target_;
  bool gradient_ = false;
  bool fail_fit_ = false;
  bool fail_ei_ = false;
  std::size_t refuse_from_ = 0;
  std::vector<std::uint64_t> seeds_;
  // Size of the last accepted set, not a count of update() calls.
  std::size_t updates_ = 0;
  bool refuse_ = false;
};

TEST(HyperOpt, NextPointsAreClampedAndRounded) {
  optimiser::HyperOpt h;
  h.params_ =
      optimiser::new_params("nelderMead", "random", 15, 77, "random", 2, 1);
  // The minimum lies at 25 and 2.7. The first is far above its limit and must be clamped to 1; the
  // second is within limits but discrete and must be rounded to 3.
  auto bowl = std::make_shared<Bowl>(std::vector<double>{25.0, 2.7});
  h.set_surrogate(bowl);
  h.set_space({{"a", 0.0, 1.0, {}, space::kNumeric},
               {"n", 0.0, 10.0, {}, space::kDiscrete}});
  h.objective_function_ = [](const Point& p) { return p[0].value_; };
  h.optimize(nullptr);
  ASSERT_EQ(h.evaluations().size(), 3u);
  const auto& next = h.evaluations().back().point_;
  EXPECT_EQ(next[0].value_, 1.0);
  EXPECT_EQ(next[1].value_, 3.0);
  // The surrogate receives the full set of three, not just the newest evaluation.
  EXPECT_EQ(bowl->updates_, 3u);
  // One drawn seed per update, then the run's own seed again.
  ASSERT_EQ(bowl->seeds_.size(), 2u);
  EXPECT_EQ(bowl->seeds_.back(), 77u);

  // The driver shares this object, so setting the flag here makes its current surrogate refuse as
  // well, which the last check needs.
  bowl->refuse_ = true;
  auto other = std::make_shared<Bowl>(std::vector<double>{0, 0});
  other->refuse_ = true;
  EXPECT_EQ(error_of([&] { h.set_surrogate(other); }),
            "Unable to load the current evaluations into the new surrogate "
            "model.");
  // The old surrogate stays in place when the new one cannot take the evaluations.
  EXPECT_EQ(h.surrogate(), bowl);
  EXPECT_EQ(error_of([&] { h.update(h.evaluations()); }),
            "Unable to update evaluations of the surrogate model: refused");
}

TEST(HyperOpt, EveryFailureOfTheSurrogatePhaseIsNamed) {
  const struct {
    const char* what;
    // Takes the driver as well as the stub, because the choice of minimiser sits in the driver's
    // parameters.
    std::function<void(Bowl*, optimiser::HyperOpt*)> setup;
    const char* message;
  } cases[] = {
      {"burn-in refused",
       [](Bowl* b, optimiser::HyperOpt*) { b->refuse_from_ = 2; },
       "Unable to update evaluations after burn-in: Unable to update "
       "evaluations of the surrogate model: refused"},
      {"fit fails", [](Bowl* b, optimiser::HyperOpt*) { b->fail_fit_ = true; },
       "Unable to fit surrogate model to evaluations: no fit"},
      {"information fails",
       [](Bowl* b, optimiser::HyperOpt*) { b->fail_ei_ = true; },
       "Unable to minimize the expected information: no information"},
      {"line search fails twice",
       [](Bowl* b, optimiser::HyperOpt* h) {
         // With bfgs chosen and a gradient on offer, the minimiser follows the NaN gradient and
         // its line search cannot move.
         b->gradient_ = true;
         h->params_.optimization_algorithm_ = "bfgs";
       },
       "Unable to minimize the expected information: Unable to minimize the "
       "expected information: linesearch: no change in location after "
       "Linesearcher step"},
      {"next point refused",
       [](Bowl* b, optimiser::HyperOpt*) { b->refuse_from_ = 3; },
       "Unable to update evaluations with next point: Unable to update "
       "evaluations of the surrogate model: refused"},
  };
  // Each case builds a new driver and stub, so a failure switch set for one cannot affect the
  // next.
  for (const auto& c : cases) {
    optimiser::HyperOpt h;
    h.params_ =
        optimiser::new_params("nelderMead", "random", 15, 77, "random", 2, 1);
    // This target lies inside the space, so clamping plays no part in these cases.
    auto bowl = std::make_shared<Bowl>(std::vector<double>{0.3, 4.0});
    h.set_surrogate(bowl);
    h.set_space({{"a", 0.0, 1.0, {}, space::kNumeric},
                 {"n", 0.0, 10.0, {}, space::kDiscrete}});
    h.objective_function_ = [](const Point& p) { return p[0].value_; };
    // Must come after params_ is assigned, which would otherwise overwrite the algorithm a case
    // selects, and before optimize().
    c.setup(bowl.get(), &h);
    EXPECT_EQ(error_of([&] { h.optimize(nullptr); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace monitor::hyperopt
