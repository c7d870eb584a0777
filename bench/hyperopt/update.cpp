// One surrogate update of the optimiser (the Gaussian process's fit and the
// minimisation of its negative expected information) for 10, 50 and 200
// evaluations in 10 dimensions, beside scikit-learn's
// GaussianProcessRegressor fitted to the same data in the same run.
//
// Usage: bench_hyperopt_update [gp burn-ins = 500] [candidates = 500]
//                              [repeats = 3] [sizes = 10,50,200]
//                              [gp minimiser = nelderMead]
// The defaults are those of a new search handle. scikit-learn runs through
// /usr/bin/python3; without it its column says "n/a".

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/optimiser/HyperOpt.hpp"
#include "monitor/hyperopt/Pcg.hpp"

namespace {

using monitor::gaussian::gp::GaussianProcess;
using monitor::hyperopt::space::Evaluation;
using monitor::hyperopt::space::Point;

// The objective, the points and the search space all loop up to this number, so a vector passed to
// objective or point_of needs at least this many values.
constexpr int kDims = 10;

double objective(const std::vector<double>& _x) {
  double sum = 0.0;
  for (int j = 0; j < kDims; ++j) {
    sum += std::sin(3.0 * _x[j] + j) * (1.0 + 0.1 * j);
  }
  return sum;
}

// The names "X0" to "X9" must be those given to the search space in main. values_of turns a point
// back into a vector in the same order.
Point point_of(const std::vector<double>& _x) {
  Point p;
  for (int j = 0; j < kDims; ++j) {
    p.push_back({"X" + std::to_string(j), _x[j], "",
                 monitor::hyperopt::space::kNumeric});
  }
  return p;
}

std::vector<double> values_of(const Point& _p) {
  std::vector<double> x;
  for (const auto& s : _p) x.push_back(s.value_);
  return x;
}

double seconds_since(std::chrono::steady_clock::time_point _start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       _start)
      .count();
}

// The fastest of `_repeats` sklearn fits of the data, in seconds.
std::string sklearn_seconds(const std::vector<Evaluation>& _evals,
                            int _repeats) {
  const std::string data = "/tmp/bench_hyperopt_data.txt";
  {
    std::ofstream out(data);
    // 17 significant digits let a double survive the way through text unchanged, so both sides fit
    // the same data. The score is the last column, which the script splits off as y.
    out.precision(17);
    for (const auto& e : _evals) {
      for (const auto& s : e.point_) out << s.value_ << " ";
      out << e.score_ << "\n";
    }
  }
  // The clock in the script runs around the fit alone, so starting Python, the imports and loading
  // the file are not counted. ndmin=2 keeps a single evaluation a matrix.
  const std::string script =
      "import time, warnings, numpy as np\n"
      "from sklearn.gaussian_process import GaussianProcessRegressor\n"
      "from sklearn.gaussian_process.kernels import Matern, ConstantKernel\n"
      "warnings.filterwarnings('ignore')\n"
      "d = np.loadtxt('" +
      data +
      "', ndmin=2)\n"
      "X, y = d[:, :-1], d[:, -1]\n"
      "best = 1e9\n"
      "for _ in range(" +
      std::to_string(_repeats) +
      "):\n"
      "    k = ConstantKernel(1.0) * Matern(length_scale=np.ones(X.shape[1]), "
      "nu=2.5)\n"
      "    t = time.perf_counter()\n"
      "    GaussianProcessRegressor(kernel=k).fit(X, y)\n"
      "    best = min(best, time.perf_counter() - t)\n"
      "print(best)\n";
  const std::string path = "/tmp/bench_hyperopt_sklearn.py";
  {
    std::ofstream out(path);
    out << script;
  }
  FILE* pipe =
      popen(("/usr/bin/python3 " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) return "n/a";
  char buf[256] = {0};
  const auto n = fread(buf, 1, sizeof(buf) - 1, pipe);
  const int status = pclose(pipe);
  // A missing interpreter or package ends in a non-zero status, and its message was sent to
  // /dev/null. The result is text so that it can be "n/a".
  if (status != 0 || n == 0) return "n/a";
  std::string text(buf, n);
  // Removes the line break that print adds, which would otherwise split the table row.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t gp_burn_ins = argc > 1 ? std::atoll(argv[1]) : 500;
  const std::int64_t candidates = argc > 2 ? std::atoll(argv[2]) : 500;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  std::vector<int> sizes = {10, 50, 200};
  if (argc > 4) {
    // A given list replaces the default sizes: "20,100" measures 20 and 100.
    sizes.clear();
    std::stringstream in(argv[4]);
    std::string word;
    while (std::getline(in, word, ',')) sizes.push_back(std::stoi(word));
  }
  const std::string algorithm = argc > 5 ? argv[5] : "nelderMead";
  monitor::hyperopt::space::Space space;
  for (int j = 0; j < kDims; ++j) {
    space.push_back({"X" + std::to_string(j),
                     0.0,
                     1.0,
                     {},
                     monitor::hyperopt::space::kNumeric});
  }
  std::cout << "GP minimiser " << algorithm << ", GP burn-ins " << gp_burn_ins
            << ", candidates " << candidates << ", best of " << repeats << ", "
            << kDims << " dimensions\n";
  std::cout << "evaluations  mode       fit [s]  update [s]  sklearn fit [s]"
               "  minimiser values\n";
  for (const int n : sizes) {
    // The seed depends on the size alone, so a size gets the same evaluations on every run.
    monitor::hyperopt::sampling::Pcg rng(1000 + n);
    std::vector<Evaluation> evals;
    for (int i = 0; i < n; ++i) {
      std::vector<double> x(kDims);
      for (auto& v : x) v = rng.next_unit();
      evals.push_back({point_of(x), objective(x)});
    }
    // Run once per size, so both modes show the same scikit-learn time.
    const auto sk = sklearn_seconds(evals, repeats);
    for (const char* mode :
         {monitor::gaussian::gp::kNoiseFree, monitor::gaussian::gp::kNoisy}) {
      // Larger than any real time, so the first repetition replaces it.
      double best_fit = 1e300;
      double best_update = 1e300;
      std::int64_t evaluations = 0;
      for (int r = 0; r < repeats; ++r) {
        // The seed changes with the repetition, so "best of" compares different random starts. The
        // parameters are the same for both modes, which differ by the nugget set in make().
        const auto params = monitor::gaussian::gp::new_params(
            "matern52", algorithm, "latinHypercube", gp_burn_ins,
            monitor::gaussian::gp::kNoiseFree, 1, 5483 + r,
            monitor::gaussian::gp::default_trend_function());
        // Gives a new process on every call, so the fit timed below leaves nothing behind for the
        // timed update.
        auto make = [&] {
          auto gp = std::make_shared<GaussianProcess>(params);
          if (std::string(mode) == monitor::gaussian::gp::kNoisy) {
            gp->set_nugget(0.05);
          }
          return gp;
        };
        {
          auto gp = make();
          // Handing over the data stays outside the clock, and fit() alone is timed. The
          // evaluation count in the table comes from the last repetition.
          gp->update(evals);
          const auto start = std::chrono::steady_clock::now();
          gp->fit();
          best_fit = std::min(best_fit, seconds_since(start));
          evaluations = gp->aux().fit_evaluations_;
        }
        monitor::optimiser::HyperOpt h;
        h.params_ = monitor::optimiser::new_params(
            "nelderMead", "latinHypercube", candidates, 5483 + r,
            "latinHypercube", 0, 1);
        // The surrogate, the space and the evaluations are all set before the clock starts, so the
        // second time covers optimize() alone.
        h.set_surrogate(make());
        h.set_space(space);
        h.update(evals);
        h.objective_function_ = [](const Point& p) {
          return objective(values_of(p));
        };
        const auto start = std::chrono::steady_clock::now();
        h.optimize(nullptr);
        best_update = std::min(best_update, seconds_since(start));
      }
      // The precision cuts the scikit-learn text to six characters: "0.123456" prints as "0.1234",
      // while "n/a" stays whole.
      std::printf("%11d  %-9s %8.3f  %10.3f  %15.6s  %16lld\n", n, mode,
                  best_fit, best_update, sk.c_str(),
                  static_cast<long long>(evaluations));
    }
  }
  return 0;
}
