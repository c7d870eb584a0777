// The Bayesian optimisation driver: burn-in, surrogate updates, next point.
#include "monitor/optimiser/HyperOpt.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/hyperopt/Error.hpp"
#include "monitor/hyperopt/Minimize.hpp"
#include "monitor/hyperopt/ClockSeed.hpp"
#include "monitor/hyperopt/Sampler.hpp"

namespace monitor::optimiser {

namespace {

// Runs a Bayesian search for the point with the lowest objective score. optimize() checks the
// settings, burn_in() scores sampled points, and optimize_using_surrogate() then repeats one
// cycle: reseed and fit the surrogate, let SurrogateSearch propose a point, score it, and store
// the longer list through update(). update() hands the evaluations to the surrogate before
// replacing evaluations_, so the two advance together. Sampled batches follow the order of the
// space, while the surrogate works in the sample order of the first evaluation; SurrogateSearch
// translates between them.
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^64, which a double holds exactly; it stretches a unit draw over the range of a 64-bit seed.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr const char* kMinimizeFailed =
    "Unable to minimize the expected information: ";

// A null logger is allowed and drops the message, so callers need no check of their own.
void log(const Logger* _logger, const std::string& _msg) {
  if (_logger) {
    _logger->log(_msg);
  }
}

// Integer division rounds down, so 1 of 3 gives 33% and 100% appears only once _done reaches
// _total. _total must not be zero; both callers return early when their count is.
std::string progress(std::int64_t _done, std::int64_t _total) {
  return "Progress: " + std::to_string(_done * 100 / _total) + "%";
}

bool is_numeric_or_discrete(const std::string& _kind) {
  return _kind == hyperopt::space::kNumeric ||
         _kind == hyperopt::space::kDiscrete;
}

// Categorical dimensions add a pair too, so that column j of a sampled batch belongs to dimension
// j of the space.
hyperopt::sampling::Box box_of(const hyperopt::space::Space& _space) {
  hyperopt::sampling::Box box;
  for (const auto& d : _space) {
    box.emplace_back(d.min_, d.max_);
  }
  return box;
}

// Returns the first match, or null for an unknown name. The pointer leads into _space and is valid
// only while that vector is left unchanged.
const hyperopt::space::Dimension* find_dimension(
    const hyperopt::space::Space& _space, const std::string& _name) {
  for (const auto& d : _space) {
    if (d.name_ == _name) {
      return &d;
    }
  }
  return nullptr;
}

// Every sample of every point names a dimension of the space of the same
// kind.
void check_against(
    const hyperopt::space::Space& _space,
    const std::vector<hyperopt::space::Evaluation>& _evaluations) {
  for (const auto& e : _evaluations) {
    for (const auto& s : e.point_) {
      const auto* d = find_dimension(_space, s.name_);
      if (!d) {
        throw hyperopt::Error(kUnknownDimensionError);
      }
      if (d->kind_ != s.kind_) {
        throw hyperopt::Error(kKindError);
      }
    }
  }
}

// The first point fixes the names and kinds of all.
void check_internal_consistency(
    const std::vector<hyperopt::space::Evaluation>& _evaluations) {
  // The list must not be empty, since its first element is read unconditionally; update() makes
  // sure of that before calling.
  const auto& first = _evaluations.front().point_;
  std::map<std::string, std::string> kinds;
  for (const auto& s : first) {
    kinds[s.name_] = s.kind_;
  }
  for (const auto& e : _evaluations) {
    // Comparing sizes first catches a point that lacks a sample, which the loop over its own names
    // below would not notice.
    if (e.point_.size() != first.size()) {
      throw hyperopt::Error(kDimensionError);
    }
    for (const auto& s : e.point_) {
      const auto it = kinds.find(s.name_);
      if (it == kinds.end()) {
        throw hyperopt::Error(kUnknownDimensionError);
      }
      if (it->second != s.kind_) {
        throw hyperopt::Error(kKindError);
      }
    }
  }
}

bool contains(const std::string& _text, const char* _part) {
  return _text.find(_part) != std::string::npos;
}

// Coordinates are compared exactly, without tolerance, and by position, so the same samples in
// another order count as different. Proposed points are copies of the first evaluation's point and
// so share its order.
bool same_values(const hyperopt::space::Point& _a,
                 const hyperopt::space::Point& _b) {
  if (_a.size() != _b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < _a.size(); ++i) {
    if (_a[i].name_ != _b[i].name_ || _a[i].value_ != _b[i].value_ ||
        _a[i].level_ != _b[i].level_) {
      return false;
    }
  }
  return true;
}

// Discrete spaces of at most this many points are listed whole when the
// search looks for an untried point.
constexpr std::int64_t kMaxListed = 100000;

// The number of points of a space whose dimensions are all discrete, or
// more than kMaxListed when it has another kind or is larger.
std::int64_t lattice_size(const hyperopt::space::Space& _space) {
  // Counted as a double, so that very wide bounds cannot overflow an integer before the limit is
  // tested.
  double count = 1.0;
  for (const auto& d : _space) {
    if (d.kind_ != hyperopt::space::kDiscrete) {
      return kMaxListed + 1;
    }
    // Counts the integers within the bounds: 1 to 3 gives 3, and 0.5 to 3.5 also gives 3 (1, 2 and
    // 3).
    const double width = std::floor(d.max_) - std::ceil(d.min_) + 1.0;
    // Bounds with no integer between them, such as 0.2 to 0.8 (0 - 1 + 1 = 0), land here, and so
    // does a NaN width because the comparison is negated. The caller then falls back to the
    // sampled candidates.
    if (!(width >= 1.0)) {
      return kMaxListed + 1;
    }
    count *= width;
    // Leaving as soon as the limit is passed keeps the product small enough for the final cast to
    // be exact.
    if (count > static_cast<double>(kMaxListed)) {
      return kMaxListed + 1;
    }
  }
  return static_cast<std::int64_t>(count);
}

/// The state of one search with the surrogate: the candidates drawn for
/// each update and the order in which the surrogate expects the samples.
class SurrogateSearch {
 public:
  // _evaluations must hold at least one entry. The space, the surrogate pointer and the
  // evaluations are kept as references, so their owner must outlive the search and must not swap
  // the space while it runs.
  SurrogateSearch(
      const hyperopt::space::Space& _space,
      const std::shared_ptr<hyperopt::surrogate::Surrogate>& _surrogate,
      const std::vector<hyperopt::space::Evaluation>& _evaluations,
      const Params& _params, hyperopt::optimize::Method _method)
      : space_(_space),
        surrogate_(_surrogate),
        evaluations_(_evaluations),
        method_(_method),
        // The surrogate works in the order of the first evaluation's
        // samples. (A copy: every update replaces the list of evaluations.)
        first_(_evaluations.front().point_),
        eval_pos_(positions_in(first_, _space)),
        candidates_(box_of(_space), _params.optimization_burn_in_algorithm_,
                    _params.seed_ + 1, kBurnInAlgorithmChoiceError),
        batch_(_params.optimization_burn_ins_,
               static_cast<Eigen::Index>(_space.size())) {}

  /// The point the surrogate expects the most information from, started
  /// from the best of a fresh batch of candidates.
  std::vector<double> maximize_ei();

  /// `_x` clipped to the space and rounded where discrete.
  hyperopt::space::Point make_next_point(const std::vector<double>& _x) const;

  // Reads the owner's list through the reference, so points added by update() since construction
  // are included.
  bool evaluated(const hyperopt::space::Point& _point) const {
    return std::any_of(evaluations_.begin(), evaluations_.end(),
                       [&](const hyperopt::space::Evaluation& _e) {
                         return same_values(_e.point_, _point);
                       });
  }

  /// A point evaluated already tells the search nothing new (its score is
  /// known up to the noise), so the best of the untried candidates takes
  /// its place; in a discrete space small enough to list, the best untried
  /// point of the whole space.
  std::optional<hyperopt::space::Point> best_untried();

 private:
  /// For each dimension of the space, the position of its sample in
  /// `_first`.
  static std::vector<std::size_t> positions_in(
      const hyperopt::space::Point& _first,
      const hyperopt::space::Space& _space) {
    // Maps each name to its position in the point. With the space (a, b) and a first point (b, a),
    // the result is {1, 0}.
    std::map<std::string, std::size_t> sample_pos;
    for (std::size_t i = 0; i < _first.size(); ++i) {
      sample_pos[_first[i].name_] = i;
    }
    std::vector<std::size_t> eval_pos;
    for (const auto& d : _space) {
      const auto it = sample_pos.find(d.name_);
      // A dimension without a sample would leave no slot to write its candidates to, so
      // construction fails instead.
      if (it == sample_pos.end()) {
        throw hyperopt::Error(kDimensionError);
      }
      eval_pos.push_back(it->second);
    }
    return eval_pos;
  }

  /// Row `_r` of the candidates, rounded, in the evaluations' order.
  void candidate(Eigen::Index _r, std::vector<double>* _x) const {
    // _x must already have the size of a point, as values are written in place. Discrete values
    // are rounded here so that the surrogate is asked about the value that would really be tried.
    for (std::size_t j = 0; j < space_.size(); ++j) {
      double v = batch_(_r, static_cast<Eigen::Index>(j));
      if (space_[j].kind_ == hyperopt::space::kDiscrete) {
        v = hyperopt::space::round_half_away(v);
      }
      (*_x)[eval_pos_[j]] = v;
    }
  }

  const hyperopt::space::Space& space_;
  const std::shared_ptr<hyperopt::surrogate::Surrogate>& surrogate_;
  // Refers to the vector object itself; update() assigns new contents to that same object, which
  // keeps the reference valid.
  const std::vector<hyperopt::space::Evaluation>& evaluations_;
  const hyperopt::optimize::Method method_;
  // Declared before eval_pos_ because members are initialised in declaration order and eval_pos_
  // is computed from it.
  const hyperopt::space::Point first_;
  const std::vector<std::size_t> eval_pos_;
  hyperopt::sampling::Sampler candidates_;
  // One candidate per row, one dimension per column. maximize_ei() refills it, and best_untried()
  // reads what that call left behind.
  Eigen::MatrixXd batch_;
};

// Works in two stages: the candidate with the lowest negative expected information is picked, then
// a local minimiser refines it. The result may still lie outside the bounds or between integers,
// so it has to pass through make_next_point().
std::vector<double> SurrogateSearch::maximize_ei() {
  candidates_.sample(&batch_);
  // Stays all zeros if no candidate scores below infinity; make_next_point() later clips that to
  // the bounds, for example to 2 in a dimension from 2 to 5.
  std::vector<double> start(first_.size(), 0.0);
  std::vector<double> x(first_.size());
  double best = kInf;
  for (Eigen::Index r = 0; r < batch_.rows(); ++r) {
    candidate(r, &x);
    double value = kInf;
    try {
      value = surrogate_->neg_expected_information(x);
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(kMinimizeFailed, ex);
    }
    // A NaN value fails this comparison, so such a candidate cannot become the start.
    if (value < best) {
      best = value;
      start = x;
    }
  }
  // Scratch space shared by both callbacks below, which convert Eigen vectors to the surrogate's
  // std::vector. They must therefore not run concurrently.
  std::vector<double> buffer(first_.size());
  std::vector<double> grad;
  hyperopt::optimize::Problem problem;
  problem.func_ = [&](const Eigen::VectorXd& _x) {
    buffer.assign(_x.data(), _x.data() + _x.size());
    return surrogate_->neg_expected_information(buffer);
  };
  problem.grad_ = [&](Eigen::VectorXd* _g, const Eigen::VectorXd& _x) {
    buffer.assign(_x.data(), _x.data() + _x.size());
    // The surrogate has to leave at least as many entries in grad as the point has coordinates,
    // because the map below reads that many.
    surrogate_->neg_expected_information_gradient(&grad, buffer);
    *_g = Eigen::Map<const Eigen::VectorXd>(grad.data(), _x.size());
  };
  const Eigen::VectorXd x0 = Eigen::Map<const Eigen::VectorXd>(
      start.data(), static_cast<Eigen::Index>(start.size()));
  hyperopt::optimize::Settings settings;
  settings.gradient_threshold_ = 1e-9;
  settings.max_func_evaluations_ = 100;
  hyperopt::optimize::Result result;
  try {
    result = hyperopt::optimize::minimize(problem, x0, settings, method_);
  } catch (const std::exception& ex) {
    // Only a failed line search is worth a second attempt; other errors are passed on with the
    // prefix.
    if (!contains(ex.what(), "linesearch:")) {
      hyperopt::rethrow_with_prefix(kMinimizeFailed, ex);
    }
    // The retry starts again from x0 with a looser gradient threshold and fewer evaluations, so
    // the minimiser can stop before it needs the very fine steps near the minimum.
    settings.gradient_threshold_ = 1e-5;
    settings.max_func_evaluations_ = 40;
    try {
      result = hyperopt::optimize::minimize(problem, x0, settings, method_);
    } catch (const std::exception& again) {
      throw hyperopt::Error(std::string(kMinimizeFailed) + kMinimizeFailed +
                            again.what());
    }
  }
  // A surrogate without a usable prediction (NaN everywhere) must not
  // send NaN coordinates to the objective: the start is a real point.
  if (!result.x_.allFinite()) {
    return start;
  }
  return std::vector<double>(result.x_.data(),
                             result.x_.data() + result.x_.size());
}

hyperopt::space::Point SurrogateSearch::make_next_point(
    const std::vector<double>& _x) const {
  // Copying the first evaluation's point supplies names, kinds, levels and order; only the values
  // are replaced below.
  hyperopt::space::Point point = first_;
  for (std::size_t i = 0; i < point.size(); ++i) {
    auto& s = point[i];
    double v = _x[i];
    if (const auto* d = find_dimension(space_, s.name_)) {
      // The minimiser is given no bounds, so its result can leave the space: with bounds 0 and 1,
      // a value of 1.3 becomes 1.
      if (v < d->min_) {
        v = d->min_;
      } else if (v > d->max_) {
        v = d->max_;
      }
    }
    s.value_ = s.kind_ == hyperopt::space::kDiscrete
                   ? hyperopt::space::round_half_away(v)
                   : v;
  }
  return point;
}

// Needs a preceding maximize_ei() in the same round, whose batch serves as the candidates when the
// space is not listed. An empty result means that each point considered has been evaluated
// already.
std::optional<hyperopt::space::Point> SurrogateSearch::best_untried() {
  std::optional<hyperopt::space::Point> best;
  double best_value = kInf;
  const auto consider = [&](const std::vector<double>& _x) {
    auto point = make_next_point(_x);
    // Tested on the clipped and rounded point, since that is what would go to the objective, and
    // before the surrogate is asked, which saves a prediction.
    if (evaluated(point)) {
      return;
    }
    double value = kInf;
    try {
      value = surrogate_->neg_expected_information(_x);
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(kMinimizeFailed, ex);
    }
    // The first untried point is taken whatever its value, so an infinite or NaN prediction still
    // yields a point to evaluate.
    if (!best || value < best_value) {
      // A stored NaN would make each later comparison false and block better points; infinity lets
      // the next finite value win.
      best_value = std::isnan(value) ? kInf : value;
      best = std::move(point);
    }
  };
  std::vector<double> x(first_.size());
  if (const auto lattice = lattice_size(space_); lattice <= kMaxListed) {
    for (std::int64_t k = 0; k < lattice; ++k) {
      // Reads k as a mixed-radix number with one digit per dimension. For dimensions 1 to 3 and 0
      // to 1 there are 6 points, and k = 4 gives 4 % 3 = 1, so 2, then 4 / 3 = 1 and 1 % 2 = 1, so
      // 1: the point (2, 1).
      auto rest = k;
      for (std::size_t j = 0; j < space_.size(); ++j) {
        const auto lo = std::ceil(space_[j].min_);
        const auto width =
            static_cast<std::int64_t>(std::floor(space_[j].max_) - lo + 1.0);
        x[eval_pos_[j]] = lo + static_cast<double>(rest % width);
        rest /= width;
      }
      consider(x);
    }
    return best;
  }
  for (Eigen::Index r = 0; r < batch_.rows(); ++r) {
    candidate(r, &x);
    consider(x);
  }
  return best;
}

}  // namespace

Params new_default_params() {
  Params params;
  try {
    params.seed_ = hyperopt::sampling::clock_seed();
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Can not construct Params for GaussianProcess: ", ex);
  }
  return params;
}

// Checks just the names of the algorithms; the counts are taken as given and tested by
// check_limits() when a search starts.
Params new_params(const std::string& _optimization_algorithm,
                  const std::string& _optimization_burn_in_algorithm,
                  std::int64_t _optimization_burn_ins, std::uint64_t _seed,
                  const std::string& _surrogate_burn_in_algorithm,
                  std::int64_t _surrogate_burn_ins,
                  std::int64_t _surrogate_updates) {
  // The clock only gives the default seed, which is replaced here.
  Params params;
  params.optimization_burn_ins_ = _optimization_burn_ins;
  params.surrogate_burn_ins_ = _surrogate_burn_ins;
  params.surrogate_updates_ = _surrogate_updates;
  params.seed_ = _seed;
  if (_optimization_algorithm != "bfgs" &&
      _optimization_algorithm != "nelderMead") {
    throw hyperopt::Error(kOptimizationAlgorithmChoiceError);
  }
  params.optimization_algorithm_ = _optimization_algorithm;
  for (const auto* name :
       {&_optimization_burn_in_algorithm, &_surrogate_burn_in_algorithm}) {
    if (*name != hyperopt::sampling::kLatinHypercube &&
        *name != hyperopt::sampling::kRandom) {
      throw hyperopt::Error(kBurnInAlgorithmChoiceError);
    }
  }
  params.optimization_burn_in_algorithm_ = _optimization_burn_in_algorithm;
  params.surrogate_burn_in_algorithm_ = _surrogate_burn_in_algorithm;
  return params;
}

HyperOpt::HyperOpt() {
  try {
    params_ = new_default_params();
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Unable to create params for default HyperOpt: ", ex);
  }
  try {
    surrogate_ = std::make_shared<gaussian::gp::GaussianProcess>();
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Unable to create GaussianProcess for default HyperOpt: ", ex);
  }
}

void HyperOpt::set_space(hyperopt::space::Space _space) {
  // With evaluations present, a new space must fit them. The checks come before the assignment, so
  // a rejected space leaves the old one in place.
  if (!evaluations_.empty()) {
    if (_space.size() != evaluations_.front().point_.size()) {
      throw hyperopt::Error(kDimensionError);
    }
    check_against(_space, evaluations_);
  }
  space_ = std::move(_space);
}

void HyperOpt::set_surrogate(
    std::shared_ptr<hyperopt::surrogate::Surrogate> _surrogate) {
  // The new surrogate must accept the current evaluations before it is taken; on failure the
  // previous one stays in use.
  if (!evaluations_.empty()) {
    try {
      _surrogate->update(evaluations_);
    } catch (const std::exception&) {
      // The cause stays with the new surrogate, which is not taken.
      throw hyperopt::Error(
          "Unable to load the current evaluations into the new surrogate "
          "model.");
    }
  }
  surrogate_ = std::move(_surrogate);
}

void HyperOpt::update(std::vector<hyperopt::space::Evaluation> _evaluations) {
  // An empty list skips the checks and the surrogate, and simply clears evaluations_.
  if (!_evaluations.empty()) {
    check_internal_consistency(_evaluations);
    if (_evaluations.front().point_.size() != space_.size()) {
      throw hyperopt::Error(kDimensionError);
    }
    check_against(space_, _evaluations);
    // The surrogate comes before the assignment at the end, so if it throws, evaluations_ keeps
    // its former contents.
    if (surrogate_) {
      try {
        surrogate_->update(_evaluations);
      } catch (const std::exception& ex) {
        hyperopt::rethrow_with_prefix(
            "Unable to update evaluations of the surrogate model: ", ex);
      }
    }
  }
  evaluations_ = std::move(_evaluations);
}

void HyperOpt::check_limits() const {
  for (const auto& d : space_) {
    // burn_in() reads the first level of a categorical dimension, which requires that there is
    // one.
    if (d.kind_ == hyperopt::space::kCategorical && d.levels_.empty()) {
      throw hyperopt::Error("The categorical dimension '" + d.name_ +
                            "' has no levels.");
    }
    // Written as a negation so that a NaN bound is rejected too. Equal bounds pass and fix the
    // dimension to one value.
    if (d.kind_ != hyperopt::space::kCategorical && !(d.min_ <= d.max_)) {
      throw hyperopt::Error("The dimension '" + d.name_ +
                            "' has a lower bound above its upper bound.");
    }
  }
  if (params_.surrogate_burn_ins_ < 0) {
    throw hyperopt::Error(
        "The number of burn-in evaluations must not be negative.");
  }
  // Without a candidate row the surrogate rounds would have no starting point; a search that ends
  // after the burn-in does not need one.
  if (params_.surrogate_updates_ != 0 && params_.optimization_burn_ins_ < 1) {
    throw hyperopt::Error(
        "At least one candidate starting point is required for the surrogate "
        "updates.");
  }
}

hyperopt::space::Point HyperOpt::optimize(const Logger* _logger) {
  if (!objective_function_) {
    throw hyperopt::Error("No objective function passed");
  }
  if (space_.empty()) {
    throw hyperopt::Error(kEmptySpaceError);
  }
  // Evaluations loaded earlier can stand in for the burn-in; otherwise at least two burn-in points
  // are required. Either way evaluations_ is not empty once burn_in() returns, which the code
  // after it relies on.
  if (evaluations_.empty() && params_.surrogate_burn_ins_ < 2) {
    throw hyperopt::Error(kEmptyEvaluationsError);
  }
  check_limits();
  burn_in(_logger);
  optimize_using_surrogate(_logger);
  // Evaluations loaded before the search compete as well. The strict comparison keeps the earliest
  // of equal scores.
  const hyperopt::space::Evaluation* best = &evaluations_.front();
  for (const auto& e : evaluations_) {
    if (e.score_ < best->score_) {
      best = &e;
    }
  }
  return best->point_;
}

void HyperOpt::burn_in(const Logger* _logger) {
  const auto count = params_.surrogate_burn_ins_;
  if (count == 0) {
    return;
  }
  const auto& algorithm = params_.surrogate_burn_in_algorithm_;
  log(_logger, (params_.surrogate_updates_ != 0 ? "Burning in using "
                                                : "Optimizing using ") +
                   algorithm + " search...");
  // Uses the seed itself, whereas the candidates in SurrogateSearch use the seed plus one, so the
  // two samplers are not started from the same seed.
  hyperopt::sampling::Sampler sampler(box_of(space_), algorithm, params_.seed_,
                                      kBurnInAlgorithmChoiceError);
  // A template with one sample per dimension in the order of the space, so that sample j takes its
  // value from column j of the batch.
  hyperopt::space::Point reference;
  for (const auto& d : space_) {
    if (is_numeric_or_discrete(d.kind_)) {
      reference.push_back({d.name_, d.min_, "", d.kind_});
    } else if (d.kind_ == hyperopt::space::kCategorical) {
      reference.push_back({d.name_, 0.0, d.levels_.front(), d.kind_});
    } else {
      throw hyperopt::Error(kKindError);
    }
  }
  Eigen::MatrixXd batch(count, static_cast<Eigen::Index>(space_.size()));
  sampler.sample(&batch);
  // Begins with the existing evaluations, so the burn-in adds to them. The list is stored only
  // after the last point, and an objective that throws midway leaves evaluations_ as it was.
  std::vector<hyperopt::space::Evaluation> evaluations = evaluations_;
  for (Eigen::Index i = 0; i < count; ++i) {
    hyperopt::space::Point point = reference;
    for (std::size_t j = 0; j < point.size(); ++j) {
      auto& s = point[j];
      // A categorical sample ends the burn-in here, while the first point is being filled and
      // before the objective has been called.
      if (!is_numeric_or_discrete(s.kind_)) {
        throw hyperopt::Error("Unsupported sample kind");
      }
      s.value_ = batch(i, static_cast<Eigen::Index>(j));
      if (s.kind_ == hyperopt::space::kDiscrete) {
        s.value_ = hyperopt::space::round_half_away(s.value_);
      }
    }
    double score = 0.0;
    try {
      score = objective_function_(point);
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(
          "Unable to evaluate the objective function during burn-in: ", ex);
    }
    evaluations.push_back({std::move(point), score});
    log(_logger, progress(i + 1, count));
  }
  try {
    update(std::move(evaluations));
  } catch (const std::exception& ex) {
    hyperopt::rethrow_with_prefix(
        "Unable to update evaluations after burn-in: ", ex);
  }
}

void HyperOpt::optimize_using_surrogate(const Logger* _logger) {
  const auto updates = params_.surrogate_updates_;
  if (updates == 0) {
    return;
  }
  log(_logger, "Optimizing using Gaussian process...");
  // BFGS needs gradients, so a surrogate that offers none is searched with Nelder-Mead even when
  // "bfgs" was chosen.
  const auto method = params_.optimization_algorithm_ == "bfgs" &&
                              surrogate_->can_calculate_gradient()
                          ? hyperopt::optimize::Method::kBfgs
                          : hyperopt::optimize::Method::kNelderMead;

  // Built once, after the burn-in, because it takes the sample order from the first evaluation.
  SurrogateSearch search(space_, surrogate_, evaluations_, params_, method);
  hyperopt::sampling::Pcg seeds(params_.seed_);

  for (std::int64_t r = 0; r < updates; ++r) {
    // Each round gets its own seed from a sequence fixed by params_.seed_; a draw of 0.5 becomes
    // 9223372036854775808. The draw has to stay below 1, as converting 2^64 to a 64-bit integer is
    // undefined.
    const double u = seeds.next_unit() * kTwoTo64;
    surrogate_->set_seed(static_cast<std::uint64_t>(u));
    try {
      // Must come before the proposal, which queries the model fitted to the latest evaluations.
      surrogate_->fit();
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(
          "Unable to fit surrogate model to evaluations: ", ex);
    }
    auto point = search.make_next_point(search.maximize_ei());
    // Rounding and clipping can bring different minimiser results back to the same point, so
    // repeats are to be expected, above all in small discrete spaces.
    if (search.evaluated(point)) {
      auto untried = search.best_untried();
      if (!untried) {
        // The budget is spent: whoever counts the progress lines of a
        // search (the tuning routines do) still sees it complete.
        log(_logger, "Every point of the space has been evaluated.");
        // Starts at the current round, which has logged nothing yet: stopping at r = 6 of 10 logs
        // 70%, 80%, 90% and 100%.
        for (auto rest = r; rest < updates; ++rest) {
          log(_logger, progress(rest + 1, updates));
        }
        break;
      }
      point = std::move(*untried);
    }
    double score = 0.0;
    try {
      score = objective_function_(point);
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(
          "Unable to evaluated ObjectiveFunction at next point: ", ex);
    }
    // Works on a copy, so a failing update() leaves the stored evaluations without the new point.
    auto evaluations = evaluations_;
    evaluations.push_back({std::move(point), score});
    try {
      update(std::move(evaluations));
    } catch (const std::exception& ex) {
      hyperopt::rethrow_with_prefix(
          "Unable to update evaluations with next point: ", ex);
    }
    log(_logger, progress(r + 1, updates));
  }
  // Replaces the last round's seed with the configured one, also after an early break, so a later
  // fit does not depend on how many rounds were run.
  surrogate_->set_seed(params_.seed_);
}

}  // namespace monitor::optimiser
