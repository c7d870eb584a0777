#ifndef VESKO_AGGREGATIONS_AGGREGATION_HPP_
#define VESKO_AGGREGATIONS_AGGREGATION_HPP_

// How a Vesko tree's leaf models reach a population row, and the weights of a
// candidate.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "learners/Subensembles.hpp"
#include "learners/Match.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"
#include "vesko/utils/StandardScaler.hpp"

namespace vesko {
namespace aggregations {

/// The weights of a candidate: the tree's intercept, the model of the
/// matches on the greater side, the model of the smaller side.
using Weights = std::tuple<double, std::vector<double>, std::vector<double>>;

/// A loss change and the weights it was predicted with.
using Pair = std::pair<double, Weights>;

/// The sums per row of the matches of one node (what set_node() computes):
/// the rows in the order of their first match, the n sums of each row in
/// that order, and the number of matches.
struct NodeSums {
  std::vector<size_t> rows;
  std::vector<double> sums;
  size_t count = 0;
};

/// How the leaf predictions of a population row's matches become its
/// feature value.
enum class Kind { avg, sum };

/// The aggregation of one tree while it is fitted on one worker: for every
/// population position the aggregated inputs (etas) of the matches on
/// either side of the split being tried, the statistics of the Newton step
/// that scores the split, and the tree's committed and tried predictions.
/// A match contributes (1, population inputs, peripheral inputs), divided
/// by the row's number of matches for AVG. Statistics are updated only for
/// the rows whose etas changed.
class Aggregation {
 public:
  /// For fitting: the learner's loss (kept alive by the caller), the
  /// sampled matches and the rescaled inputs of both tables. A tree of a
  /// sub-ensemble aggregates over the rows of a joined table, whose
  /// predictions reach the loss's rows through _map (the average or sum
  /// over each loss row's matches): the etas and statistics are then those
  /// of the loss's rows, the mapped sums of the tree rows'.
  Aggregation(const Kind _kind, lossfunctions::LossFunction* _loss,
              const std::vector<learners::Match>& _matches, const size_t _nrows,
              const utils::Rescaled& _output, const utils::Rescaled& _input,
              const learners::RowMap* _map = nullptr);

  /// "AVG" or "SUM"; throws "Unknown aggregation: '<name>' !" otherwise.
  static Kind parse(const std::string& _name);

  static std::string type(const Kind _kind) {
    return _kind == Kind::avg ? "AVG" : "SUM";
  }

  /// The feature value of a row from its matches' predictions: the mean of
  /// those that are not NaN (0 without any) or the plain sum.
  static double transform(const Kind _kind, const std::vector<double>& _values);

  /// Places [_begin1, _end1) on the greater side and the rest of
  /// [_first, _last) on the smaller side; _single_side: one model only (the
  /// tree's initial model).
  void place(const learners::Match* _first, const learners::Match* _begin1,
             const learners::Match* _end1, const learners::Match* _last,
             const std::vector<double>& _weights_old, const bool _single_side);

  /// The matches of a node, [_first, _last): their sums per row, from
  /// which place_node() starts every search over the node.
  void set_node(const learners::Match* _first, const learners::Match* _last);

  /// set_node() over the _count matches whose contributions() are
  /// _records (only when streams()).
  void set_node_records(const double* _records, const size_t _count);

  /// place() with the matches whose contributions() are _greater (_count1
  /// of them, on the greater side) and then _smaller (_count2), in this
  /// order (only when streams()).
  void place_records(const double* _greater, const size_t _count1,
                     const double* _smaller, const size_t _count2,
                     const std::vector<double>& _weights_old);

  /// The node's sums as set_node() left them.
  NodeSums node_sums() const;

  /// Makes _sums the node's sums, as set_node() over the matches they were
  /// taken from would.
  void set_node(const NodeSums& _sums);

  /// The sums of either side of the last place(), as set_node() over the
  /// matches of that side (in their order) would give them: *_greater of
  /// [_begin1, _end1), *_smaller of the rest.
  void side_sums(NodeSums* _greater, NodeSums* _smaller) const;

  /// As place() with every match of the node on the greater side, but
  /// from the node's sums (_single_side: the tree's initial model).
  void place_node_greater(const std::vector<double>& _weights_old,
                          const bool _single_side);

  /// As place_node() with nothing on the greater side.
  void place_node(const std::vector<double>& _weights_old);

  /// As place() over the node's matches with [_begin1, _end1) (matches of
  /// the node) on the greater side, but from the node's sums: every match
  /// on the smaller side, then [_begin1, _end1) moved over. Costs the
  /// node's rows and [_begin1, _end1), not all of its matches.
  void place_node(const learners::Match* _begin1, const learners::Match* _end1,
                  const std::vector<double>& _weights_old);

  /// Moves the matches to the greater side (or back to the smaller one).
  void move(const learners::Match* _begin, const learners::Match* _end,
            const bool _to_greater);

  /// Whether contributions() can list the matches' numbers ahead of the
  /// moves (their rows fit the records).
  bool streams() const { return streams_; }

  /// What move() adds to one side of each match of [_first, _last) and
  /// takes from the other, one record of record_size() numbers per match
  /// into _records (only when streams()): the match's row, then the n - 1
  /// numbers that follow the constant. The constant's own number (1 /
  /// divisor of the row, or 1 through a map) is the row's, and the moves
  /// take it from there: a record of a leaf model of eight inputs fills a
  /// cache line. Through a row map the numbers are the match's inputs
  /// (population inputs, peripheral inputs), which every loss row that the
  /// match's row reaches scales by its own factor, as move() does.
  void contributions(const learners::Match* _first,
                     const learners::Match* _last, double* _records) const;

  size_t record_size() const { return n_; }

  /// As move() of the _count matches whose contributions() are _records:
  /// the same numbers in the same order, read from contiguous memory
  /// instead of from the rows of the rescaled tables.
  void move_contributions(const double* _records, const size_t _count,
                          const bool _to_greater);

  /// As move_contributions() of the records _order[0] .. _order[_count -
  /// 1] of the list _records, in this order (the same numbers, read where
  /// they lie).
  void move_listed(const double* _records, const std::uint32_t* _order,
                   const size_t _count, const bool _to_greater);

  /// Scores the present partition over all workers (collective). Empty
  /// when _check is set and a side holds no more than _min matches.
  std::optional<Pair> pair(const bool _check, const double _min);

  /// This worker's statistics of the present partition, the matches on
  /// either side last: what pair() sums over the workers. Many snapshots
  /// can be summed at once and solved with solve().
  std::vector<double> snapshot();

  /// Scores summed snapshots, reg_lambda_ added once to the diagonal of
  /// the leaf weights; empty when _check is set and a side holds no more
  /// than _min matches.
  std::optional<Pair> solve(const double* _totals, const bool _check,
                            const double _min) const;

  /// snapshot() appended to *_out (no copy of its own).
  void snapshot_to(std::vector<double>* _out);

  /// snapshot() written to _out[0 .. snapshot_size()).
  void snapshot_into(double* _out);

  /// The length of a snapshot.
  size_t snapshot_size() const { return stats_.size() + 2; }

  /// The tried predictions of the node's rows under the candidate weights.
  void calc_yhat(const std::vector<double>& _weights_old,
                 const Weights& _weights);

  /// The loss reduction of the tried predictions (collective).
  double evaluate_split(const double _intercept) const;

  /// Accepts the tried predictions (collective).
  void commit(const double _intercept);

  /// Drops every change since the last commit.
  void revert_to_commit();

  /// The committed loss of the empty tree (collective).
  void commit_empty();

  /// The number of inputs of a leaf model, the constant included.
  size_t n() const { return n_; }

  lossfunctions::LossFunction* loss() const { return loss_; }

  const utils::Rescaled& output() const { return output_; }
  const utils::Rescaled& input() const { return input_; }

 private:
  /// Adds (or takes away) one match to the eta row _row.
  void add_match(const learners::Match& _m, double* _row, const double _sign);

  /// Adds (or takes away) one match to the etas of the loss rows its tree
  /// row reaches, and marks them changed.
  void add_to(const learners::Match& _m, std::vector<double>* _eta,
              const double _sign);

  /// Calls _f(loss row, factor) for each entry of the map of a record's
  /// row, in the map's order; the factor is coefficient / divisor.
  template <class F>
  void for_entries(const double* _record, const F& _f) const {
    const auto p = static_cast<size_t>(_record[0]);
    const auto* first = map_->begin(0);
    for (auto e = map_->begin(p); e != map_->end(p); ++e) {
      _f(size_t{e->target}, entry_f_[static_cast<size_t>(e - first)]);
    }
  }

  /// The moves of move_contributions() from the records _record(0) ..
  /// _record(_count - 1).
  template <class R>
  void move_records(const R& _record, const size_t _count,
                    const bool _to_greater);

  /// Moves the contribution of one match, scaled by _f, from the smaller
  /// side's eta row _p to the greater side's (a negative _f: back).
  void move_row(const learners::Match& _m, const size_t _p, const double _f);

  /// The statistics of a fresh partition of the touched rows.
  void start_stats();

  /// The input rows are read in the order of a column's values, all over
  /// the table: the places of the rows 16 matches ahead of _it are fetched,
  /// and the rows 8 ahead.
  void fetch_ahead(const learners::Match* _it,
                   const learners::Match* _end) const;

  /// Empties the node's row sums and its list of rows.
  void clear_node();

  /// Every row of the node on one side (_eta, _count), the other empty.
  void place_node_on(std::vector<double>* _eta, size_t* _count,
                     const std::vector<double>& _weights_old,
                     const bool _single_side);

  /// Brings the statistics up to date for the changed rows.
  void update_stats();

  /// Marks row _p touched and changed (once per move of a match: inline).
  void touch(const size_t _p) {
    if (!touched_flag_[_p]) {
      touched_flag_[_p] = 1;
      touched_.push_back(_p);
    }
    if (!changed_flag_[_p]) {
      changed_flag_[_p] = 1;
      changed_.push_back(_p);
    }
  }

  /// Forgets the rows of either side of the last place().
  void clear_sides();

  /// Marks row _p as one of side _side (0: greater) of place().
  void mark_side(const size_t _p, const int _side) {
    const char bit = static_cast<char>(1 << _side);
    if (!(side_flag_[_p] & bit)) {
      side_flag_[_p] = static_cast<char>(side_flag_[_p] | bit);
      side_rows_[_side].push_back(_p);
    }
  }

  void clear_etas();

 private:
  /// The start of every placing: no sums yet, the rows' old weights (zero
  /// beyond _weights_old) and whether only one side is kept.
  void start_placing(const std::vector<double>& _weights_old,
                     const bool _single_side);

  /// What the tree's rows scale their matches by, fixed once the tree
  /// starts: shared by the copies of an aggregation (a walk that another
  /// worker runs on a copy of this worker's, say).
  struct Factors {
    /// Per tree row: its number of matches (AVG) or 1, and 1 / that.
    std::vector<double> divisor;
    std::vector<double> inv_divisor;
    /// Per entry of the map (in its order): coefficient / divisor of its row.
    std::vector<double> entry_f;
  };

  size_t count1_ = 0;
  size_t count2_ = 0;
  std::vector<char> changed_flag_;
  std::vector<size_t> changed_;
  std::shared_ptr<const Factors> factors_;
  /// The numbers of factors_.
  const double* divisor_ = nullptr;
  const double* entry_f_ = nullptr;
  const double* inv_divisor_ = nullptr;
  const double* in_data_ = nullptr;
  const size_t* in_map_ = nullptr;
  const double* out_data_ = nullptr;
  const size_t* out_map_ = nullptr;
  std::vector<double> hm_;
  size_t node_count_ = 0;
  std::vector<char> node_flag_;
  std::vector<size_t> node_rows_;
  /// The rows of either side of the last place(), in the order of their
  /// first match there.
  std::vector<char> side_flag_;
  std::vector<size_t> side_rows_[2];
  std::vector<double> total_;
  size_t hm_stride_ = 0;
  /// update_stats()'s chunk of changed rows: their new and old inputs and
  /// their weights (omega, gamma, rho), and the right-hand sides in padded
  /// copies.
  std::vector<double> x_;
  std::vector<double> omega_;
  std::vector<double> rhs_;
  size_t e_ = 0;
  std::vector<double> eta1_;
  std::vector<double> eta1_old_;
  std::vector<double> eta2_;
  std::vector<double> eta2_old_;
  std::vector<double> f_old_;
  utils::Rescaled input_;
  Kind kind_;
  size_t k_in_ = 0;
  size_t k_out_ = 0;
  lossfunctions::LossFunction* loss_;
  double loss_committed_ = 0.0;
  const learners::RowMap* map_;
  size_t n_ = 1;
  utils::Rescaled output_;
  bool single_side_ = false;
  bool streams_ = false;
  std::vector<double> stats_;
  double sum_h_yhat_committed_ = 0.0;
  std::vector<char> touched_flag_;
  std::vector<size_t> touched_;
  std::vector<double> weights_old_;
  std::vector<double> yhat_;
  std::vector<double> yhat_committed_;
};

}  // namespace aggregations
}  // namespace vesko

#endif  // VESKO_AGGREGATIONS_AGGREGATION_HPP_
