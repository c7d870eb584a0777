#ifndef TESTS_LEARNERS_SCORECASES_HPP_
#define TESTS_LEARNERS_SCORECASES_HPP_

// The candidate scores that every learner's choice is checked on: NaN,
// infinite, tied and constant (0) scores among finite ones.

#include <limits>
#include <vector>

namespace kelto::test {

/// Scores where higher is better (an R-squared); a learner that minimises a
/// loss takes their negatives. best: the position the choice takes, -1
/// where no score is finite.
struct ScoreCase {
  const char* what;
  std::vector<double> scores;
  int best;
};

inline std::vector<ScoreCase> score_cases() {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {
      {"NaN first", {nan, 0.2, 0.5}, 2},
      {"NaN last", {0.5, 0.2, nan}, 0},
      {"NaN between", {0.1, nan, 0.3}, 2},
      {"+inf first", {inf, 0.2, 0.5}, 2},
      {"+inf between", {0.3, inf, 0.1}, 0},
      {"-inf first", {-inf, 0.2}, 1},
      {"-inf and NaN before a constant feature's 0", {-inf, nan, 0.0}, 2},
      {"equal scores keep the earlier", {0.2, 0.5, 0.5}, 1},
      {"equal scores after NaN and +inf", {nan, inf, 0.5, 0.5}, 2},
      {"constant features (all 0)", {0.0, 0.0, 0.0}, 0},
      {"a large finite score", {0.5, 1e300, inf}, 1},
      {"none finite", {nan, inf, -inf}, -1},
      {"one NaN", {nan}, -1},
  };
}

/// The losses of the same cases: the negated scores.
inline std::vector<double> as_losses(const std::vector<double>& _scores) {
  std::vector<double> losses;
  for (const auto s : _scores) {
    losses.push_back(-s);
  }
  return losses;
}

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_SCORECASES_HPP_
