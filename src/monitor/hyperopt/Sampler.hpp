#ifndef MONITOR_HYPEROPT_SAMPLER_HPP_
#define MONITOR_HYPEROPT_SAMPLER_HPP_

// Samplers of points in a box of closed intervals, one per column.

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "monitor/hyperopt/Pcg.hpp"

namespace monitor::hyperopt::sampling {

/// One closed interval [first, second] per column.
using Box = std::vector<std::pair<double, double>>;

inline constexpr const char* kLatinHypercube = "latinHypercube";
inline constexpr const char* kRandom = "random";

/// Fills matrices with points of a box, batch after batch from one stream.
/// "random": every row an independent uniform draw. "latinHypercube": the
/// batch is one Latin-hypercube sample: each column's interval is cut into
/// as many equal strata as the batch has rows, every stratum holds exactly
/// one row (the rows take the strata in a random order, column by column),
/// and each row sits at a uniform position inside its stratum.
class Sampler {
 public:
  /// Throws hyperopt::Error with `_choice_error` for an algorithm outside
  /// the two.
  Sampler(Box _box, const std::string& _algorithm, std::uint64_t _seed,
          const char* _choice_error);

  /// Fills the whole matrix (one column per interval of the box) with one
  /// batch.
  void sample(Eigen::MatrixXd* _batch);

 private:
  Box box_;
  bool latin_;
  Pcg rng_;
  std::vector<std::uint64_t> perm_;
};

}  // namespace monitor::hyperopt::sampling

#endif  // MONITOR_HYPEROPT_SAMPLER_HPP_
