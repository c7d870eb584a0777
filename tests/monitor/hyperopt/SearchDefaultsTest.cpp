// Searches set up as a search record with its defaults sets them up, on
// functions whose optimum is known: they must find it whatever the scale of
// the scores, and never spend an evaluation on a point already evaluated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/tuning/HyperOptRun.hpp"

namespace {

namespace hyperopt = monitor::hyperopt;
namespace space = monitor::hyperopt::space;

// Four burn-ins and eight proposals of the surrogate.
monitor::optimiser::HyperOpt search(const space::Space& _space, double _scale,
                                    std::uint64_t _seed) {
  auto cmd = monitor::api::hyperopt::default_gaussian_search(12, "rmse");
  cmd.ratio_iter_ = 1.0 / 3.0;
  cmd.seed_ = _seed;
  auto opt = monitor::tuning::hyperoptrun::make_optimiser(cmd);
  opt.set_space(_space);
  opt.objective_function_ = [_scale](const space::Point& _p) {
    const double d = _p.front().value_ -
                     0.3 * (_p.front().kind_ == space::kDiscrete ? 10.0 : 1.0);
    return _scale * d * d;
  };
  return opt;
}

struct Lines : monitor::optimiser::Logger {
  mutable std::vector<std::string> lines_;
  void log(const std::string& _msg) const override { lines_.push_back(_msg); }
};

std::vector<double> tried(const monitor::optimiser::HyperOpt& _opt) {
  std::vector<double> xs;
  for (const auto& e : _opt.evaluations())
    xs.push_back(e.point_.front().value_);
  return xs;
}

std::string listed(const std::vector<double>& _xs) {
  std::string text;
  for (const double x : _xs) text += std::to_string(x) + " ";
  return text;
}

TEST(SearchDefaults, FindTheOptimumOnAnyScaleOfScores) {
  const space::Space unit = {{"x", 0.0, 1.0, {}, space::kNumeric}};
  for (const double scale : {1.0, 1000.0, 0.001}) {
    for (const std::uint64_t seed : {5483u, 17u, 2024u}) {
      auto opt = search(unit, scale, seed);
      const auto best = opt.optimize(nullptr);
      EXPECT_NEAR(best.front().value_, 0.3, 0.01)
          << "scale " << scale << ", seed " << seed << ": "
          << listed(tried(opt));
    }
  }
}

TEST(SearchDefaults, DiscreteSpacesNeverRepeatAPointAndEndWhenAllAreTried) {
  // Six points and twelve evaluations: every point once, then the search
  // ends, with the best of them found.
  const space::Space small = {{"n", 1.0, 6.0, {}, space::kDiscrete}};
  for (const double scale : {1.0, 1000.0, 0.001}) {
    auto opt = search(small, scale, 5483);
    Lines lines;
    const auto best = opt.optimize(&lines);
    // The progress lines still count the whole budget.
    ASSERT_FALSE(lines.lines_.empty());
    EXPECT_EQ(lines.lines_.back(), "Progress: 100%");
    EXPECT_EQ(std::count(lines.lines_.begin(), lines.lines_.end(),
                         "Every point of the space has been evaluated."),
              1);
    auto xs = tried(opt);
    const auto all = xs.size();
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(std::unique(xs.begin(), xs.end()) - xs.begin(),
              static_cast<std::ptrdiff_t>(all))
        << "scale " << scale << ": " << listed(tried(opt));
    EXPECT_EQ(all, 6u) << listed(tried(opt));
    EXPECT_EQ(best.front().value_, 3.0);
  }
  // A larger space: twelve distinct points.
  const space::Space larger = {{"n", 0.0, 40.0, {}, space::kDiscrete}};
  auto opt = search(larger, 1.0, 99);
  opt.optimize(nullptr);
  auto xs = tried(opt);
  ASSERT_EQ(xs.size(), 12u);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(std::unique(xs.begin(), xs.end()) - xs.begin(), 12)
      << listed(tried(opt));
}

}  // namespace
