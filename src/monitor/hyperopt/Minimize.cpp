// Local minimisers of smooth functions.

#include "monitor/hyperopt/Minimize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "monitor/hyperopt/Error.hpp"

namespace monitor::hyperopt::optimize {

namespace {

using Eigen::VectorXd;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The simplex of Nelder-Mead starts with these steps along each axis.
constexpr double kSimplexStep = 0.05;

// The line search: sufficient decrease and the curvature of the strong
// Wolfe conditions, and the most trial steps before it gives up.
constexpr double kDecreaseFactor = 1e-4;
constexpr double kCurvatureFactor = 0.9;
constexpr int kMaxLinesearchSteps = 100;

// Unwinds a run once the evaluation budget is spent.
struct BudgetSpent {};

// Orders values that are not numbers after everything else, so that the
// comparisons of the simplex are a strict weak order.
double key(double _f) { return std::isnan(_f) ? kInf : _f; }

// Counts evaluations, keeps the best location and applies the stop rules.
class Run {
 public:
  Run(const Problem& _problem, const Settings& _settings)
      : problem_(_problem), settings_(_settings) {}

  double value(const VectorXd& _x) {
    if (settings_.max_func_evaluations_ > 0 &&
        result_.func_evaluations_ >= settings_.max_func_evaluations_) {
      throw BudgetSpent{};
    }
    ++result_.func_evaluations_;
    return problem_.func_(_x);
  }

  void gradient(VectorXd* _grad, const VectorXd& _x) {
    _grad->resize(_x.size());
    problem_.grad_(_grad, _x);
  }

  void start(const VectorXd& _x, double _f) {
    result_.x_ = _x;
    result_.f_ = _f;
    converge_best_ = _f;
  }

  // A major iteration at the best location of the method; true when the
  // function values have converged.
  bool major(const VectorXd& _x, double _f) {
    ++result_.major_iterations_;
    if (_f < result_.f_ || (std::isnan(result_.f_) && !std::isnan(_f))) {
      result_.x_ = _x;
      result_.f_ = _f;
    }
    if (_f < converge_best_ - settings_.converge_absolute_ ||
        (std::isnan(converge_best_) && !std::isnan(_f))) {
      converge_best_ = _f;
      stale_ = 0;
      return false;
    }
    return ++stale_ >= settings_.converge_iterations_;
  }

  bool gradient_small(const VectorXd& _grad) const {
    return settings_.gradient_threshold_ > 0.0 &&
           _grad.lpNorm<Eigen::Infinity>() < settings_.gradient_threshold_;
  }

  Result& result() { return result_; }

 private:
  const Problem& problem_;
  const Settings& settings_;
  Result result_;
  double converge_best_ = kInf;
  std::int64_t stale_ = 0;
};

void nelder_mead(Run* _run, const VectorXd& _x0) {
  const auto n = _x0.size();
  const double m = static_cast<double>(n);
  const double reflection = 1.0;
  const double expansion = n == 1 ? 2.0 : 1.0 + 2.0 / m;
  const double contraction = n == 1 ? 0.5 : 0.75 - 1.0 / (2.0 * m);
  const double shrink = n == 1 ? 0.5 : 1.0 - 1.0 / m;

  std::vector<VectorXd> x(static_cast<std::size_t>(n + 1), _x0);
  std::vector<double> f(x.size());
  f[0] = _run->value(x[0]);
  _run->start(x[0], f[0]);
  for (Eigen::Index i = 0; i < n; ++i) {
    auto& v = x[static_cast<std::size_t>(i + 1)];
    v[i] += kSimplexStep;
    f[static_cast<std::size_t>(i + 1)] = _run->value(v);
  }

  std::vector<std::size_t> order(x.size());
  const auto sort = [&] {
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return key(f[a]) < key(f[b]); });
  };
  sort();
  if (_run->major(x[order[0]], f[order[0]])) {
    return;
  }
  VectorXd centroid(n);
  for (;;) {
    const auto best = order.front();
    const auto worst = order.back();
    const auto second = order[order.size() - 2];
    centroid.setZero();
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      centroid += x[order[i]];
    }
    centroid /= m;
    const VectorXd reflected = centroid + reflection * (centroid - x[worst]);
    const double fr = _run->value(reflected);
    bool shrinks = false;
    if (key(fr) < key(f[best])) {
      const VectorXd expanded = centroid + expansion * (reflected - centroid);
      const double fe = _run->value(expanded);
      if (key(fe) < key(fr)) {
        x[worst] = expanded;
        f[worst] = fe;
      } else {
        x[worst] = reflected;
        f[worst] = fr;
      }
    } else if (key(fr) < key(f[second])) {
      x[worst] = reflected;
      f[worst] = fr;
    } else if (key(fr) < key(f[worst])) {
      const VectorXd outside = centroid + contraction * (reflected - centroid);
      const double fo = _run->value(outside);
      if (key(fo) <= key(fr)) {
        x[worst] = outside;
        f[worst] = fo;
      } else {
        shrinks = true;
      }
    } else {
      const VectorXd inside = centroid + contraction * (x[worst] - centroid);
      const double fi = _run->value(inside);
      if (key(fi) < key(f[worst])) {
        x[worst] = inside;
        f[worst] = fi;
      } else {
        shrinks = true;
      }
    }
    if (shrinks) {
      for (std::size_t i = 1; i < order.size(); ++i) {
        auto& v = x[order[i]];
        v = x[best] + shrink * (v - x[best]);
        f[order[i]] = _run->value(v);
      }
    }
    sort();
    if (_run->major(x[order[0]], f[order[0]])) {
      return;
    }
  }
}

// A step along `_dir` from (`_x`, `_f`, `_g`) that decreases the value
// sufficiently and flattens the slope (strong Wolfe conditions), found by
// bisection of a bracket that grows until it holds such a step. On success
// `_x`, `_f` and `_g` hold the new location; false when no step lowers the
// value (or `_dir` does not descend).
bool linesearch(Run* _run, const VectorXd& _dir, double _step, VectorXd* _x,
                double* _f, VectorXd* _g) {
  const double slope0 = _g->dot(_dir);
  if (!(slope0 < 0.0)) {
    return false;
  }
  double lo = 0.0;
  double hi = kInf;
  double step = _step;
  bool found = false;
  VectorXd x_found, g_found, trial, grad;
  double f_found = 0.0;
  for (int i = 0; i < kMaxLinesearchSteps; ++i) {
    trial = *_x + step * _dir;
    if (trial == *_x) {
      break;
    }
    const double ft = _run->value(trial);
    if (!(ft <= *_f + kDecreaseFactor * step * slope0)) {
      hi = step;
      step = 0.5 * (lo + hi);
      continue;
    }
    _run->gradient(&grad, trial);
    const double slope = grad.dot(_dir);
    found = true;
    x_found = trial;
    f_found = ft;
    g_found = grad;
    if (std::abs(slope) <= kCurvatureFactor * std::abs(slope0)) {
      break;
    }
    if (slope > 0.0) {
      hi = step;
    } else {
      lo = step;
    }
    step = std::isinf(hi) ? 2.0 * step : 0.5 * (lo + hi);
  }
  if (!found) {
    return false;
  }
  *_x = x_found;
  *_f = f_found;
  *_g = g_found;
  return true;
}

// The first step along the steepest descent has unit length.
double first_step(const VectorXd& _g) {
  const double norm = _g.norm();
  return norm > 0.0 && std::isfinite(norm) ? 1.0 / norm : 1.0;
}

void bfgs(Run* _run, const VectorXd& _x0) {
  const auto n = _x0.size();
  VectorXd x = _x0;
  double f = _run->value(x);
  VectorXd g;
  _run->gradient(&g, x);
  _run->start(x, f);
  if (_run->gradient_small(g) || _run->major(x, f)) {
    return;
  }
  Eigen::MatrixXd h = Eigen::MatrixXd::Identity(n, n);
  bool scaled = false;
  bool steepest = true;
  bool moved = false;
  VectorXd dir = -g;
  double step = first_step(g);
  for (;;) {
    if (!steepest && !(g.dot(dir) < 0.0)) {
      // The approximation lost positive definiteness.
      h.setIdentity();
      scaled = false;
      steepest = true;
      dir = -g;
      step = first_step(g);
    }
    const VectorXd x_old = x;
    const VectorXd g_old = g;
    if (!linesearch(_run, dir, step, &x, &f, &g)) {
      if (!steepest) {
        // Try the steepest descent before giving up.
        h.setIdentity();
        scaled = false;
        steepest = true;
        dir = -g;
        step = first_step(g);
        continue;
      }
      if (moved) {
        // Not even the steepest descent lowers the value any more: the
        // location is a minimum to the precision of the arithmetic.
        return;
      }
      throw Error("linesearch: no change in location after Linesearcher step");
    }
    moved = true;
    steepest = false;
    if (_run->gradient_small(g) || _run->major(x, f)) {
      return;
    }
    const VectorXd s = x - x_old;
    const VectorXd y = g - g_old;
    const double sy = s.dot(y);
    if (sy > 0.0 && std::isfinite(sy)) {
      if (!scaled) {
        h *= sy / y.dot(y);
        scaled = true;
      }
      const double rho = 1.0 / sy;
      const VectorXd hy = h * y;
      const double yhy = y.dot(hy);
      h += ((1.0 + rho * yhy) * rho) * (s * s.transpose()) -
           rho * (hy * s.transpose() + s * hy.transpose());
    }
    dir = -h * g;
    step = 1.0;
  }
}

}  // namespace

Result minimize(const Problem& _problem, const Eigen::VectorXd& _x0,
                const Settings& _settings, Method _method) {
  Run run(_problem, _settings);
  run.result().x_ = _x0;
  run.result().f_ = std::numeric_limits<double>::quiet_NaN();
  try {
    if (_method == Method::kBfgs) {
      bfgs(&run, _x0);
    } else {
      nelder_mead(&run, _x0);
    }
  } catch (const BudgetSpent&) {
    // The budget is a stop rule: the best location so far is the result.
  }
  return run.result();
}

}  // namespace monitor::hyperopt::optimize
