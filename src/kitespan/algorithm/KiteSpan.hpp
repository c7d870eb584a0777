#ifndef KITESPAN_ALGORITHM_KITESPAN_HPP_
#define KITESPAN_ALGORITHM_KITESPAN_HPP_

// The KiteSpan learner: it enumerates candidate aggregations over the rows of
// the peripheral tables that match each population row, scores them on a sample
// by their R-squared against the targets and keeps the best.

#include <Poco/JSON/Object.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fct/Ref.hpp"
#include "schema/ColumnDescription.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/ConditionParser.hpp"
#include "kitespan/algorithm/Memoization.hpp"
#include "kitespan/containers/AbstractFeature.hpp"
#include "learners/SharedStatements.hpp"
#include "logging/AbstractLogger.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace kitespan::subfeatures {
class KiteSpanContainer;
}  // namespace kitespan::subfeatures

namespace kitespan {
namespace algorithm {

/// The KiteSpan learner: it enumerates candidate aggregations over the rows
/// of the peripheral tables that match each population row, scores them on
/// a sample by their R-squared against the targets and keeps the best. Every
/// member points to an immutable record that fit and the JSON constructor
/// replace whole, so copies are cheap and share them.
class KiteSpan {
 public:
  using Features = std::vector<containers::AbstractFeature>;
  using Rows = std::shared_ptr<const std::vector<size_t>>;
  using Schemas = std::vector<schema::Schema>;
  using Subfeatures = std::vector<std::optional<KiteSpan>>;
  using ConditionSets = std::vector<std::vector<containers::Condition>>;

  KiteSpan(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
           const std::shared_ptr<const std::vector<std::string>>& _peripheral,
           const std::shared_ptr<const helpers::Placeholder>& _placeholder);

  /// A stored model. A fitted one ("features_" present) is checked against
  /// its stored schemas and subfeature models before it is used.
  explicit KiteSpan(const Poco::JSON::Object& _obj);

  KiteSpan(const KiteSpan&) = default;
  KiteSpan(KiteSpan&&) noexcept = default;
  KiteSpan& operator=(const KiteSpan&) = default;
  KiteSpan& operator=(KiteSpan&&) noexcept = default;
  ~KiteSpan() = default;

  // ---- fitting (selection by R-squared unless _as_subfeatures) ----

  /// With _kept, the fit also hands back the values of the features it
  /// keeps on every population row, as transform gives them, when it
  /// computed them anyway to score the candidates (every row in the sample);
  /// otherwise *_kept is left empty.
  void fit(const helpers::FitParams& _params, const bool _as_subfeatures,
           helpers::Features* _kept = nullptr);

  /// A fit of the features themselves (not as subfeatures): the call every
  /// feature learner offers.
  void fit(const helpers::FitParams& _params,
           helpers::Features* _kept = nullptr) {
    fit(_params, false, _kept);
  }

  Rows sample_from_population(const size_t _nrows) const;

  /// Sees each batch of candidate values: the position of its first
  /// candidate, the values and their scores.
  using BatchSink = std::function<void(const size_t, const helpers::Features&,
                                       const std::vector<double>&)>;

  /// The scores of all candidates, in batches; _holder, when given, holds
  /// the sample's tables (so that their indexes are not built again).
  std::vector<double> calc_r_squared(
      const helpers::FitParams& _params, const Rows& _sample,
      const helpers::TableHolder* _holder = nullptr,
      const BatchSink& _sink = {}) const;

  std::shared_ptr<const Features> select_features(
      const helpers::FitParams& _params, const Rows& _sample,
      const helpers::TableHolder* _holder = nullptr,
      helpers::Features* _kept = nullptr) const;

  /// Whether _a ranks before _b among candidates with these scores:
  /// descending by score, NaN and infinite scores last, ties in listing
  /// order.
  static bool ranks_before(const std::vector<double>& _scores, const size_t _a,
                           const size_t _b);

  /// The positions of the best _n scores: descending by score, NaN and
  /// infinite scores last, ties in listing order; returned in ascending
  /// position order.
  static std::vector<size_t> best_positions(const std::vector<double>& _scores,
                                            const size_t _n);

  // ---- candidates ----

  ConditionSets make_conditions(const helpers::TableHolder& _holder) const;

  void fit_on_peripheral(const helpers::DataFrame& _population,
                         const helpers::DataFrame& _peripheral, const size_t _n,
                         const ConditionSets& _conditions,
                         Features* _candidates) const;

  std::vector<std::int32_t> find_most_frequent_categories(
      const helpers::Column<std::int32_t>& _col) const;

  // ---- building feature rows ----

  helpers::Features transform(const helpers::TransformParams& _params,
                              const Rows& _rows,
                              const bool _as_subfeatures) const;

  /// Every population row's features.
  helpers::Features transform(const helpers::TransformParams& _params) const {
    return transform(_params, nullptr, false);
  }

  /// The same over a holder made for the rows _ordered (by order_rows),
  /// which the calls of one fit share, as do the rows in each join's order
  /// (order_by_joins) when _by_join is given. _columns, when given, are the
  /// output columns made already (make_columns), taken over.
  helpers::Features transform(
      const helpers::TransformParams& _params,
      const helpers::TableHolder& _holder, const Rows& _ordered,
      const bool _as_subfeatures,
      const std::vector<std::vector<size_t>>* _by_join = nullptr,
      helpers::Features* _columns = nullptr) const;

  /// The rows _rows in the join key and time order of each main table of
  /// _holder (one list per join).
  std::vector<std::vector<size_t>> order_by_joins(
      const helpers::TableHolder& _holder,
      const std::vector<size_t>& _rows) const;

  /// How the rows and features of a transform are cut into units of work:
  /// num_blocks blocks of rows_per_block consecutive rows (the last one
  /// shorter) times num_groups groups of features.
  struct WorkUnits {
    size_t rows_per_block;
    size_t num_blocks;
    size_t num_groups;
  };

  static WorkUnits make_work_units(const size_t _nrows, const size_t _ncols,
                                   const size_t _workers);

  /// _ncols zero-filled columns of _nrows values, as helpers::Features makes
  /// them; in memory, each is made (and first written) on the engine's worker
  /// pool, so that their pages are not all faulted in on one thread.
  static helpers::Features make_columns(
      const size_t _nrows, const size_t _ncols,
      const std::optional<std::string>& _temp_dir, const size_t _threads);

  /// The work of one join: the rows in the join's key and time order, the
  /// positions in the requested index of the features that read the join,
  /// how they are cut into units, and the number of the first unit.
  struct JoinWork {
    size_t peripheral;
    std::vector<size_t> rows;
    std::vector<size_t> cols;
    WorkUnits units;
    size_t first_unit;
  };

  /// One entry per join that some requested feature reads, in join order;
  /// the rows in each join's order are _by_join's when given.
  std::vector<JoinWork> make_join_work(
      const helpers::TableHolder& _holder, const std::vector<size_t>& _index,
      const std::vector<size_t>& _rows, const size_t _workers,
      const std::vector<std::vector<size_t>>* _by_join = nullptr) const;

  /// The most rows in one unit of work.
  static constexpr size_t max_rows_per_unit_ = 256;

  /// The slice of worker _k among _d workers.
  static Rows make_rownums(const size_t _k, const size_t _d,
                           const size_t _nrows, const Rows& _rows);

  // ---- subfeatures ----

  std::shared_ptr<const Subfeatures> fit_subfeatures(
      const helpers::FitParams& _params,
      const helpers::TableHolder& _holder) const;

  std::vector<helpers::Features> build_subfeatures(
      const helpers::TransformParams& _params, const Rows& _rows) const;

  std::vector<size_t> make_subfeature_index(
      const size_t _n, const std::vector<size_t>& _index) const;

  Rows make_subfeature_rownums(const Rows& _rows,
                               const helpers::DataFrame& _population,
                               const helpers::DataFrame& _table,
                               const size_t _n) const;

  static helpers::Features expand_subfeatures(
      const helpers::Features& _features, const std::vector<size_t>& _index,
      const size_t _count);

  // ---- importances ----

  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importances,
      const bool _as_subfeatures) const;

  /// The importances of the features themselves; KiteSpan has no container
  /// of subfeatures but its own.
  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importances,
      const std::shared_ptr<const subfeatures::KiteSpanContainer>&) const {
    return column_importances(_importances, false);
  }

  // ---- SQL ----

  /// The subfeatures' statements (when asked for), the statements that
  /// several features share (unless _sharing is alone) and then one
  /// statement per feature.
  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const size_t _offset, const bool _subfeatures,
      const learners::Sharing _sharing = learners::Sharing::shared) const;

  /// The statements numbered from 1.
  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures,
      const learners::Sharing _sharing = learners::Sharing::shared) const {
    return to_sql(_categories, _vocabulary, _dialect, _prefix, 0, _subfeatures,
                  _sharing);
  }

  void subfeatures_to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const size_t _offset,
      std::vector<std::string>* _sql) const;

  // ---- JSON ----

  Poco::JSON::Object::Ptr to_json_obj(const bool _schema_only) const;

  // ---- accessors and shared helpers ----

  const Hyperparameters& hyperparameters() const;
  const std::vector<std::string>& peripheral() const;
  const helpers::Placeholder& placeholder() const;
  const Features& abstract_features() const;

  const std::shared_ptr<const Hyperparameters>& hyperparameters_ptr() const {
    return hyperparameters_;
  }
  const std::shared_ptr<const std::vector<std::string>>& peripheral_ptr()
      const {
    return peripheral_;
  }
  const std::shared_ptr<const helpers::Placeholder>& placeholder_ptr() const {
    return placeholder_;
  }
  const std::shared_ptr<const Features>& abstract_features_ptr() const {
    return abstract_features_;
  }
  const std::shared_ptr<const schema::Schema>& population_schema() const {
    return population_schema_;
  }
  const std::shared_ptr<const Schemas>& peripheral_schema() const {
    return peripheral_schema_;
  }
  const std::shared_ptr<const Subfeatures>& subfeatures() const {
    return subfeatures_;
  }

  /// The number of fitted features; 0 when unfitted.
  size_t num_features() const {
    return abstract_features_ ? abstract_features_->size() : 0;
  }

  bool has_count() const;
  size_t get_num_threads() const;
  static bool is_categorical(const std::string& _aggregation);
  static bool is_numerical(const std::string& _aggregation);
  static bool skip_first_last(const std::string& _aggregation,
                              const helpers::DataFrame& _population,
                              const helpers::DataFrame& _peripheral);
  size_t find_peripheral_ix(const std::string& _name) const;
  helpers::DataFrame find_peripheral(
      const std::vector<helpers::DataFrame>& _peripheral,
      const std::string& _name) const;

  /// The column-name function of the learner's table holders: the name a
  /// column carries in messages and staging tables.
  static std::string staging_colname(const std::string& _colname);

  void extract_schemas(const helpers::DataFrame& _population,
                       const std::vector<helpers::DataFrame>& _peripheral);
  void extract_schemas(const helpers::TableHolder& _holder);

  /// Checks that every fitted feature and condition names columns, joins and
  /// subfeatures that the stored schemas hold; throws otherwise.
  void validate() const;

 private:
  void fit_on_categoricals(const helpers::DataFrame& _peripheral,
                           const size_t _n,
                           const std::vector<containers::Condition>& _cond,
                           Features* _candidates) const;

  void fit_on_categoricals_by_categories(
      const helpers::DataFrame& _population,
      const helpers::DataFrame& _peripheral, const size_t _n,
      const std::vector<containers::Condition>& _cond,
      Features* _candidates) const;

  void fit_on_columns(const helpers::DataFrame& _population,
                      const helpers::DataFrame& _peripheral, const size_t _n,
                      const std::vector<containers::Condition>& _cond,
                      Features* _candidates) const;

  void fit_on_same_units(const helpers::DataFrame& _population,
                         const helpers::DataFrame& _peripheral, const size_t _n,
                         const std::vector<containers::Condition>& _cond,
                         Features* _candidates) const;

  void fit_on_subfeatures(const helpers::DataFrame& _population,
                          const helpers::DataFrame& _peripheral,
                          const size_t _n,
                          const std::vector<containers::Condition>& _cond,
                          Features* _candidates) const;

  /// Appends one candidate per column aggregation that the tables allow.
  void add_column_aggregations(const helpers::DataFrame& _population,
                               const helpers::DataFrame& _peripheral,
                               const containers::AbstractFeature& _template,
                               Features* _candidates) const;

  /// The rows to build (all when _rows is null), ordered by the first
  /// join's key and time stamp; never null.
  Rows order_rows(const helpers::DataFrame& _population,
                  const Rows& _rows) const;

  void spawn_threads(const helpers::TransformParams& _params,
                     const helpers::TableHolder& _holder,
                     const std::vector<helpers::Features>& _subfeatures,
                     const Rows& _ordered,
                     const std::vector<std::vector<size_t>>* _by_join,
                     helpers::Features* _result) const;

  /// Worker _k: takes units of work from *_next until none is left.
  void build_rows(const helpers::TransformParams& _params,
                  const helpers::TableHolder& _holder,
                  const std::vector<helpers::Features>& _subfeatures,
                  const std::vector<JoinWork>& _work, const size_t _num_units,
                  const size_t _k, std::atomic<size_t>* _next,
                  std::atomic<size_t>* _done, const std::atomic<bool>& _failed,
                  helpers::Features* _result) const;

  /// Unit _u (numbered across _work) into *_result, through *_buffer; the
  /// number of values written.
  size_t build_unit(
      const helpers::TableHolder& _holder,
      const std::vector<std::optional<helpers::Features>>& _subfeatures,
      const std::vector<size_t>& _index,
      const std::vector<ConditionParser::Predicate>& _conditions,
      const std::vector<JoinWork>& _work, const size_t _u,
      const fct::Ref<Memoization>& _cache, std::vector<double>* _buffer,
      helpers::Features* _result) const;

  /// The features [_col_begin, _col_end) of _work.cols for the rows
  /// [_begin, _end) of _work.rows into _out, row after row.
  void build_block(
      const helpers::TableHolder& _holder,
      const std::vector<std::optional<helpers::Features>>& _subfeatures,
      const std::vector<size_t>& _index,
      const std::vector<ConditionParser::Predicate>& _conditions,
      const JoinWork& _work, const size_t _begin, const size_t _end,
      const size_t _col_begin, const size_t _col_end,
      const fct::Ref<Memoization>& _cache, double* _out) const;

  /// Checks the requested features against the tables of a worker's holder
  /// before any value is read.
  void check_features(const helpers::TableHolder& _holder,
                      const std::vector<helpers::Features>& _subfeatures,
                      const std::vector<size_t>& _index) const;

  helpers::TableHolder make_table_holder(
      const std::vector<helpers::DataFrame>& _peripheral,
      const helpers::DataFrameView& _population,
      const std::optional<helpers::WordIndexContainer>& _word_indices) const;

  static void log_progress(
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _total, const size_t _done);

  void infer_importance(
      const size_t _n, const double _x,
      std::vector<std::vector<double>>* _factors,
      std::vector<std::pair<schema::ColumnDescription, double>>* _out) const;

  std::vector<std::vector<double>> init_subimportance_factors() const;

 private:
  std::shared_ptr<const Features> abstract_features_;
  bool allow_http_ = false;
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  std::shared_ptr<const Schemas> main_table_schemas_;
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const Schemas> peripheral_schema_;
  std::shared_ptr<const Schemas> peripheral_table_schemas_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const schema::Schema> population_schema_;
  std::shared_ptr<const Subfeatures> subfeatures_;
};

}  // namespace algorithm
}  // namespace kitespan

#endif  // KITESPAN_ALGORITHM_KITESPAN_HPP_
