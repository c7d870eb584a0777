// Adds to the staging copies of the data frames the columns that the data model
// names but the data lacks: row-number time stamps ("rowid"), time stamps
// shifted by horizons and memories, the constant join key of joins without one
// and the composite keys of joins over several keys.

#include "engine/pipelines/DataFrameModifier.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/pipelines/PlaceholderMaker.hpp"
#include "schema/Macros.hpp"

namespace engine {
namespace pipelines {

namespace {

// Gives the frames the columns that the joins of a data model refer to. add_time_stamps and
// add_join_keys each walk the tree of joined tables: find_data_frame looks up the frame of a
// joined table, the missing columns are added in place, and the walk goes on with that frame as
// the new left side. One frame can be reached through several joins, so add_rowid, add_jk and
// concat_join_keys return early when their column exists.
constexpr const char* kNoJoinKey = "$KELTO_NO_JOIN_KEY";
// A join key name that contains this text stands for several columns, whose names
// schema::Macros::parse_join_key_name returns.
constexpr const char* kJoinKeySep = "$KELTO_JOIN_KEY_SEP";

template <class Column>
bool has_column(const std::vector<Column>& _columns, const std::string& _name) {
  return std::any_of(_columns.begin(), _columns.end(),
                     [&_name](const auto& _c) { return _c.name() == _name; });
}

}  // namespace

// Names and frames are matched by position: _names[i] belongs to (*_peripheral)[i]. The pointer
// leads into the vector, so the vector must not grow or shrink while the walk uses it. Joins that
// name the same table get the same frame.
containers::DataFrame* DataFrameModifier::find_data_frame(
    const DataModel& _joined, const std::vector<std::string>& _names,
    std::vector<containers::DataFrame>* _peripheral) {
  const auto& name = _joined.name_.get();
  const auto it = std::find(_names.begin(), _names.end(), name);
  if (it == _names.end()) {
    throw std::runtime_error("Placeholder named '" + name +
                             "' not among the peripheral tables.");
  }
  // at() throws if there are fewer frames than names, which add_join_keys does not check
  // beforehand.
  return &_peripheral->at(static_cast<std::size_t>(it - _names.begin()));
}

void DataFrameModifier::add_time_stamps(
    const Poco::JSON::Object& _obj, const std::vector<std::string>& _names,
    containers::DataFrame* _df,
    std::vector<containers::DataFrame>* _peripheral) {
  add_time_stamps(*DataModel::parse(_obj), _names, _df, _peripheral);
}

void DataFrameModifier::add_time_stamps(
    const DataModel& _model, const std::vector<std::string>& _names,
    containers::DataFrame* _df,
    std::vector<containers::DataFrame>* _peripheral) {
  if (_peripheral->size() != _names.size()) {
    throw std::runtime_error(
        "There must be one peripheral table for every peripheral placeholder "
        "(" +
        std::to_string(_peripheral->size()) + " vs. " +
        std::to_string(_names.size()) + ").");
  }
  // Entry i of each of these lists describes join i.
  const auto n = _model.num_joined_.get();
  const auto& ts = _model.time_stamps_used_.get();
  const auto& other_ts = _model.other_time_stamps_used_.get();
  const auto& upper_ts = _model.upper_time_stamps_used_.get();
  const auto& horizon = _model.horizon_.get();
  const auto& memory = _model.memory_.get();

  for (std::size_t i = 0; i < n; ++i) {
    const auto& obj = _model.joined_tables_[i];
    if (!obj) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " in 'joined_tables_' is not a proper JSON "
                               "object!");
    }
    auto* joined_df = find_data_frame(*obj, _names, _peripheral);
    if (ts[i] == "rowid") {
      add_rowid(_df);
    }
    // Has to come before add_ts, which reads the column named by other_ts[i] as its source and may
    // be asked to shift "rowid" itself.
    if (other_ts[i] == "rowid") {
      add_rowid(joined_df);
    }
    // Only the joined side is shifted; the time stamp of _df stays as it is.
    add_ts(other_ts[i], upper_ts[i], horizon[i], memory[i], joined_df);
    add_time_stamps(*obj, _names, joined_df, _peripheral);
  }
}

void DataFrameModifier::add_rowid(containers::DataFrame* _df) {
  if (has_column(_df->time_stamps(), "rowid")) {
    return;
  }
  containers::DataFrame::FloatColumn col(_df->pool(), _df->nrows());
  for (std::size_t i = 0; i < col.nrows(); ++i) {
    col[i] = static_cast<double>(i);
  }
  col.set_name("rowid");
  col.set_unit("rowid, comparison only");
  _df->add_float_column(col, "time_stamp");
}

// Adds up to two shifted copies of a time stamp, one for the horizon and one for the memory. A
// horizon may be negative, since it is compared with zero, whereas a memory counts only when it is
// above zero.
void DataFrameModifier::add_ts(const std::string& _ts_name,
                               const std::string& _upper_ts_name,
                               const double _horizon, const double _memory,
                               containers::DataFrame* _df) {
  if (_memory > 0.0 && !_upper_ts_name.empty()) {
    throw std::runtime_error(
        "You can either set an upper time stamp or memory, but not both!");
  }
  // A join without a time stamp is fine as long as there is nothing to shift.
  if (_ts_name.empty()) {
    if (_horizon != 0.0) {
      throw std::runtime_error(
          "If the horizon is non-zero, you must pass a time stamp to the "
          ".join(...) method in the placeholder!");
    }
    if (_memory > 0.0) {
      throw std::runtime_error(
          "If the memory is non-zero, you must pass a time stamp to the "
          ".join(...) method in the placeholder!");
    }
    return;
  }
  if (_horizon == 0.0 && !(_memory > 0.0)) {
    return;
  }
  if (_df->time_stamps().empty()) {
    throw std::runtime_error("DataFrame '" + _df->name() +
                             "' has no time stamps!");
  }
  const auto& source = _df->float_column(_ts_name, "time_stamp");
  // With a horizon of 1 and a memory of 7, a time stamp of 10 becomes 11 in the first column and
  // 18 in the second. The names are made from the total differences, 1 and 8.
  const auto make = [&](const double _shift, const double _diff) {
    containers::DataFrame::FloatColumn col(_df->pool(), source.nrows());
    for (std::size_t i = 0; i < col.nrows(); ++i) {
      col[i] = (_horizon + source[i]) + _shift;
    }
    col.set_name(PlaceholderMaker::make_ts_name(_ts_name, _diff));
    col.set_unit(source.unit());
    return col;
  };
  // Both columns are finished before either is added, because source may refer to storage inside
  // _df that adding a column could move.
  std::vector<containers::DataFrame::FloatColumn> cols;
  if (_horizon != 0.0) {
    cols.push_back(make(0.0, _horizon));
  }
  if (_memory > 0.0) {
    cols.push_back(make(_memory, _memory + _horizon));
  }
  for (const auto& col : cols) {
    _df->add_float_column(col, "time_stamp");
  }
}

void DataFrameModifier::add_join_keys(
    const Poco::JSON::Object& _obj, const std::vector<std::string>& _names,
    containers::DataFrame* _df, std::vector<containers::DataFrame>* _peripheral,
    std::shared_ptr<containers::Encoding> _encoding) {
  add_join_keys(*DataModel::parse(_obj), _names, _df, _peripheral, _encoding);
}

void DataFrameModifier::add_join_keys(
    const DataModel& _model, const std::vector<std::string>& _names,
    containers::DataFrame* _df, std::vector<containers::DataFrame>* _peripheral,
    std::shared_ptr<containers::Encoding> _encoding) {
  if (!_encoding) {
    _encoding = std::make_shared<containers::Encoding>();
  }
  const auto n = _model.num_joined_.get();
  const auto& jk = _model.join_keys_used_.get();
  const auto& other_jk = _model.other_join_keys_used_.get();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& obj = _model.joined_tables_[i];
    if (!obj) {
      throw std::runtime_error("Element " + std::to_string(i) +
                               " of 'joined_tables_' is not a proper JSON "
                               "object!");
    }
    auto* joined_df = find_data_frame(*obj, _names, _peripheral);
    // The left side's key name alone decides which case applies, and both frames then get their
    // column.
    if (jk[i] == kNoJoinKey) {
      add_jk(joined_df);
      add_jk(_df);
    } else if (jk[i].find(kJoinKeySep) != std::string::npos) {
      // Both sides use the same encoding, so that equal combinations get equal codes; with
      // separate ones the rows would not match.
      concat_join_keys(other_jk[i], _encoding.get(), joined_df);
      concat_join_keys(jk[i], _encoding.get(), _df);
    }
    add_join_keys(*obj, _names, joined_df, _peripheral, _encoding);
  }
}

void DataFrameModifier::add_jk(containers::DataFrame* _df) {
  if (has_column(_df->join_keys(), kNoJoinKey)) {
    return;
  }
  containers::DataFrame::IntColumn col(_df->pool(), _df->nrows());
  col.set_name(kNoJoinKey);
  _df->add_int_column(col, "join_key");
}

// Builds one key column out of several: the codes of a row are joined into a text, and the code of
// that text becomes the row's key. The column carries the full composite name, by which the early
// return recognises it.
void DataFrameModifier::concat_join_keys(const std::string& _name,
                                         containers::Encoding* _encoding,
                                         containers::DataFrame* _df) {
  if (has_column(_df->join_keys(), _name)) {
    return;
  }
  std::vector<containers::DataFrame::IntColumn> components;
  for (const auto& name : schema::Macros::parse_join_key_name(_name)) {
    components.push_back(_df->int_column(name, "join_key"));
  }
  containers::DataFrame::IntColumn col(_df->pool(), _df->nrows());
  for (std::size_t r = 0; r < col.nrows(); ++r) {
    std::string text;
    bool null = false;
    for (const auto& c : components) {
      // A negative code is a null, and one null component makes the whole key null: codes 3 and -1
      // give -1, and no text is encoded for the row.
      if (c[r] < 0) {
        null = true;
        break;
      }
      // The dash keeps different combinations apart: 1 and 23 give "1-23-", 12 and 3 give "12-3-",
      // where bare digits would give "123" for both.
      text += std::to_string(c[r]) + "-";
    }
    col[r] = null ? -1 : (*_encoding)[text];
  }
  col.set_name(_name);
  _df->add_int_column(col, "join_key");
}

}  // namespace pipelines
}  // namespace engine
