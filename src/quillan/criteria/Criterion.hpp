#ifndef QUILLAN_CRITERIA_CRITERION_HPP_
#define QUILLAN_CRITERIA_CRITERION_HPP_

// The R-squared of a feature against the residuals of the targets, kept
// incrementally: changed rows feed running sums, one stage per candidate, and
// the stages are summed over the workers only when a choice is made.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "fibers/Communicator.hpp"
#include "learners/ScoreOrder.hpp"
#include "learners/Subensembles.hpp"
#include "quillan/Hyperparameters.hpp"

namespace quillan {
namespace criteria {

/// The R-squared of a feature against the residuals of the targets, kept
/// incrementally: changed rows feed running sums, one stage per candidate,
/// and the stages are summed over the workers only when a choice is made.
class RSquaredCriterion {
 public:
  RSquaredCriterion(
      const std::shared_ptr<const descriptors::Hyperparameters>& _hp,
      const helpers::DataFrameView& _population, fibers::Communicator* _comm);

  void init(const std::vector<double>& _weights);
  void init_yhat(const std::vector<double>& _yhat);

  /// While a sub-ensemble is fitted, the rows its trees change are rows of
  /// a joined table; their values reach the population's rows through _map
  /// (the average or sum over each population row's matches), and the
  /// criterion keeps the population's values. Null: the trees' rows are the
  /// population's.
  void set_map(const learners::RowMap* _map);

  /// The learned features' predictions back to 0 and the residuals
  /// recomputed (after a sub-ensemble).
  void reset_yhat_old();

  /// Moves one row's feature value from _old to _new in the running sums.
  void update_sample(const size_t _i, const double _new, const double _old) {
    if (map_) {
      update_mapped(_i, _new - _old);
      return;
    }
    update_row(_i, _new, _old);
  }

  void update_row(const size_t _i, const double _new, const double _old) {
    const double w = weights_[_i];
    const double d = _new - _old;
    const double a = _new - yhat_mean_;
    const double b = _old - yhat_mean_;
    current_[0] += w * d;
    current_[1] += w * (a * a - b * b);
    for (size_t t = 0; t < targets_.size(); ++t) {
      current_[2 + t] += y_centered_[t][_i] * d * w;
    }
  }
  /// update_sample for every row of _rows, from _values.stored(r) to
  /// _values.yhat(r), after which stored(r) holds yhat(r) (_values: the
  /// rows' values and their stored copies, wherever the caller keeps them;
  /// _values.prepare(r) is called before either is read, once per row).
  /// With one target the running sums stay in registers over the rows (and,
  /// with a map, over each row's population rows); the additions are those
  /// of update_sample, in the same order.
  template <class Rows, class Values>
  void update_and_store(const Rows& _rows, const Values& _values) {
    if (map_ && targets_.size() == 1) {
      update_mapped_and_store(_rows, _values);
      return;
    }
    if (map_ || targets_.size() != 1) {
      for (const auto r : _rows) {
        _values.prepare(r);
        update_sample(r, _values.yhat(r), _values.stored(r));
        _values.stored(r) = _values.yhat(r);
      }
      return;
    }
    add_in_registers([&](const auto& _add) {
      for (const auto r : _rows) {
        _values.prepare(r);
        const double y = _values.yhat(r);
        _add(r, y, _values.stored(r));
        _values.stored(r) = y;
      }
    });
  }

  /// update_and_store through the map, for one target: update_mapped of
  /// every row, its population rows' updates those of update_row.
  template <class Rows, class Values>
  void update_mapped_and_store(const Rows& _rows, const Values& _values) {
    double* mapped = yhat_mapped_.data();
    char* flags = mapped_flag_.data();
    add_in_registers([&](const auto& _add) {
      for (const auto r : _rows) {
        _values.prepare(r);
        const double y = _values.yhat(r);
        const double d = y - _values.stored(r);
        for (auto e = map_->begin(r); e != map_->end(r); ++e) {
          const auto t = e->target;
          const double prev = mapped[t];
          const double next = prev + e->coefficient * d;
          _add(t, next, prev);
          mapped[t] = next;
          if (!flags[t]) {
            flags[t] = 1;
            mapped_touched_.push_back(t);
          }
        }
        _values.stored(r) = y;
      }
    });
  }

  /// Calls _visit with a step that moves one population row's value from
  /// _prev to _next as update_row does for one target, with the running
  /// sums kept in registers until _visit returns.
  template <class Visit>
  void add_in_registers(const Visit& _visit) {
    const WeightedTarget* weighted = weighted_.data();
    const double mean = yhat_mean_;
    double p = current_[0];
    double q = current_[1];
    double s = current_[2];
    const auto add = [&](const size_t _i, const double _next,
                         const double _prev) {
      const double w = weighted[_i].weight;
      const double d = _next - _prev;
      const double a = _next - mean;
      const double b = _prev - mean;
      p += w * d;
      q += w * (a * a - b * b);
      s += weighted[_i].y_centered * d * w;
    };
    _visit(add);
    current_[0] = p;
    current_[1] = q;
    current_[2] = s;
  }

  /// The current sums and the two counts of a candidate, behind the last
  /// stage (inline: a sweep stores one per bin).
  void store_current_stage(const double _smaller, const double _greater) {
    // Written in place: an insert of a few entries calls memmove, once per
    // bin of every walk.
    const auto at = stored_.size();
    const auto num = current_.size();
    stored_.resize(at + num + 2);
    double* out = stored_.data() + at;
    for (size_t i = 0; i < num; ++i) {
      out[i] = current_[i];
    }
    out[num] = _smaller;
    out[num + 1] = _greater;
  }
  size_t find_maximum();
  /// How much, relative to its size, a value must exceed another to count
  /// as greater (learners::tie_margin): sums over the workers round alike
  /// on no two numbers of workers.
  static constexpr double kTieTolerance = 1e-10;
  static double tolerance(const double _x) {
    return learners::tie_margin(_x, kTieTolerance);
  }
  /// The stored stages _begin .. _end - 1 summed over the workers, as
  /// positions relative to _begin ordered by descending value (collective).
  std::vector<size_t> argsort(const size_t _begin, const size_t _end) const;
  /// Alike for _parts blocks of equal length that split _begin .. _end - 1,
  /// each ordered on its own, in one collective step.
  std::vector<std::vector<size_t>> argsort(const size_t _begin,
                                           const size_t _end,
                                           const size_t _parts) const;
  void commit();
  /// The R-squared of a fitted feature from its values on this worker's
  /// rows (the rows of the sub-ensemble's table below the population),
  /// summed anew over all workers around the feature's own mean
  /// (collective). The running sums of a tree's search are centred on the
  /// mean at its root: where a feature's values are large and end far from
  /// that mean, their rounding can exceed what they measure and claim
  /// more than a feature explains (above 1 for one target), so trees are
  /// compared by this value.
  double value_of(const std::vector<double>& _yhat) const;
  void revert_to_commit();
  void reset();
  void reset_storage_size();
  double value() const { return value_; }
  /// The value of the stage that the last find_maximum() chose.
  double best_value() const { return best_value_; }
  /// The values of the stages as this worker stores them (its own sums;
  /// with one worker those of find_maximum), for checks.
  std::vector<double> stage_values() const;
  size_t storage_ix() const { return stored_.size() / width(); }

  /// Adds a learned feature, scaled by the shrinkage, to the predictions;
  /// the residuals follow.
  void update_yhat_old(const std::vector<double>& _yhat_new);

  size_t num_targets() const { return targets_.size(); }

  /// Row weights of a sample drawn with replacement, about 20000 times the
  /// sampling factor rows over all workers; all 1.0 without sampling.
  std::vector<double> make_sample_weights(const size_t _num_rows);

  /// The counts of the stages stored since the last reset (for checks).
  std::vector<std::pair<double, double>> stage_counts() const {
    std::vector<std::pair<double, double>> result;
    const auto nt = targets_.size();
    for (size_t i = 0; i + width() <= stored_.size(); i += width()) {
      result.emplace_back(stored_[i + nt + 2], stored_[i + nt + 3]);
    }
    return result;
  }

  /// The current sums: P, Q and one S per target.
  const std::vector<double>& current() const { return current_; }

 private:
  size_t width() const { return targets_.size() + 4; }
  void update_mapped(const size_t _i, const double _d);
  size_t num_rows() const { return targets_.empty() ? 0 : targets_[0].size(); }
  void calc_residuals();
  void calc_sampling_rate(const size_t _num_rows);
  double r_squared(const double* _stage) const;
  /// A stage's R-squared where its counts reach min_num_samples_ on both
  /// sides (*_allowed), else 0.
  double stage_value(const double* _stage, bool* _allowed) const;

 private:
  fibers::Communicator* comm_;
  std::shared_ptr<const descriptors::Hyperparameters> hp_;
  std::vector<double> committed_;
  std::vector<double> current_;
  size_t max_ix_ = 0;
  std::mt19937 sampler_rng_;
  double sampling_rate_ = 1.0;
  std::vector<std::vector<double>> residuals_;
  std::vector<double> stored_;
  double sum_weights_ = 0.0;
  std::vector<double> sum_y_centered_squared_;
  std::vector<std::vector<double>> targets_;
  double value_ = 0.0;
  double best_value_ = 0.0;
  std::vector<double> weights_;
  std::vector<std::vector<double>> y_centered_;
  /// The first target's weights and centred residuals side by side: a
  /// stage's update of a row reads one 16-byte entry.
  struct WeightedTarget {
    double weight;
    double y_centered;
  };
  std::vector<WeightedTarget> weighted_;
  double yhat_mean_ = 0.0;
  std::vector<std::vector<double>> yhat_old_;

  // While a sub-ensemble is fitted: the population's values of the
  // feature, their committed copy and the rows changed since the commit.
  const learners::RowMap* map_ = nullptr;
  std::vector<double> parent_weights_;
  std::vector<double> yhat_mapped_;
  std::vector<double> yhat_mapped_committed_;
  std::vector<size_t> mapped_touched_;
  std::vector<char> mapped_flag_;
};

}  // namespace criteria
}  // namespace quillan

#endif  // QUILLAN_CRITERIA_CRITERION_HPP_
