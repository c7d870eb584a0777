#ifndef QUILLAN_DECISIONTREES_DECISIONTREE_HPP_
#define QUILLAN_DECISIONTREES_DECISIONTREE_HPP_

// A Quillan tree: its conditions and the aggregation it reads.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "schema/Schema.hpp"
#include "fibers/Communicator.hpp"
#include "quillan/aggregations/Aggregation.hpp"
#include "quillan/Hyperparameters.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace quillan {
namespace aggregations {
class MatchOrders;
}  // namespace aggregations
}  // namespace quillan

namespace quillan {
namespace decisiontrees {
namespace enums {

/// What a condition tests or an aggregation reads.
enum class DataUsed : int {
  not_applicable = 0,
  same_units_categorical = 1,
  same_units_discrete = 2,
  same_units_discrete_ts = 3,
  same_units_numerical = 4,
  same_units_numerical_ts = 5,
  categorical_input = 6,
  numerical_input = 7,
  discrete_input = 8,
  text_input = 9,
  categorical_output = 10,
  numerical_output = 11,
  discrete_output = 12,
  text_output = 13,
  time_stamps_diff = 15,
  time_stamps_window = 16
};

/// The stable codes of the JSON form.
int data_used_to_int(const DataUsed _d);
DataUsed int_to_data_used(const int _code);

}  // namespace enums

/// One column of a same-unit pair: its number within its kind, its kind
/// and its table (-1 for the population).
struct ColumnOfPair {
  size_t ix_column_used = 0;
  enums::DataUsed data_used = enums::DataUsed::not_applicable;
  int ix_perip_used = -1;
};

struct SameUnitPair {
  ColumnOfPair first;
  ColumnOfPair second;
};

/// The pairs of columns of one peripheral table that share a unit with a
/// population column or with another column of that table.
struct SameUnits {
  std::vector<SameUnitPair> categorical_;
  std::vector<SameUnitPair> discrete_;
  std::vector<SameUnitPair> numerical_;

  /// The pairs of every peripheral table.
  static std::vector<SameUnits> identify(
      const std::vector<helpers::DataFrame>& _peripheral,
      const helpers::DataFrame& _population);

  /// Whether pair _i of _pairs compares time stamps.
  static bool is_ts(const helpers::DataFrame& _population,
                    const helpers::DataFrame& _peripheral,
                    const std::vector<SameUnitPair>& _pairs, const size_t _i);

  Poco::JSON::Object::Ptr to_json_obj() const;
  static SameUnits from_json_obj(const Poco::JSON::Object& _obj);
};

using aggregations::Iter;
using aggregations::Match;

/// The condition of a node.
struct Split {
  bool apply_from_above_ = false;
  size_t column_used_ = 0;
  double critical_value_ = 0.0;
  enums::DataUsed data_used_ = enums::DataUsed::not_applicable;
  /// Categories or word numbers: the range begin .. end of a shared list.
  std::shared_ptr<const std::vector<std::int32_t>> categories_used_;
  size_t categories_used_begin_ = 0;
  size_t categories_used_end_ = 0;

  /// The used categories, ascending, as a list of their own.
  Split deep_copy() const;

  std::vector<std::int32_t> categories() const;
};

/// The candidate conditions of a node's search, one per stage and in the
/// order of the stages. A threshold walk's candidates are kept as the
/// walk's column, range and bins until one of them is taken: a node has as
/// many stages on every worker, however few of its matches a worker holds.
class Candidates {
 public:
  void push_back(Split _split);

  /// The candidates of a threshold walk over _bins offsets (bins of width
  /// _step counted down from _max), in the order the walks stage them:
  /// from above over the thresholds downwards, then from below upwards.
  void push_thresholds(const size_t _column, const enums::DataUsed _kind,
                       const double _max, const double _step,
                       const size_t _bins);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// The candidate of stage _ix.
  Split at(const size_t _ix) const;

 private:
  /// A single condition (num 1, the split itself) or a threshold walk's
  /// 2 * (bins - 1) candidates (the split's column and kind), from stage
  /// begin on.
  struct Entry {
    size_t begin = 0;
    size_t num = 0;
    Split split;
    double max = 0.0;
    double step = 0.0;
  };
  std::vector<Entry> entries_;
  size_t size_ = 0;
};

/// What all nodes of one tree share while it is fitted.
/// A numerical or discrete column that a condition tests, read by the
/// peripheral row or (by_population) the population row of a match.
struct ColumnRead {
  const helpers::Column<double>* column = nullptr;
  bool by_population = false;
};

struct TreeContext {
  aggregations::AbstractFitAggregation* aggregation = nullptr;
  fibers::Communicator* comm = nullptr;
  const descriptors::TreeHyperparameters* hp = nullptr;
  std::mt19937* rng = nullptr;
  size_t worker = 0;
  const SameUnits* same_units = nullptr;
  /// Whether a node's search walks the bins of a column read into the
  /// copies while the workers meet over the range of the next such column
  /// (DecisionTreeNode::walk_thresholds); without, each walk waits for its
  /// own column's meeting. The trees are the same either way.
  bool walks_meet_ahead = true;
};

/// One node: at most one condition and, with it, two children.
class DecisionTreeNode {
 public:
  DecisionTreeNode(const bool _is_activated, const size_t _depth)
      : depth_(_depth), is_activated_(_is_activated) {}

  explicit DecisionTreeNode(const Poco::JSON::Object& _obj,
                            const bool _is_activated, const size_t _depth);

  DecisionTreeNode(const DecisionTreeNode& _other);
  DecisionTreeNode& operator=(const DecisionTreeNode&) = delete;

  void fit_as_root(const TreeContext& _ctx,
                   const helpers::DataFrameView& _population,
                   const helpers::DataFrame& _peripheral, Iter _first,
                   Iter _last);

  /// Whether a match ends up activated.
  bool transform(const helpers::DataFrameView& _population,
                 const helpers::DataFrame& _peripheral,
                 const SameUnits& _same_units, const double _delta_t,
                 Match* _m) const;

  void check(const schema::Schema& _input, const schema::Schema& _output,
             const SameUnits& _same_units) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The conjunctions of conditions of every activated leaf.
  void to_sql(
      const std::string& _path,
      const std::function<std::string(const Split&, bool, bool)>& _condition,
      std::vector<std::string>* _paths) const;

  void add_importances(
      const std::function<void(const Split&, double)>& _add) const;

  double initial_value() const { return initial_value_; }

 private:
  void fit(const TreeContext& _ctx, const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral, Iter _first, Iter _last);

  bool skip_condition(const TreeContext& _ctx) const;

  void try_conditions(const TreeContext& _ctx,
                      const helpers::DataFrameView& _population,
                      const helpers::DataFrame& _peripheral, Iter _first,
                      Iter _last, Candidates* _candidates);

  void try_values(const TreeContext& _ctx, const size_t _column,
                  const enums::DataUsed _kind, const bool _discrete,
                  Iter _first, Iter _last, Candidates* _candidates);

  /// try_values for the kinds whose steps read only a match's row and
  /// aggregated value (AbstractFitAggregation::walks_values).
  void try_values_compact(const TreeContext& _ctx, const size_t _column,
                          const enums::DataUsed _kind, const bool _discrete,
                          Iter _first, Iter _last, Candidates* _candidates);

  /// A column's threshold walks once its bins are made (in the workspace's
  /// binned, the _k with a value to test first, then the other of the _n
  /// matches), the candidates pushed and nothing staged yet.
  struct BinsToWalk {
    std::vector<size_t> offsets;
    size_t k = 0;
    size_t n = 0;
  };

  /// try_values_compact for a numerical or discrete column of either table
  /// (or a pair of them), read from the columns instead of the matches:
  /// the tested value is that of _second_column, less that of
  /// _first_column where it names a column (a pair's difference).
  /// With _pending as in walk_thresholds.
  void try_column_values(const TreeContext& _ctx, const size_t _column,
                         const enums::DataUsed _kind, const bool _discrete,
                         const ColumnRead& _first_column,
                         const ColumnRead& _second_column,
                         const helpers::DataFrameView& _population, Iter _first,
                         Iter _last, Candidates* _candidates,
                         std::optional<BinsToWalk>* _pending);

  /// The walks of *_pending, if any, staged; *_pending is then empty.
  void walk_bins(const TreeContext& _ctx, std::optional<BinsToWalk>* _pending);

  /// The meeting over a column's range (*_range: the minima over all
  /// workers of its first two entries, the sums of the others). With
  /// _pending, the bins of the column before are walked while the other
  /// workers hand in theirs (the bins are in binned, which this column's
  /// take only after the meeting).
  void meet_over_range(const TreeContext& _ctx, std::vector<double>* _range,
                       std::optional<BinsToWalk>* _pending);

  /// The threshold walks over the copies that the two above made: _n
  /// matches' rows and values, the _k with a value to test first (their
  /// values in the workspace's node_tested), the others after them.
  /// With _kept, the range and the bins are kept there for later trees; with
  /// _hit they are taken from there (node_tested is then filled by
  /// _fill_tested only if the workers' range differs from the kept one).
  /// Without _hit, _range is this worker's smallest value to test and its
  /// negated largest one where the caller took them while it wrote them
  /// (one read of node_tested less); else they are found here.
  /// With _pending, the walks of the column before (left there) are staged
  /// while the workers meet over this column's range, and this column's
  /// bins are left there in their place: the meeting is passed without
  /// waiting where every worker has come to it by the end of those walks.
  /// The caller stages them (walk_bins) before it stages anything else.
  /// Without _pending, the walks are staged at once.
  void walk_thresholds(const TreeContext& _ctx, const size_t _column,
                       const enums::DataUsed _kind, const bool _discrete,
                       const size_t _k, const size_t _n,
                       const std::uint32_t* _rows, const double* _values,
                       Candidates* _candidates,
                       aggregations::Workspace::RootBins::Entry* _kept,
                       const bool _hit,
                       const std::function<void()>& _fill_tested,
                       const std::optional<std::pair<double, double>>& _range,
                       std::optional<BinsToWalk>* _pending);

  void try_window(const TreeContext& _ctx, Iter _first, Iter _last,
                  Candidates* _candidates);

  /// The walks read each match's code as its rank in _order (null: the
  /// code itself), so that they and their ties follow the column's order,
  /// not the order in which the project met the texts; the splits list
  /// codes.
  void try_categorical_values(const TreeContext& _ctx, const size_t _column,
                              const enums::DataUsed _kind, Iter _first,
                              Iter _last, Candidates* _candidates,
                              const helpers::CategoryOrder* _order = nullptr);

  /// try_categorical_values for a categorical column of either table (by
  /// the peripheral or the population row), read from the column into the
  /// copies of the node's matches instead of written into the matches and
  /// read back; the walks step over the copies. A root keeps its index for
  /// the later candidate trees, as walk_thresholds keeps its bins. With
  /// _pending, the bins of the column before are walked while the workers
  /// hand in their ranges of the codes (as in walk_thresholds).
  void try_categorical_column(const TreeContext& _ctx, const size_t _column,
                              const enums::DataUsed _kind,
                              const helpers::Column<std::int32_t>& _codes,
                              const bool _by_population,
                              const helpers::DataFrameView& _population,
                              Iter _first, Iter _last, Candidates* _candidates,
                              std::optional<BinsToWalk>* _pending);

  void try_text_values(const TreeContext& _ctx, const helpers::DataFrame& _df,
                       const size_t _column, const enums::DataUsed _kind,
                       Iter _first, Iter _last, Candidates* _candidates);

  /// Individual candidates (one per item, containing and not containing)
  /// and, with sets allowed, combined ones over the items ranked by their
  /// individual stages. With _view the walks step over that copy of the
  /// index's matches, and _index is not read. With _order the items are
  /// ranks in it (the walks and the index go by rank), and the candidates
  /// list their codes.
  template <class Index>
  void try_items(const TreeContext& _ctx, const size_t _column,
                 const enums::DataUsed _kind, const bool _has_matches,
                 const std::shared_ptr<const std::vector<std::int32_t>>& _items,
                 const Index& _index, Candidates* _candidates,
                 const aggregations::GroupView* _view = nullptr,
                 const helpers::CategoryOrder* _order = nullptr);

  static void set_value(const Split& _split,
                        const helpers::DataFrameView& _population,
                        const helpers::DataFrame& _peripheral,
                        const SameUnits& _same_units, Match* _m);

  /// set_value for every match of a range, with the column looked up once.
  static void set_values(const Split& _split,
                         const helpers::DataFrameView& _population,
                         const helpers::DataFrame& _peripheral,
                         const SameUnits& _same_units, Iter _first, Iter _last);

  /// Whether the match lies on the side of the split that contains its
  /// categories or words.
  static bool contains(const Split& _split,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral, const Match& _m);

  Iter partition(const helpers::DataFrameView& _population,
                 const helpers::DataFrame& _peripheral, Iter _first, Iter _last,
                 const double _delta_t) const;

  bool is_greater(const helpers::DataFrameView& _population,
                  const helpers::DataFrame& _peripheral, const Match& _m,
                  const double _delta_t) const;

 private:
  std::unique_ptr<DecisionTreeNode> sub1_;
  std::unique_ptr<DecisionTreeNode> sub2_;
  size_t depth_;
  double improvement_ = std::numeric_limits<double>::quiet_NaN();
  double initial_value_ = std::numeric_limits<double>::quiet_NaN();
  bool is_activated_;
  std::unique_ptr<Split> split_;
};

/// One feature: an aggregation of one peripheral column over the matches
/// that pass the tree of conditions.
class DecisionTree {
 public:
  DecisionTree(
      const aggregations::Kind _aggregation, const enums::DataUsed _kind,
      const size_t _column, const size_t _peripheral,
      const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp);

  /// The aggregation by its name; a name the learner does not fit is an
  /// error.
  DecisionTree(
      const std::string& _aggregation, const enums::DataUsed _kind,
      const size_t _column, const size_t _peripheral,
      const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp)
      : DecisionTree(aggregations::parse_kind(_aggregation), _kind, _column,
                     _peripheral, _hp) {}

  DecisionTree(
      const Poco::JSON::Object& _obj,
      const std::shared_ptr<const descriptors::TreeHyperparameters>& _hp);

  DecisionTree(const DecisionTree& _other);
  DecisionTree(DecisionTree&&) noexcept = default;
  DecisionTree& operator=(DecisionTree&&) noexcept = default;
  DecisionTree& operator=(const DecisionTree& _other) {
    return *this = DecisionTree(_other);
  }

  /// Reads the aggregated value of every match; the kinds that walk an
  /// ordered list of matches also put the records in their order, which
  /// they take from _orders (and keep there) when it is given.
  void set_values(const helpers::DataFrameView& _population,
                  const helpers::DataFrame& _peripheral,
                  std::vector<Match>* _matches,
                  aggregations::MatchOrders* _orders = nullptr) const;

  /// Puts the matches in the order that set_values leaves them in where it
  /// follows from the kept order of this tree's kind alone (the kept order
  /// holds every match), with no values: the next set_values writes them.
  /// False, leaving the matches as they are, otherwise.
  bool order_as_kept(std::vector<Match>* _matches,
                     const aggregations::MatchOrders& _orders) const;

  /// The value that the tree aggregates from a match: a peripheral column,
  /// the second minus the first column of a same-unit pair, or the
  /// population's minus the peripheral row's time stamp; null (NaN) for a
  /// null category.
  double value(const helpers::DataFrameView& _population,
               const helpers::DataFrame& _peripheral, const Match& _m) const;

  std::unique_ptr<aggregations::AbstractFitAggregation> make_aggregation(
      const std::shared_ptr<aggregations::Workspace>& _ws,
      criteria::RSquaredCriterion* _criterion) const;

  void fit(const TreeContext& _ctx, const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral, Iter _first, Iter _last);

  std::vector<double> transform(const helpers::DataFrameView& _population,
                                const helpers::DataFrame& _peripheral) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// _categories gives the text of a category code; the vocabularies give
  /// the words of the text columns of the population and the peripheral
  /// table.
  std::string to_sql(
      const transpilation::SQLDialectGenerator& _dialect,
      const std::function<std::string(std::int32_t)>& _categories,
      const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
          _population_words,
      const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
          _peripheral_words,
      const std::string& _prefix, const std::string& _num,
      const bool _population_propositionalized = false,
      const bool _peripheral_propositionalized = false) const;

  /// The pieces of the feature statement that to_sql writes: the value
  /// aggregated (and the time stamp the order-dependent kinds order by),
  /// the joins, the time condition ("WHERE ( ... ) " or empty) and the
  /// conditions of the activated leaves, any of which takes a row in.
  struct SQLParts {
    std::string value_;
    std::optional<std::string> order_;
    std::string from_;
    std::string time_;
    std::vector<std::string> paths_;
  };

  SQLParts sql_parts(
      const transpilation::SQLDialectGenerator& _dialect,
      const std::function<std::string(std::int32_t)>& _categories,
      const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
          _population_words,
      const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
          _peripheral_words,
      const std::string& _prefix, const bool _population_propositionalized,
      const bool _peripheral_propositionalized) const;

  aggregations::Kind aggregation() const { return aggregation_; }
  /// The aggregation's name, as settings and saved trees carry it.
  std::string aggregation_name() const {
    return aggregations::name_of(aggregation_);
  }
  size_t column() const { return column_; }
  enums::DataUsed kind() const { return kind_; }
  size_t peripheral() const { return peripheral_; }
  const DecisionTreeNode& root() const { return *root_; }

  /// Checks the tree's columns against the schemas of its tables.
  void check(const schema::Schema& _input, const schema::Schema& _output) const;

  void set_same_units(const SameUnits& _same_units) {
    same_units_ = std::make_shared<const SameUnits>(_same_units);
  }

  const SameUnits& same_units() const { return *same_units_; }

  void set_schemas(const schema::Schema& _input,
                   const schema::Schema& _output) {
    input_ = std::make_shared<const schema::Schema>(_input);
    output_ = std::make_shared<const schema::Schema>(_output);
  }

  const schema::Schema& input() const { return *input_; }
  const schema::Schema& output() const { return *output_; }

 private:
  /// The kept order of this tree's kind where it holds all of _matches: a
  /// kind that orders by its values (not by time) keeps only the matches
  /// with a value. Otherwise nullptr.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>* full_order(
      const std::vector<Match>& _matches,
      const aggregations::MatchOrders* _orders) const;

  /// The key of this tree's kind's order (aggregations::MatchOrders::Key).
  std::tuple<size_t, int, size_t> order_key() const;

  aggregations::Kind aggregation_ = aggregations::Kind::avg;
  size_t column_;
  std::shared_ptr<const descriptors::TreeHyperparameters> hp_;
  std::shared_ptr<const schema::Schema> input_;
  enums::DataUsed kind_;
  std::shared_ptr<const schema::Schema> output_;
  size_t peripheral_;
  std::unique_ptr<DecisionTreeNode> root_;
  std::shared_ptr<const SameUnits> same_units_ =
      std::make_shared<const SameUnits>();
};

}  // namespace decisiontrees
}  // namespace quillan

#endif  // QUILLAN_DECISIONTREES_DECISIONTREE_HPP_
