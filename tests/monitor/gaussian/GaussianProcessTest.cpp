// Tests of src/monitor/gaussian/GaussianProcess.hpp: gradient matches central
// differences; values match a Python transcription; impossible parameters and
// wrong lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/hyperopt/Error.hpp"
#include "support/PythonReference.hpp"

namespace monitor::gaussian::gp {
namespace {

using kelto::test::py_list;
using kelto::test::run_python;
using space::Evaluation;
using space::Point;

// Checks a Gaussian process against difference quotients, numpy and scipy results, and exact error
// texts. The helpers build a fixed two-dimensional data set, load it with update() into a process
// of the requested mode and kernel, and supply a parameter vector of the length that mode needs.
// Tests then call the likelihood directly, or call fit() first and go on to predictions and
// expected information, which need a fit newer than the last update. Each test builds its own
// processes, so no state passes between tests. Failures show up as thrown hyperopt::Error, as a
// filled error_ field or as +infinity, depending on the call.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Twelve points of the plane and a smooth response with some wiggle.
std::vector<std::vector<double>> points() {
  std::vector<std::vector<double>> xs;
  for (int i = 0; i < 12; ++i) {
    // The first coordinate lies in [0, 3) and the second in [-1, 1). For i = 3 the sums are 3.44
    // and 4.4, which wrap to the point (0.44, -0.6). The twelve first coordinates are all
    // different, so no point repeats and the noise-free covariance has no equal rows.
    xs.push_back({std::fmod(0.37 * i * i + 0.11, 3.0),
                  std::fmod(1.3 * i + 0.5, 2.0) - 1.0});
  }
  return xs;
}

double response(const std::vector<double>& _x) {
  return std::sin(2.0 * _x[0]) + 0.5 * _x[1] * _x[1] + 0.1 * _x[0];
}

// Names the coordinates x0, x1 and so on by position. The process matches coordinates by these
// names, so a test may reorder a point's entries without changing its meaning.
std::vector<Evaluation> evaluations(
    const std::vector<std::vector<double>>& _xs) {
  std::vector<Evaluation> evals;
  for (const auto& x : _xs) {
    Point p;
    for (std::size_t j = 0; j < x.size(); ++j) {
      p.push_back({"x" + std::to_string(j), x[j], "", space::kNumeric});
    }
    evals.push_back({p, response(x)});
  }
  return evals;
}

// Returns a process that is updated but not yet fitted; tests that predict must call fit()
// themselves. The defaults for seed and burn-ins keep runs repeatable and short.
GaussianProcess process(const std::string& _mode, const std::string& _kernel,
                        std::uint64_t _seed = 7, std::int64_t _burn_ins = 10) {
  GaussianProcess gp(new_params(_kernel, "nelderMead", "latinHypercube",
                                _burn_ins, kNoiseFree, 1, _seed,
                                default_trend_function()));
  // set_nugget() itself switches the mode to Noisy, so this branch needs no set_mode(). The 0.05
  // must equal the nugget written into the numpy script, or the Noisy reference values no longer
  // apply.
  if (_mode == kNoisy) {
    gp.set_nugget(0.05);
  } else {
    gp.set_mode(_mode);
  }
  gp.update(evaluations(points()));
  return gp;
}

// The first two entries are the length scales of the two dimensions. The third is the process
// variance in Noisy mode and, in NuggetEstimation, the weight a in a * R + (1 - a) * I, so it has
// to stay between 0 and 1 there. NoiseFree has no third entry because its variance follows from
// the data.
std::vector<double> parameters(const std::string& _mode) {
  if (_mode == kNoiseFree) return {0.9, 1.3};
  if (_mode == kNoisy) return {0.9, 1.3, 0.8};
  return {0.9, 1.3, 0.7};
}

// Catches hyperopt::Error alone; an exception of another type leaves the helper and fails the
// calling test instead of being compared as text.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const hyperopt::Error& ex) {
    return ex.what();
  }
  return "";
}

// The order matters: the comparison with numpy walks the reference numbers in this order, and the
// script's own list of modes has to agree with it.
const char* const kModes[] = {kNoiseFree, kNoisy, kNuggetEstimation};
const char* const kKernelNames[] = {"exp", "gauss", "matern32", "matern52"};

TEST(GaussianProcessLikelihood, GradientMatchesCentralDifferences) {
  for (const char* mode : kModes) {
    for (const char* kernel : kKernelNames) {
      auto gp = process(mode, kernel);
      const auto p = parameters(mode);
      std::vector<double> grad;
      // The value is computed at p immediately before the gradient at p, with no other evaluation
      // in between. The shifted evaluations further down come only after grad has been filled.
      gp.neg_log_likelihood(p);
      gp.neg_log_likelihood_gradient(&grad, p);
      ASSERT_EQ(grad.size(), p.size());
      for (std::size_t j = 0; j < p.size(); ++j) {
        const double h = 1e-6;
        auto up = p;
        auto down = p;
        up[j] += h;
        down[j] -= h;
        // The quotient's own error shrinks with h squared, while rounding grows as h shrinks; 1e-6
        // keeps both well under the tolerance. That tolerance is mixed: a slope of 3 allows 4e-5,
        // and a slope near 0 still allows 1e-5.
        const double num =
            (gp.neg_log_likelihood(up) - gp.neg_log_likelihood(down)) / (2 * h);
        EXPECT_NEAR(grad[j], num, 1e-5 * (1.0 + std::abs(num)))
            << mode << " " << kernel << " component " << j;
      }
    }
  }
}

TEST(GaussianProcessLikelihood, ValuesMatchAPythonTranscription) {
  std::vector<double> xs;
  std::vector<double> ys;
  for (const auto& x : points()) {
    // Points are flattened row by row, 24 numbers in all, because the script restores them with
    // reshape(-1, 2). Appending column by column would silently pair the wrong coordinates.
    xs.insert(xs.end(), x.begin(), x.end());
    ys.push_back(response(x));
  }
  // Generalised least squares and the three likelihoods, with the
  // covariance in its product form; the gradient by central differences.
  const std::string script = R"(
import numpy as np
X = np.array()" + py_list(xs) +
                             R"().reshape(-1, 2)
y = np.array()" + py_list(ys) +
                             R"()
n = len(y)
def R(th, v):
    r = np.abs(X[:, None, :] - X[None, :, :]) / th
    s = np.sqrt(5) * r
    return v * np.prod((1 + s + s**2 / 3) * np.exp(-s), axis=2)
def gls(C):
    Ci = np.linalg.inv(C); F = np.ones((n, 1))
    beta = np.linalg.solve(F.T @ Ci @ F, F.T @ Ci @ y)
    r = y - F @ beta
    return r @ Ci @ r, np.linalg.slogdet(C)[1]
def nll(mode, p):
    if mode == 'NoiseFree':
        q, ld = gls(R(p, 1.0))
        return 0.5 * (ld + n * np.log(2 * np.pi * q / n) + n)
    if mode == 'Noisy':
        q, ld = gls(R(p[:2], p[2]) + 0.05 * np.eye(n))
        return 0.5 * (ld + n * np.log(2 * np.pi) + q)
    a = p[2]
    q, ld = gls(a * R(p[:2], 1.0) + (1 - a) * np.eye(n))
    return 0.5 * (n + ld + n * np.log(2 * np.pi * q / n))
for mode, p in [('NoiseFree', [0.9, 1.3]), ('Noisy', [0.9, 1.3, 0.8]),
                ('NuggetEstimation', [0.9, 1.3, 0.7])]:
    p = np.array(p); out = [nll(mode, p)]
    for j in range(len(p)):
        e = np.zeros(len(p)); e[j] = 1e-6
        out.append((nll(mode, p + e) - nll(mode, p - e)) / 2e-6)
    print(' '.join(repr(float(v)) for v in out))
)";
  const auto ref = run_python(script);
  // One value plus one slope per parameter: 3 numbers for NoiseFree, 4 each for Noisy and
  // NuggetEstimation. The offset at therefore takes the values 0, 3 and 7.
  ASSERT_EQ(ref.size(), 3u + 4u + 4u);
  std::size_t at = 0;
  for (const char* mode : kModes) {
    auto gp = process(mode, "matern52");
    const auto p = parameters(mode);
    // The value is held to 1e-9 because both sides evaluate a closed formula. The slopes below get
    // only 1e-5, since the reference slopes are themselves difference quotients.
    EXPECT_NEAR(gp.neg_log_likelihood(p), ref[at], 1e-9 * std::abs(ref[at]))
        << mode;
    std::vector<double> grad;
    gp.neg_log_likelihood_gradient(&grad, p);
    for (std::size_t j = 0; j < p.size(); ++j) {
      EXPECT_NEAR(grad[j], ref[at + 1 + j], 1e-5 * (1 + std::abs(grad[j])))
          << mode << " " << j;
    }
    at += 1 + p.size();
  }
}

TEST(GaussianProcessLikelihood, ImpossibleParametersAndWrongLengths) {
  auto gp = process(kNoiseFree, "matern52");
  // A zero or negative length scale is a legal question with the answer +infinity, so a minimiser
  // can step there and turn back. A vector of the wrong length is a caller's mistake and throws.
  EXPECT_EQ(gp.neg_log_likelihood({0.0, 1.0}), kInf);
  EXPECT_EQ(gp.neg_log_likelihood({1.0, -2.0}), kInf);
  EXPECT_EQ(error_of([&] { gp.neg_log_likelihood({1.0}); }),
            "Wrong number of the provided parameters in NegLogLikelihood!");
  std::vector<double> grad;
  EXPECT_EQ(error_of([&] {
              gp.neg_log_likelihood_gradient(&grad, {1.0, 1.0, 1.0});
            }),
            "Wrong number of the provided parameters in "
            "NegLogLikelihoodGradient!");
}

TEST(GaussianProcessUpdate, RefusedEvaluationsChangeNothing) {
  const auto good = evaluations(points());
  // Captures good by reference but changes a copy, so each case below carries exactly one defect
  // and the defects cannot add up.
  auto with = [&](auto _change) {
    auto e = good;
    _change(&e);
    return e;
  };
  const struct {
    const char* what;
    std::vector<Evaluation> evals;
    const char* message;
  } cases[] = {
      {"none", {}, kEmptyEvaluationsError},
      {"empty first point", with([](auto* e) { (*e)[0].point_.clear(); }),
       kEmptyPointError},
      {"categorical first",
       with([](auto* e) { (*e)[0].point_[1].kind_ = space::kCategorical; }),
       kKindError},
      {"categorical later",
       with([](auto* e) { (*e)[3].point_[0].kind_ = space::kCategorical; }),
       kKindError},
      {"short point", with([](auto* e) { (*e)[2].point_.pop_back(); }),
       kDimensionError},
      {"unknown name", with([](auto* e) { (*e)[2].point_[1].name_ = "zz"; }),
       kDimensionError},
  };
  auto gp = process(kNoiseFree, "matern52");
  // Snapshot of the accepted design. The same process is used for every case, so a refused update
  // that altered the design would be caught at that case, named by c.what.
  const auto design = gp.design();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { gp.update(c.evals); }), c.message) << c.what;
    EXPECT_EQ(gp.design(), design) << c.what;
  }
}

TEST(GaussianProcessUpdate, ColumnsFollowTheFirstPoint) {
  auto evals = evaluations(points());
  // Only the order inside one point changes; names and values stay together. The columns come from
  // the first point's names, so the design must come out bit for bit the same.
  std::swap(evals[4].point_[0], evals[4].point_[1]);
  auto gp = process(kNoiseFree, "matern52");
  const auto design = gp.design();
  gp.update(evals);
  EXPECT_EQ(gp.design(), design);
  EXPECT_EQ(gp.measurement_noise().size(), evals.size());
}

TEST(GaussianProcessFit, NeedsTwoEvaluations) {
  auto gp = process(kNoiseFree, "matern52");
  // A single evaluation is enough for update(); it is fit() that needs two, because the starting
  // parameters are drawn from the spread of the data. The refused fit must leave no result behind.
  gp.update({evaluations(points()).front()});
  EXPECT_EQ(error_of([&] { gp.fit(); }),
            "At least to evaluations are required to draw an initial "
            "parameter combination.");
  EXPECT_FALSE(gp.aux().fit_result_.has_value());
}

TEST(GaussianProcessFit, OneSeedGivesOneFit) {
  auto a = process(kNoiseFree, "matern52", 42);
  auto b = process(kNoiseFree, "matern52", 42);
  // Exact equality is intended: with equal data, settings and seed, the draws and the minimiser
  // must take identical steps.
  EXPECT_EQ(a.fit(), b.fit());
  Eigen::MatrixXd da(20, 2), db(20, 2), dc(20, 2);
  // The seed of a draw is the argument, not the one stored in the settings. Hence a and b agree
  // for 5, while a itself gives a different matrix for 6.
  a.draw_initial_parameters(5, &da);
  b.draw_initial_parameters(5, &db);
  a.draw_initial_parameters(6, &dc);
  EXPECT_EQ(da, db);
  EXPECT_NE(da, dc);
}

TEST(GaussianProcessFit, TheScanStartsFromTheFirstBestFiniteDraw) {
  // Fifty points in ten dimensions: large enough for the scan to compute
  // its batches on several threads; the start must be that of the plain
  // scan in row order.
  std::vector<Evaluation> evals;
  for (int i = 0; i < 50; ++i) {
    Point p;
    double y = 0.0;
    for (int j = 0; j < 10; ++j) {
      // Fractional parts of multiples of an irrational-like factor spread the values over [0, 1)
      // without a random generator. For i = 0 and j = 0 the product is 1.8541, giving 0.8541.
      const double v = std::fmod(0.6180339887 * (i + 1) * (j + 3), 1.0);
      y += std::sin(3 * v + j);
      p.push_back({"x" + std::to_string(j), v, "", space::kNumeric});
    }
    evals.push_back({p, y});
  }
  GaussianProcess gp(new_params("matern52", "nelderMead", "random", 3,
                                kNoiseFree, 1, 99, default_trend_function()));
  gp.update(evals);
  gp.fit();
  Eigen::MatrixXd draws(300, 10);
  // Repeats the draws of the fit: the seed 99 is the one given to new_params(). A different seed
  // here would compare the stored start with unrelated rows.
  gp.draw_initial_parameters(99, &draws);
  double best = std::numeric_limits<double>::max();
  std::vector<double> start(10, 0.0);
  int valid = 0;
  // Stops after three usable rows, the burn-in count in the settings. Rows past the third usable
  // one must not influence the start, even if their likelihood is better.
  for (Eigen::Index i = 0; i < draws.rows() && valid < 3; ++i) {
    std::vector<double> row;
    for (int j = 0; j < 10; ++j) row.push_back(draws(i, j));
    const double v = gp.neg_log_likelihood(row);
    // Skips +infinity without counting it, so undefined rows do not use up the burn-ins.
    if (v > std::numeric_limits<double>::max()) continue;
    // The strict comparison keeps the earlier row when two values tie, which makes the result
    // independent of how batches are split over threads.
    if (v < best) {
      best = v;
      start = row;
    }
    ++valid;
  }
  EXPECT_EQ(gp.aux().fit_start_, start);
}

TEST(GaussianProcessFit, StartingDrawsCoverTheDataBox) {
  auto evals = evaluations(points());
  for (auto& e : evals) {
    e.point_[1].value_ = 3.0;  // a constant dimension
  }
  auto gp = process(kNoiseFree, "matern52");
  gp.update(evals);
  const int rows = 50;
  Eigen::MatrixXd draws(rows, 2);
  gp.draw_initial_parameters(3, &draws);
  // Starting hi at 0 works only because the first coordinates are positive; they run from 0.03 to
  // 2.88, so the upper limit 2 * (hi - lo) is 5.7. Column 0 is untouched by the constant above, so
  // points() still describes it.
  double lo = 1e300, hi = 0;
  for (const auto& x : points()) {
    lo = std::min(lo, x[0]);
    hi = std::max(hi, x[0]);
  }
  // A constant dimension has no spread, yet its interval must not be empty. The sum is rounded to
  // the spacing of doubles near 3, so top is slightly above 2e-10; a plain 2e-10 would be too
  // tight a bound.
  const double top = 2 * ((3.0 + 1e-10) - 3.0);
  std::vector<int> strata(rows, 0);
  for (int i = 0; i < rows; ++i) {
    EXPECT_GE(draws(i, 0), 1e-10);
    EXPECT_LE(draws(i, 0), 2 * (hi - lo));
    EXPECT_GE(draws(i, 1), 1e-10);
    EXPECT_LE(draws(i, 1), top);
    // Maps a draw back to [0, 1] and then to one of 50 strata, each about 0.114 wide. A draw of
    // 1.0 gives u of about 0.175 and stratum 8. The min() keeps u = 1 in stratum 49 instead of
    // writing past the end.
    const double u = (draws(i, 0) - 1e-10) / (2 * (hi - lo) - 1e-10);
    ++strata[std::min(rows - 1, static_cast<int>(u * rows))];
  }
  // A Latin hypercube puts one draw into every stratum.
  EXPECT_EQ(strata, std::vector<int>(rows, 1));
}

TEST(GaussianProcessFit, PredictionInterpolatesTheEvaluations) {
  for (const char* kernel : kKernelNames) {
    auto gp = process(kNoiseFree, kernel);
    const auto fitted = gp.fit();
    ASSERT_EQ(fitted.size(), 2u);
    for (const auto& x : points()) {
      const auto pred = gp.predict_numeric(x);
      ASSERT_EQ(pred.error_, "") << kernel;
      EXPECT_NEAR(pred.mean_, response(x), 1e-6) << kernel;
      // The variance tolerance scales with the fitted sigma2_, because a prediction variance has
      // the units of the squared response.
      EXPECT_NEAR(pred.variance_, 0.0, 1e-6 * gp.aux().sigma2_) << kernel;
    }
    // No improvement is expected where the value is known.
    const auto at = points()[3];
    // Exactly zero is required, not merely something small, and the same holds for both gradient
    // components. At a known point the standard deviation vanishes, and dividing by it would give
    // NaN.
    EXPECT_EQ(gp.neg_expected_information(at), 0.0) << kernel;
    std::vector<double> grad;
    gp.neg_expected_information_gradient(&grad, at);
    EXPECT_EQ(grad, std::vector<double>(2, 0.0)) << kernel;
  }
}

TEST(GaussianProcessFit, RepeatedPointsAndTwoNoisyEvaluationsStillFit) {
  auto evals = evaluations(points());
  // A repeated point gives the covariance matrix two equal rows, which makes it singular when
  // there is no noise. The fit has to cope with that without throwing.
  evals.push_back(evals[2]);
  auto gp = process(kNoiseFree, "matern52");
  gp.update(evals);
  EXPECT_NO_THROW(gp.fit());

  auto noisy = process(kNoisy, "matern52");
  // Two evaluations are the fewest that fit() accepts. The fitted vector holds two length scales
  // and then the variance, which must be positive. The nugget of 0.05 is kept apart from
  // measurement_noise(), which stays zero for both evaluations.
  noisy.update({evals[0], evals[1]});
  const auto fitted = noisy.fit();
  EXPECT_EQ(fitted.size(), 3u);
  EXPECT_GT(fitted[2], 0.0);
  EXPECT_EQ(noisy.measurement_noise(), std::vector<double>(2, 0.0));
}

TEST(GaussianProcessFit, BothMinimisersAndAllModesFit) {
  for (const char* mode : kModes) {
    for (const char* algorithm : {"nelderMead", "bfgs"}) {
      auto gp = process(mode, "matern52");
      // Settings can be changed through params() after update(); fit() reads them when it runs.
      gp.params().optimization_algorithm_ = algorithm;
      const auto fitted = gp.fit();
      const auto start_value = gp.aux().fit_value_;
      EXPECT_TRUE(std::isfinite(start_value)) << mode << " " << algorithm;
      const auto pred = gp.predict_numeric({1.0, 0.0});
      EXPECT_EQ(pred.error_, "") << mode << " " << algorithm;
      EXPECT_TRUE(std::isfinite(pred.mean_)) << mode << " " << algorithm;
      EXPECT_GE(pred.variance_, 0.0);
    }
  }
}

TEST(GaussianProcessPrediction, ExpectedInformationMatchesScipy) {
  auto gp = process(kNoiseFree, "matern52");
  gp.fit();
  // None of these is a data point. The script divides by the standard deviation, so a point with
  // zero variance could not be compared.
  const std::vector<std::vector<double>> at = {
      {1.7, 0.2}, {0.05, -0.9}, {2.6, 0.95}};
  std::vector<double> means, sds, values;
  for (const auto& x : at) {
    const auto pred = gp.predict_numeric(x);
    ASSERT_EQ(pred.error_, "");
    means.push_back(pred.mean_);
    sds.push_back(std::sqrt(pred.variance_));
    values.push_back(gp.neg_expected_information(x));
  }
  double y_min = kInf;
  for (const double y : gp.response()) y_min = std::min(y_min, y);
  // Means and deviations come from the process itself, so this checks the expected information
  // formula alone, not the prediction. If a mean equals ymin, u is 0 and the value is -0.3989 * s.
  // The absolute part of the tolerance below covers values close to zero.
  const auto ref = run_python(
      "from scipy.stats import norm\nymin = " + py_list({y_min}) +
      "[0]\nfor m, s in zip(" + py_list(means) + ", " + py_list(sds) +
      "):\n    u = (ymin - m) / s\n"
      "    print(repr(-((ymin - m) * norm.cdf(u) + s * norm.pdf(u))))\n");
  ASSERT_EQ(ref.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_NEAR(values[i], ref[i], 1e-12 + 1e-10 * std::abs(ref[i]));
  }
}

TEST(GaussianProcessPrediction, ExpectedInformationGradientMatchesDifferences) {
  for (const char* mode : {kNoiseFree, kNoisy}) {
    for (const char* kernel : {"matern52", "gauss", "matern32"}) {
      auto gp = process(mode, kernel);
      gp.fit();
      const std::vector<double> x = {1.7, 0.2};
      std::vector<double> grad;
      // As with the likelihood, the value at x directly precedes the gradient at x.
      gp.neg_expected_information(x);
      gp.neg_expected_information_gradient(&grad, x);
      for (std::size_t j = 0; j < 2; ++j) {
        const double h = 1e-6;
        auto up = x;
        auto down = x;
        up[j] += h;
        down[j] -= h;
        const double num = (gp.neg_expected_information(up) -
                            gp.neg_expected_information(down)) /
                           (2 * h);
        EXPECT_NEAR(grad[j], num, 1e-6 + 1e-4 * std::abs(num))
            << mode << " " << kernel << " " << j;
      }
    }
  }
}

TEST(GaussianProcessPrediction, NeedsAFitAfterTheLastUpdate) {
  auto gp = process(kNoiseFree, "matern52");
  // Without a fit, predict_numeric() reports through error_ and NaN, whereas
  // neg_expected_information() throws. Callers of the first have to look at error_ before using
  // the mean.
  auto pred = gp.predict_numeric({1.0, 0.0});
  EXPECT_EQ(pred.error_,
            "Please run \"Fit()\" before using the \"Predict()\" or "
            "\"PredictNumeric()\" method.");
  EXPECT_TRUE(std::isnan(pred.mean_));
  EXPECT_EQ(error_of([&] {
              gp.neg_expected_information({1.0, 0.0});
            }),
            "In order to calculate the negative expected information the "
            "Gaussian process has to be Fit() first");
  gp.fit();
  EXPECT_EQ(gp.predict_numeric({1.0}).error_, kDimensionError);
  // The same data is loaded again, and still the old fit no longer counts: update() invalidates it
  // regardless of content.
  gp.update(evaluations(points()));
  EXPECT_NE(gp.predict_numeric({1.0, 0.0}).error_, "");
}

TEST(GaussianProcessFit, FailuresOfTheDrawAndTheScanAreNamed) {
  // A trend of the wrong length: in "NoiseFree" every likelihood is
  // +infinity, in "Noisy" the variance interval meets it first.
  auto wrong = default_trend_function();
  // Two coefficients come back where the settings announce one. The function is replaced after
  // process() has run, so update() never meets it and the error has to surface in fit().
  wrong.func_ = [](const std::vector<double>&) {
    return std::vector<double>{1.0, 2.0};
  };
  auto free = process(kNoiseFree, "matern52");
  free.params().trend_function_ = wrong;
  EXPECT_EQ(error_of([&] { free.fit(); }),
            "Negative log-likelihood not defined for most of the drawn "
            "starting point. Problem seems to be ill-posed.");
  auto noisy = process(kNoisy, "matern52");
  noisy.params().trend_function_ = wrong;
  EXPECT_EQ(error_of([&] { noisy.fit(); }),
            std::string("Error while drawing burn-in combinations for GP: ") +
                kTrendCoefficientError);
  auto sampler = process(kNoiseFree, "matern52");
  // Assigning the field directly skips the name check in new_params(), so the unknown sampler is
  // noticed only when fit() draws its starting points.
  sampler.params().optimization_burn_in_algorithm_ = "sobol";
  EXPECT_EQ(error_of([&] { sampler.fit(); }),
            std::string("Error while drawing burn-in combinations for GP: ") +
                kBurnInAlgorithmChoiceError);
  EXPECT_FALSE(sampler.aux().fit_result_.has_value());
}

TEST(GaussianProcessPrediction, FailuresOfPredictionAreNamed) {
  // A trend that vanishes leaves no trend matrix to factorise.
  auto gp = process(kNoiseFree, "matern52");
  gp.params().trend_function_.func_ = [](const std::vector<double>&) {
    return std::vector<double>{0.0};
  };
  // The fit goes through even though the trend is zero everywhere; only prediction needs to
  // factorise the trend matrix, which is then 0 and not positive definite.
  gp.fit();
  const auto pred = gp.predict_numeric({1.0, 0.0});
  EXPECT_EQ(pred.error_,
            "Unable to calculate Cholesky decomposition of new trend matrix.");
  EXPECT_TRUE(std::isnan(pred.variance_));
  // A prediction that fails makes the expected information +infinity.
  auto ok = process(kNoiseFree, "matern52");
  ok.fit();
  // Three coordinates for a two-dimensional process. After a fit such a failure yields +infinity,
  // so a minimiser rejects the point; only the missing fit throws.
  EXPECT_EQ(ok.neg_expected_information({1.0, 0.0, 2.0}), kInf);
}

TEST(GaussianProcessSettings, NuggetAndMode) {
  auto gp = process(kNoiseFree, "matern52");
  EXPECT_EQ(error_of([&] { gp.set_nugget(-1.0); }),
            "Unable to set nugget: value must not be negative");
  // Zero is the smallest nugget accepted, and even this value switches the mode from NoiseFree to
  // Noisy.
  gp.set_nugget(0.0);
  EXPECT_EQ(gp.params().mode_, kNoisy);
  EXPECT_EQ(gp.nugget(), 0.0);
  gp.set_mode(kNuggetEstimation);
  EXPECT_EQ(error_of([&] { gp.set_nugget(2.0); }),
            "The nugget can not be set while g.Params.Mode is "
            "`NuggetEstimation`. If you want to provide a known nugget, "
            "please assign the mode `Noisy`.");
  EXPECT_EQ(gp.params().mode_, kNuggetEstimation);
  EXPECT_EQ(gp.nugget(), 0.0);
  // set_mode() takes any text; the name is checked at fit(). Code that sets a mode must therefore
  // not expect an immediate error.
  gp.set_mode("Other");
  EXPECT_EQ(error_of([&] { gp.fit(); }), kModeChoiceError);
}

TEST(GaussianProcessSettings, NewParamsChecksNamesInOrder) {
  const auto trend = default_trend_function();
  // All three checked names are wrong here, and each later call corrects one more. The errors thus
  // show the order: optimiser, burn-in sampler, mode. Names are case-sensitive, and the kernel
  // name is stored unchecked.
  EXPECT_EQ(error_of([&] {
              new_params("x", "BFGS", "grid", 1, "Loud", 1, 1, trend);
            }),
            kOptimizationAlgorithmChoiceError);
  EXPECT_EQ(error_of([&] {
              new_params("x", "bfgs", "grid", 1, "Loud", 1, 1, trend);
            }),
            kBurnInAlgorithmChoiceError);
  EXPECT_EQ(error_of([&] {
              new_params("x", "bfgs", "random", 1, "Loud", 1, 1, trend);
            }),
            kModeChoiceError);
  const auto p =
      new_params("anything", "bfgs", "random", 3, kNoisy, 1, 9, trend);
  EXPECT_EQ(p.kernel_, "anything");
  EXPECT_EQ(p.seed_, 9u);
  EXPECT_EQ(p.optimization_burn_ins_, 3);
  const auto d = new_default_params();
  EXPECT_EQ(d.kernel_, "matern32");
  EXPECT_EQ(d.optimization_burn_ins_, 50);
  EXPECT_EQ(d.mode_, kNoiseFree);
  EXPECT_TRUE(GaussianProcess(d).can_calculate_gradient());
}

TEST(GaussianProcessSettings, TextForm) {
  GaussianProcess gp(new_params("matern52", "nelderMead", "latinHypercube", 5,
                                kNoiseFree, 1, 11, default_trend_function()));
  const auto empty = gp.to_string();
  // rfind() with position 0 can match only at the very start, so this is a prefix test. The text
  // after the prefix, such as the form of the trend function, is left open.
  EXPECT_EQ(
      empty.rfind("GaussianProcess:\n\tNo evaluations\n\tmeasurementNoise:"
                  "\n\t\t[]\n\tnugget:0\n\tParameters:\n\t\tKernel: "
                  "matern52\n\t\tOptimizationAlgorithm: nelderMead\n\t\t"
                  "OptimizationBurnIns: 5\n\t\tMode: NoiseFree\n\t\t"
                  "NumberTrendCoefficients: 1\n\t\tSeed: 11\n\t\t"
                  "TrendFunction: ",
                  0),
      0u);
  gp.update({{{{"a", 0.5, "", space::kNumeric}}, 1.0}});
  EXPECT_EQ(gp.to_string().rfind(
                "GaussianProcess:\n\tevaluations:\n\t\tPoint:\tDim. 0:  name: "
                "a, value: 0.5, kind: numerical\n\t\tScore:\t1\n\t"
                "measurementNoise:\n\t\t[0]\n\tnugget:0",
                0),
            0u);
}

}  // namespace
}  // namespace monitor::gaussian::gp
