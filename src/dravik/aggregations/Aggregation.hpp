#ifndef DRAVIK_AGGREGATIONS_AGGREGATION_HPP_
#define DRAVIK_AGGREGATIONS_AGGREGATION_HPP_

// How a tree's leaf weights reach a population row: the average of the non-null
// weights of its matches, or their sum.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dravik/containers/Split.hpp"
#include "dravik/lossfunctions/LossFunction.hpp"
#include "learners/Subensembles.hpp"

namespace dravik {
namespace aggregations {

/// How a tree's leaf weights reach a population row: the average of the
/// non-null weights of its matches, or their sum.
class Aggregation {
 public:
  enum class Kind { avg, sum };

  explicit Aggregation(const Kind _kind) : kind_(_kind) {}

  /// "AVG" or "SUM"; any other name throws "Unknown aggregation: '<name>'
  /// !".
  static Aggregation parse(const std::string& _name);

  /// "AVG" or "SUM".
  std::string type() const { return kind_ == Kind::avg ? "AVG" : "SUM"; }

  bool is_avg() const { return kind_ == Kind::avg; }

  /// The value of a population row from the leaf weights of its matches:
  /// the mean (AVG) or sum (SUM) of the weights that are not NaN; 0 when
  /// there are none.
  double transform(const std::vector<double>& _weights) const;

 private:
  Kind kind_;
};

/// One rating of a split position: the estimated loss of the tree with the
/// split and the weights that reach it.
struct Pair {
  double loss;
  containers::Weights weights;
};

/// What a tree's aggregation knows while the tree grows on one worker: the
/// committed predictions of the tree for the worker's population rows (what
/// the splits accepted so far give, without the intercept), the matches
/// each row has left in its average, and the state of the walk over the
/// candidate splits of one node. A node's candidate gives weight w1 to its
/// greater and w2 to its smaller matches and refits the tree's intercept;
/// the rating solves the Newton system of these three numbers over the
/// second-order expansion of the loss. With null weights allowed (AVG
/// only), one side may instead drop out of the average.
///
/// A tree of a sub-ensemble aggregates over the rows of a joined table;
/// its predictions reach the loss's rows through a row map (the average or
/// sum over each loss row's matched rows). The rating then works on the
/// loss's rows, whose coefficients are the mapped sums of the tree rows'.
///
/// Every operation marked collective makes the same reductions on every
/// worker of the run.
class FitState {
 public:
  /// _nrows: the tree's rows; _map: how they reach the loss's rows (null:
  /// they are the loss's rows).
  FitState(const Aggregation _aggregation, const bool _allow_null_weights,
           lossfunctions::LossFunction* _loss,
           const std::vector<learners::Match>& _matches, const size_t _nrows,
           const learners::RowMap* _map = nullptr);

  /// Prepares the walk over the node's matches [begin, end) with the node's
  /// weight (NaN when null): every match on the smaller side.
  void begin_node(const double _weight_old, const learners::Match* _begin,
                  const learners::Match* _end);

  /// Ends the node's walk.
  void end_node();

  /// Moves the matches to the greater side (or back).
  void move_to_greater(const learners::Match* _begin,
                       const learners::Match* _end);
  void move_to_smaller(const learners::Match* _begin,
                       const learners::Match* _end);

  /// The same for the matches of these rows (ix_output, one entry per
  /// match), the compact copy that the walks sort.
  void move_to_greater(const std::uint32_t* _begin, const std::uint32_t* _end);
  void move_to_smaller(const std::uint32_t* _begin, const std::uint32_t* _end);

  /// Every match of the node back on the smaller side.
  void reset_walk();

  /// The ratings of the current position, in the order avg, avg with a
  /// null smaller side, avg with a null greater side; empty when either
  /// side holds no more than _min_samples matches over all workers
  /// (collective).
  std::vector<Pair> rate(const double _min_samples);

  /// This worker's share of the statistics of the current position, to be
  /// summed over the workers and handed to solve(): a walk keeps one per
  /// position and reduces them all at once.
  void snapshot(std::vector<double>* _out) const;

  /// The same into snapshot_size() entries at _out.
  void snapshot(double* _out) const;

  /// The ratings of one position from the summed statistics (as rate()).
  std::vector<Pair> solve(const double* _totals,
                          const double _min_samples) const;

  /// The ratings of _num positions whose summed statistics lie one after
  /// another in _totals (solve() of each); *_first holds _num + 1 offsets
  /// into the result, position i's ratings at [first[i], first[i + 1]).
  /// After a reduction every worker holds the same sums, so the workers
  /// that share a thread solve them once: the last walk's result on this
  /// thread is reused when its sums and settings are the same bits.
  const std::vector<Pair>& solve_all(const std::vector<double>& _totals,
                                     const size_t _num,
                                     const double _min_samples,
                                     const std::vector<size_t>** _first) const;

  /// The length of one snapshot.
  static constexpr size_t snapshot_size() { return n_all_ + 2; }

  /// The loss reduction of the chosen split, whose greater matches are
  /// [begin, mid) and smaller ones [mid, end) of the node (collective).
  double evaluate_split(const double _intercept_old,
                        const containers::Weights& _weights,
                        const learners::Match* _begin,
                        const learners::Match* _mid,
                        const learners::Match* _end);

  /// Makes the evaluated split part of the tree.
  void commit(const containers::Weights& _weights);

  const std::vector<double>& yhat_committed() const { return yhat_committed_; }

 private:
  static constexpr size_t n_non_null_ = 10;
  static constexpr size_t n_null_ = 6;
  static constexpr size_t n_all_ = n_non_null_ + 2 * n_null_;
  using Stats = std::array<double, n_all_>;

  /// What a walk reads and writes of one tree row, in one cache line: its
  /// greater and all node matches, whether a move has listed it, and the
  /// inputs of its statistics (the committed count and prediction, the
  /// loss's weight and gradients), copied in when the row joins a node.
  struct alignas(64) Row {
    double n1 = 0.0;
    double nn = 0.0;
    double count = 0.0;
    double yhat = 0.0;
    double w = 0.0;
    double g = 0.0;
    double h = 0.0;
    bool changed = false;
  };

  /// Copies the committed values and the loss's of tree row p into its
  /// Row.
  void load_row(const size_t _p);

  /// move() of a node that offers only the non-null rating.
  template <class T>
  void move_plain(const T* _begin, const T* _end, const double _delta);

  /// What a row's prediction is under a candidate: r + x1 w1 + x2 w2 with
  /// both weights, v2 + u2 w1 with a null smaller side, v1 + u1 w2 with a
  /// null greater side.
  struct Lifted {
    double x1 = 0.0;
    double x2 = 0.0;
    double r = 0.0;
    double u2 = 0.0;
    double v2 = 0.0;
    double u1 = 0.0;
    double v1 = 0.0;
  };

  /// Lifted of tree row p with n1 greater matches; outside the node, of its
  /// committed prediction.
  Lifted lifted(const size_t _p, const double _n1, const bool _in_node) const;

  /// Lifted of a loss row outside the node.
  static Lifted untouched(const double _yc) {
    return Lifted{0.0, 0.0, _yc, 0.0, _yc, 0.0, _yc};
  }

  /// The statistics of loss row f with these coefficients.
  Stats stats_of(const size_t _f, const Lifted& _l) const;

  /// Adds _a * (lifted(n1 new) - lifted(n1 old)) of tree row p to the loss
  /// rows it reaches (a mapped state).
  void lift(const size_t _p, const double _n1_old, const double _n1_new,
            const bool _was_in_node);

  /// Marks a loss row as touched by the node (a mapped state).
  void touch_loss_row(const size_t _f);

  /// Which ratings this node offers (the same on every worker).
  bool offers_non_null() const;
  bool offers_null() const;

  /// The statistics of row p with n1 greater matches among its node
  /// matches; with _in_node false, of a row outside the node.
  Stats contribution(const size_t _p, const double _n1,
                     const bool _in_node) const;

  /// The non-null part of contribution(_p, _n1, true) into _out, for a
  /// node that offers only that rating.
  void plain_contribution(const Row& _row, double* _out) const;

  void add(const Stats& _s, const double _sign, Stats* _to) const;

  /// Moves matches by _delta (+1 to the greater side, -1 back).
  template <class T>
  void move(const T* _begin, const T* _end, const double _delta);

  /// Adds _delta to the greater-side share of the rows of the matches,
  /// listing each row once in changed_; _first(p) runs before a row's first
  /// change.
  template <class T, class F>
  void shift_rows(const T* _begin, const T* _end, const double _delta,
                  const F& _first);

  template <class T>
  void move_mapped(const T* _begin, const T* _end, const double _delta);

  /// The coefficients of row p when n1 of its node matches are greater.
  void coefficients(const size_t _p, const double _n1, double* _e1, double* _e2,
                    double* _u2, double* _v2, double* _u1, double* _v1) const;

  static Pair solve3(const double* _t, const double _lambda);
  static Pair solve2(const double* _t, const double _lambda,
                     const bool _first_null);

 private:
  Aggregation aggregation_;
  bool allow_null_weights_;
  lossfunctions::LossFunction* loss_;

  std::vector<double> count_committed_;
  std::vector<double> yhat_committed_;
  double loss_committed_ = 0.0;

  double weight_old_ = 0.0;
  std::vector<size_t> changed_;
  std::vector<Row> rows_;
  std::vector<size_t> touched_;
  Stats base_{};
  Stats touched_initial_{};
  Stats touched_sum_{};
  double greater_ = 0.0;
  double smaller_ = 0.0;

  /// The statistics of each row of the node at its current greater share
  /// and at none (an unmapped state).
  std::vector<Stats> row_stats_;
  std::vector<Stats> row_stats_initial_;

  std::vector<double> yhat_candidate_;
  double candidate_loss_ = 0.0;
  containers::Weights weights_candidate_{};

  // A mapped state: the loss's rows.
  const learners::RowMap* map_;
  std::vector<double> yhat_committed_loss_;
  std::vector<double> yhat_candidate_loss_;
  std::vector<Lifted> lifted_;
  std::vector<Lifted> lifted_initial_;
  /// stats_of() of each touched loss row at lifted_ and at lifted_initial_.
  std::vector<Stats> loss_stats_;
  std::vector<Stats> loss_stats_initial_;
  std::vector<size_t> loss_touched_;
  std::vector<char> loss_flag_;
  std::vector<size_t> loss_changed_;
  std::vector<char> loss_changed_flag_;
  std::vector<double> n1_before_;
};

}  // namespace aggregations
}  // namespace dravik

#endif  // DRAVIK_AGGREGATIONS_AGGREGATION_HPP_
