#ifndef LEARNERS_SUBENSEMBLES_HPP_
#define LEARNERS_SUBENSEMBLES_HPP_

// What the boosted tree learners share for snowflake data models.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace learners {

/// What the boosted tree learners share for snowflake data models. A joined
/// table that has joins of its own (a subtable) gets two sub-ensembles, an
/// AVG and a SUM one, fitted before the learner's own trees: their
/// population is the joined table's rows, their target the learner's. The
/// predictions of their trees become subfeature columns of the joined
/// table, on which the learner's trees split.

/// Whether the joined table gets sub-ensembles: it has joins of its own and
/// at least one of them is left to the learner (a flag missing from the
/// placeholder's list counts as false, in fitting and prediction alike).
bool has_subensembles(const helpers::Placeholder& _joined);

/// How predictions for the rows of a sub-ensemble's population reach the
/// rows of the loss it is fitted against: every loss row receives the
/// average (or the sum) of the predictions of the rows matched to it. A
/// linear map, stored per source row; maps of nested levels are composed.
class RowMap {
 public:
  struct Entry {
    /// The loss row.
    std::uint32_t target;
    /// The factor of the source row's prediction in it.
    double coefficient;
  };

  /// The map of one join: the source rows are the positions of
  /// _sub_population (rows of the joined table), the loss rows the
  /// positions of _population (the parent's rows as the join sees them);
  /// their matches are those the parent's trees see. _avg divides by the
  /// number of matches of each loss row.
  static RowMap make(const helpers::DataFrameView& _population,
                     const helpers::DataFrame& _peripheral,
                     const helpers::DataFrameView& _sub_population,
                     const bool _avg);

  /// This map followed by _outer (whose source rows are this map's loss
  /// rows).
  RowMap then(const RowMap& _outer) const;

  /// The loss rows' values of per-source-row values.
  std::vector<double> apply(const std::vector<double>& _values) const;

  /// The sample weights of the source rows: 1 where at least one loss row
  /// of positive (or NaN) weight is reached, 0 elsewhere.
  std::vector<double> sample_weights(const std::vector<double>& _weights) const;

  const Entry* begin(const size_t _source) const {
    return entries_.data() + offsets_[_source];
  }
  const Entry* end(const size_t _source) const {
    return entries_.data() + offsets_[_source + 1];
  }

  size_t num_sources() const { return offsets_.size() - 1; }
  size_t num_targets() const { return num_targets_; }

 private:
  std::vector<Entry> entries_;
  size_t num_targets_ = 0;
  std::vector<size_t> offsets_ = {0};
};

/// The subfeature columns of one joined table: the values of its
/// sub-ensembles' features (AVG ones first) for the rows of the table,
/// looked up by row number.
class SubfeatureColumns {
 public:
  SubfeatureColumns() = default;

  /// The positions of the rows of _rows (rows of a table of _nrows rows)
  /// and one column of values per feature, indexed by those positions.
  SubfeatureColumns(
      const helpers::DataFrameView& _rows,
      std::vector<std::shared_ptr<const std::vector<double>>> _columns);

  /// The value of column _j for table row _row; NaN for a row that the
  /// columns do not hold.
  double value(const size_t _j, const size_t _row) const {
    if (_row >= positions_->size() || (*positions_)[_row] < 0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return (*columns_[_j])[static_cast<size_t>((*positions_)[_row])];
  }

  size_t size() const { return columns_.size(); }

 private:
  std::vector<std::shared_ptr<const std::vector<double>>> columns_;
  std::shared_ptr<const std::vector<std::int64_t>> positions_ =
      std::make_shared<const std::vector<std::int64_t>>();
};

/// The subfeature columns of every joined table of a level (empty where a
/// table has none).
using Subfeatures = std::vector<SubfeatureColumns>;

/// The names and the SQL of the subfeature tables. The sub-ensembles of
/// joined table i below a level with prefix "1_" write their features as
/// "FEATURE_1_<i+1>_<j>" (AVG ones first); "FEATURES_1_<i+1>" holds them
/// all by the row number of the joined table's staging table and is joined
/// to it as "f_1_<i+1>".
struct SubfeatureSQL {
  /// "1_" and 0 give "1_1".
  static std::string identifier(const std::string& _prefix,
                                const size_t _table);

  /// The prefix of the sub-ensembles' features: "1_1_".
  static std::string sub_prefix(const std::string& _prefix,
                                const size_t _table) {
    return identifier(_prefix, _table) + "_";
  }

  /// Column _j (from 0) as the parent's conditions read it.
  static std::string column(const transpilation::SQLDialectGenerator& _dialect,
                            const std::string& _prefix, const size_t _table,
                            const size_t _j);

  /// The statement that creates the table of _num columns over the staging
  /// table _staging_table.
  static std::string table(const transpilation::SQLDialectGenerator& _dialect,
                           const std::string& _staging_table,
                           const std::string& _prefix, const size_t _table,
                           const size_t _num);

  /// The join of the table to the parent's peripheral table (t2).
  static std::string join(const transpilation::SQLDialectGenerator& _dialect,
                          const std::string& _prefix, const size_t _table);

  /// The name of subfeature column _j (from 0) of joined table _table (from
  /// 0) where a learner keeps subfeatures among the joined table's own
  /// numerical columns; the SQL reads it from the subfeature table.
  static std::string colname(const size_t _table, const size_t _j);

  /// The joined table and the subfeature of such a column; nothing for any
  /// other column.
  static std::optional<std::pair<size_t, size_t>> parse_colname(
      const std::string& _name);

  /// The staging table of the joined table _name among the learner's
  /// peripheral schemas (the last one of that name, its staging number
  /// aside); an error naming _learner when there is none.
  static std::string staging_table(const std::vector<schema::Schema>& _schemas,
                                   const std::string& _name,
                                   const std::string& _learner);
};

/// The stored sub-ensembles of a learner: "subfeatures1_" (AVG) and
/// "subfeatures2_" (SUM), one entry per joined table of its placeholder, an
/// object or null.
struct SubensembleJSON {
  using Pair = std::pair<Poco::JSON::Object::Ptr, Poco::JSON::Object::Ptr>;

  /// Writes both lists.
  static void write(const helpers::Placeholder* _placeholder,
                    const std::vector<Pair>& _subensembles,
                    Poco::JSON::Object* _obj);

  /// Reads and checks both lists: one entry per joined table, AVG and SUM
  /// present together and only where the joined table gets sub-ensembles.
  static std::vector<Pair> read(const Poco::JSON::Object& _obj,
                                const helpers::Placeholder* _placeholder,
                                const std::string& _learner);
};

}  // namespace learners

#endif  // LEARNERS_SUBENSEMBLES_HPP_
