#ifndef HELPERS_DATAFRAME_HPP_
#define HELPERS_DATAFRAME_HPP_

// The learners' read-only view of a data frame (not containers::DataFrame).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fct/Range.hpp"
#include "helpers/CreateSubviewParams.hpp"
#include "helpers/DataFrameParams.hpp"
#include "schema/Schema.hpp"

namespace helpers {

/// The table as the feature learners see it: read-only, columns grouped by
/// role, sharing their storage with the engine's data frame.
class DataFrame {
 public:
  using ColnameModifier = std::function<std::string(const std::string&)>;

  explicit DataFrame(const DataFrameParams& _params);

  DataFrame(const DataFrame&) = default;

  /// Moving copies: the fields are constant.
  DataFrame(DataFrame&& _other) noexcept(false)
      : DataFrame(static_cast<const DataFrame&>(_other)) {}

  ~DataFrame() = default;

  /// The row count of the first column of the first non-empty group
  /// (categoricals, discretes, join keys, numericals, targets, text, time
  /// stamps); 0 without columns.
  size_t nrows() const;

  /// The rows whose join key number _ix holds the value, in index order.
  fct::Range<const size_t*> find(const std::int32_t _key,
                                 const size_t _ix) const;

  size_t find_ix_join_key(const std::string& _colname,
                          const ColnameModifier& _modifier = {}) const;

  size_t find_ix_time_stamp(const std::string& _colname,
                            const ColnameModifier& _modifier = {}) const;

  /// The numericals of a subview: the numericals, the additional columns,
  /// the targets (when lagged targets are allowed) and the time stamps but
  /// the upper one. A time stamp is a number of seconds since 1970: as a
  /// value of its own it would place a row in its period (a split on a date,
  /// a regressor on it), which no later period repeats. So it is marked
  /// "comparison only" (time_stamp_unit): the learners use it in
  /// differences with the other table's time stamps (of the same unit) and
  /// in time windows only.
  std::vector<Column<double>> make_numericals_and_time_stamps(
      const std::vector<Column<double>>& _additional_columns,
      const bool _allow_lagged_targets,
      const std::string& _upper_time_stamp) const;

  /// The unit of a time stamp among the numericals: its own unit (or
  /// "time stamp" when it has none), marked "comparison only".
  static std::string time_stamp_unit(const std::string& _unit);

  std::shared_ptr<const tsindex::Index> make_ts_index(
      const CreateSubviewParams& _params, const size_t _ix_join_key,
      const size_t _ix_time_stamp) const;

  DataFrame create_subview(const CreateSubviewParams& _params) const;

  schema::Schema to_schema() const;

  /// The record this data frame was made from (storage shared).
  DataFrameParams to_params() const;

 private:
  template <class ColumnType>
  size_t find_ix(const std::vector<ColumnType>& _columns,
                 const std::string& _colname, const ColnameModifier& _modifier,
                 const std::string& _kind, const std::string& _kinds) const;

 public:
  const std::vector<Column<std::int32_t>> categoricals;
  const std::vector<Column<double>> discretes;
  const std::vector<JoinKeyIndexPtr> indices;
  const std::vector<Column<std::int32_t>> join_keys;
  const std::string name;
  const std::vector<Column<double>> numericals;
  const std::vector<std::shared_ptr<const textmining::RowIndex>> row_indices;
  const std::vector<Column<double>> targets;
  const std::vector<Column<strings::String>> text;
  const std::vector<Column<double>> time_stamps;
  const std::shared_ptr<const tsindex::Index> ts_index;
  const std::vector<std::shared_ptr<const textmining::WordIndex>> word_indices;
};

/// A data frame together with a row selection: row i of the view is the
/// data-frame row rows[i].
class DataFrameView : public DataFrame {
 public:
  DataFrameView(const DataFrame& _df,
                const std::shared_ptr<const std::vector<size_t>>& _rows)
      : DataFrame(_df), rows(_rows) {}

  DataFrameView(const DataFrameView&) = default;

  DataFrameView(DataFrameView&& _other) noexcept(false)
      : DataFrameView(static_cast<const DataFrameView&>(_other)) {}

  ~DataFrameView() = default;

  /// The data frame without the row selection.
  const DataFrame& df() const { return *this; }

  /// The number of rows of the view.
  size_t nrows() const { return rows ? rows->size() : 0; }

  /// The data-frame row of view row _i.
  size_t row(const size_t _i) const { return (*rows)[_i]; }

  const std::shared_ptr<const std::vector<size_t>> rows;
};

}  // namespace helpers

#endif  // HELPERS_DATAFRAME_HPP_
