// Builds data frames from views (a stored data frame with added and dropped
// columns and selected rows, level by level) and pages of column expressions.

#include "engine/commands/ViewParser.hpp"

#include <Poco/Exception.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/FrameLookup.hpp"
#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Getter.hpp"
#include "schema/SubroleParser.hpp"
#include "util/Parser.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace roles = util::roles;

using containers::ColumnView;

namespace {

// Formats a row count for the length error in make_nrows. "%f" prints six decimals, so 10 becomes
// "10.000000"; the largest 64-bit count needs 20 digits plus 7 characters, well within the buffer.
std::string format_count(const double _x) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", _x);
  return buf;
}

}  // namespace

// ----------------------------------------------------------------------------

containers::DataFrame ViewParser::parse(const Poco::JSON::Object& _obj) {
  const auto type = jsonutils::JSON::get_value<std::string>(_obj, "type_");

  // The recursion ends at a stored frame. It is returned by value, so the levels above edit a
  // DataFrame object of their own, and it skips the build history set below.
  if (type == "DataFrame") {
    const auto name = jsonutils::JSON::get_value<std::string>(_obj, "name_");
    return find_frame(data_frames_.get(), name, options_);
  }

  // The innermost level is built first. Each level then adds, drops and selects in this order: an
  // added column must match the row count before this level's selection, and a column added here
  // can be dropped here by name.
  auto df = parse(*jsonutils::JSON::get_object(_obj, "base_"));

  add_column(_obj, &df);

  drop_columns(_obj, &df);

  subselection(_obj, &df);

  // Each level overwrites the history set by its base. The outermost description wins, and it
  // contains the inner ones through its nested "base_".
  df.set_build_history(Poco::JSON::Object::Ptr(new Poco::JSON::Object(_obj)));

  return df;
}

// ----------------------------------------------------------------------------

void ViewParser::add_column(const Poco::JSON::Object& _obj,
                            containers::DataFrame* _df) {
  // A level may add no column; at most one is added per level, so several added columns mean
  // several nested levels.
  if (!_obj.has("added_")) {
    return;
  }

  const auto added = jsonutils::JSON::get_object(_obj, "added_");

  const auto col = jsonutils::JSON::get_object(*added, "col_");

  const auto name = jsonutils::JSON::get_value<std::string>(*added, "name_");

  const auto role = jsonutils::JSON::get_value<std::string>(*added, "role_");

  const auto subroles = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(*added, "subroles_"));

  const auto unit = jsonutils::JSON::get_value<std::string>(*added, "unit_");

  const auto type = jsonutils::JSON::get_value<std::string>(*col, "type_");

  // The row count after all inner levels have been applied: a base of 100 rows cut to 40 by its
  // own subselection asks for 40 values here.
  const auto nrows = static_cast<std::uint64_t>(_df->nrows());

  // The expression parsers receive the stored frames and the encodings, not _df; the frame under
  // construction contributes only its row count.
  if (type == "FloatColumn" || type == "FloatColumnView") {
    const auto view =
        NumOpParser(categories_, join_keys_encoding_, data_frames_).parse(*col);
    auto column = view.to_column(0, nrows, true);
    column.set_name(name);
    schema::SubroleParser::parse(subroles);
    column.set_subroles(subroles);
    column.set_unit(unit);
    _df->add_float_column(column, role);
    return;
  }

  if (type == "StringColumn" || type == "StringColumnView") {
    // The role decides how the strings are stored: categorical and join_key as integer codes, the
    // other three as text. It is tested before the expression is parsed, so a wrong role fails
    // without evaluating the column.
    const bool is_int = role == roles::categorical || role == roles::join_key;
    const bool is_string = role == roles::unused || role == roles::text ||
                           role == roles::unused_string;

    // A column that could not be filed would vanish without a trace.
    if (!is_int && !is_string) {
      throw std::runtime_error(
          "The column '" + name +
          "' of the view cannot be added under the role '" + role +
          "': a string column takes the roles "
          "categorical, join_key, text, unused and "
          "unused_string.");
    }

    const auto view =
        CatOpParser(categories_, join_keys_encoding_, data_frames_).parse(*col);

    const auto vec = view.to_vector(0, nrows, true);

    if (is_int) {
      add_int_column_to_df(name, role, subroles, unit, *vec, _df);
    } else {
      add_string_column_to_df(name, role, subroles, unit, *vec, _df);
    }
    return;
  }

  // Reached by types outside the two groups above. A "BooleanColumnView", for example, can select
  // rows in subselection but cannot be added as a column.
  throw std::runtime_error("The column '" + name +
                           "' of the view has the type '" + type +
                           "', which a view cannot add to a data frame.");
}

// ----------------------------------------------------------------------------

void ViewParser::add_int_column_to_df(const std::string& _name,
                                      const std::string& _role,
                                      const std::vector<std::string>& _subroles,
                                      const std::string& _unit,
                                      const std::vector<strings::String>& _vec,
                                      containers::DataFrame* _df) {
  // add_column calls this only for categorical and join_key, so whatever is not categorical is a
  // join key. The encodings are separate, so a code from one means nothing in the other.
  auto& encoding =
      _role == roles::categorical ? *categories_ : *join_keys_encoding_;

  containers::Column<std::int32_t> col(_df->pool(), _vec.size());

  for (std::size_t i = 0; i < _vec.size(); ++i) {
    // Looks up the string's code, and a string new to the encoding gets one. This changes an
    // encoding shared through a Ref, which is why parse is not const. For "a", "b", "a" the first
    // and third rows get the same code.
    col[i] = encoding[_vec[i]];
  }

  col.set_name(_name);
  schema::SubroleParser::parse(_subroles);
  col.set_subroles(_subroles);
  col.set_unit(_unit);

  _df->add_int_column(col, _role);
}

// ----------------------------------------------------------------------------

void ViewParser::add_string_column_to_df(
    const std::string& _name, const std::string& _role,
    const std::vector<std::string>& _subroles, const std::string& _unit,
    const std::vector<strings::String>& _vec, containers::DataFrame* _df) {
  containers::Column<strings::String> col(_df->pool());

  for (const auto& s : _vec) {
    col.push_back(s);
  }

  col.set_name(_name);
  schema::SubroleParser::parse(_subroles);
  col.set_subroles(_subroles);
  col.set_unit(_unit);

  // The general role unused is narrowed to unused_string, because the column holds text; text and
  // unused_string pass through unchanged.
  _df->add_string_column(col,
                         _role == roles::unused ? roles::unused_string : _role);
}

// ----------------------------------------------------------------------------

void ViewParser::drop_columns(const Poco::JSON::Object& _obj,
                              containers::DataFrame* _df) const {
  // Read without first asking whether the key is there, unlike "added_" and "subselection_", so a
  // level that drops nothing is expected to carry an empty array.
  const auto names = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_obj, "dropped_"));

  for (const auto& name : names) {
    _df->remove_column(name);
  }
}

// ----------------------------------------------------------------------------

void ViewParser::subselection(const Poco::JSON::Object& _obj,
                              containers::DataFrame* _df) const {
  // Without this key, the level keeps all rows in their present order.
  if (!_obj.has("subselection_")) {
    return;
  }

  const auto sub = jsonutils::JSON::get_object(_obj, "subselection_");

  const auto type = jsonutils::JSON::get_value<std::string>(*sub, "type_");

  // Taken after this level's added and dropped columns; it is the length for a boolean mask and
  // the upper bound for row numbers.
  const auto nrows = static_cast<std::uint64_t>(_df->nrows());

  if (type == "BooleanColumnView") {
    const auto view =
        BoolOpParser(categories_, join_keys_encoding_, data_frames_)
            .parse(*sub);

    // One length check comes before the flags are computed and one after, but both before where(),
    // so a failure in either leaves the rows of _df unselected.
    view.check_expected_length(nrows, true, false);

    const auto flags = view.make_parallel(0, nrows);

    view.check_exceeds_expected(0, true, nrows);

    _df->where(*flags);

    return;
  }

  // Any other type is read as a numerical expression whose values are row numbers. Its length is
  // left open, since it may pick fewer rows than the frame has.
  const auto view =
      NumOpParser(categories_, join_keys_encoding_, data_frames_).parse(*sub);

  const auto values = view.to_vector(0, std::nullopt, false);

  std::vector<std::size_t> keys;
  keys.reserve(values->size());

  for (const auto x : *values) {
    // Tested before truncation, so -0.5 is rejected although it would truncate to row 0. NaN
    // compares false here and is caught by the next test.
    if (x < 0.0) {
      throw std::runtime_error(
          "Index on a numerical subselection cannot be smaller than zero!");
    }
    // Fractions are cut off: with 5 rows, 4.9 means row 4, while 5.0 is out of bounds. Both tests
    // must precede the cast below, because converting NaN or an out-of-range double to an integer
    // is undefined behaviour.
    if (std::isnan(x) || std::trunc(x) >= static_cast<double>(nrows)) {
      throw std::runtime_error(
          "Index on a numerical subselection out of bounds!");
    }
    keys.push_back(static_cast<std::size_t>(x));
  }

  // The keys keep the order in which the expression gave them, and repeated row numbers are not
  // filtered out before this call.
  _df->sort_by_key(keys);
}

// ----------------------------------------------------------------------------

Poco::JSON::Object ViewParser::get_content(
    const std::uint64_t _draw, const std::uint64_t _start,
    const std::uint64_t _length, const bool _force,
    const Poco::JSON::Array::Ptr& _cols) const {
  if (!_cols) {
    throw Poco::NullPointerException();
  }

  std::vector<ColumnViewVariant> views;
  // All expressions are parsed before the first page is evaluated, so a malformed column fails
  // early. getObject gives a null pointer for an element that is not an object, which
  // make_column_view rejects.
  for (std::size_t i = 0; i < _cols->size(); ++i) {
    views.push_back(
        make_column_view(_cols->getObject(static_cast<unsigned int>(i))));
  }

  std::vector<std::vector<std::string>> string_vectors;
  for (const auto& view : views) {
    string_vectors.push_back(make_string_vector(_start, _length, view));
  }

  // Only the page is compared for equal lengths here: columns of 100 and 80 rows agree on a page
  // of rows 0 to 9.
  const auto data = make_data(string_vectors);

  const auto nrows = make_nrows(views, _force ? 1 : 0);

  Poco::JSON::Object obj;

  obj.set("draw", _draw);

  obj.set("data", data);

  // When no column knows its length and _force is false, both totals are left out of the answer
  // instead of being set to a made-up number.
  if (nrows) {
    obj.set("recordsTotal", *nrows);
    obj.set("recordsFiltered", *nrows);
  }

  return obj;
}

// ----------------------------------------------------------------------------

ViewParser::ColumnViewVariant ViewParser::make_column_view(
    const Poco::JSON::Object::Ptr& _obj) const {
  if (!_obj) {
    throw Poco::NullPointerException();
  }

  const auto type = jsonutils::JSON::get_value<std::string>(*_obj, "type_");

  if (type == "StringColumn" || type == "StringColumnView") {
    return CatOpParser(categories_, join_keys_encoding_, data_frames_)
        .parse(*_obj);
  }

  // Every type that is not a string column goes to the numerical parser, so an unknown type is
  // left for that parser to deal with.
  return NumOpParser(categories_, join_keys_encoding_, data_frames_)
      .parse(*_obj);
}

// ----------------------------------------------------------------------------

std::vector<std::string> ViewParser::make_string_vector(
    const std::uint64_t _start, const std::uint64_t _length,
    const ColumnViewVariant& _view) const {
  std::vector<std::string> result;

  if (std::holds_alternative<ColumnView<strings::String>>(_view)) {
    const auto vec = std::get<ColumnView<strings::String>>(_view).to_vector(
        _start, _length, false);
    for (const auto& s : *vec) {
      // A null becomes the text "NULL", which in the page looks the same as a string with that
      // content.
      result.push_back(s.is_null() ? std::string("NULL") : s.str());
    }
    return result;
  }

  const auto& view = std::get<ColumnView<double>>(_view);

  const auto vec = view.to_vector(_start, _length, false);

  // Matches a part of the unit, so "time stamp, comparison only" also shows its values as dates
  // rather than plain numbers.
  const bool is_ts = view.unit().find("time stamp") != std::string::npos;

  for (const auto x : *vec) {
    result.push_back(is_ts ? util::Parser::ts_to_string(x)
                           : util::Parser::to_string(x));
  }

  return result;
}

// ----------------------------------------------------------------------------

Poco::JSON::Array::Ptr ViewParser::make_data(
    const std::vector<std::vector<std::string>>& _string_vectors) const {
  Poco::JSON::Array::Ptr data(new Poco::JSON::Array());

  // Without columns there is no first vector to take the row count from, so the page is an empty
  // array.
  if (_string_vectors.empty()) {
    return data;
  }

  const auto n = _string_vectors.at(0).size();

  for (const auto& vec : _string_vectors) {
    if (vec.size() != n) {
      throw std::runtime_error(
          "ViewParser: Resulting columns do not all have the same length!");
    }
  }

  // Turns columns into rows: {"a", "b"} and {"1", "2"} become ["a", "1"] and ["b", "2"]. The check
  // above makes vec[i] valid in each column.
  for (std::size_t i = 0; i < n; ++i) {
    Poco::JSON::Array row;
    for (const auto& vec : _string_vectors) {
      row.add(vec[i]);
    }
    data->add(row);
  }

  return data;
}

// ----------------------------------------------------------------------------

std::optional<std::uint64_t> ViewParser::make_nrows(
    const std::vector<ColumnViewVariant>& _views,
    const std::uint64_t _force) const {
  const auto count_of = [](const ColumnViewVariant& _v) {
    return std::visit([](const auto& _view) { return _view.count(); }, _v);
  };

  // The first column that knows its length settles the total without evaluating anything, and it
  // is not compared with the other columns.
  for (const auto& v : _views) {
    if (const auto c = count_of(v)) {
      return c;
    }
  }

  if (_force == 0) {
    return std::nullopt;
  }

  if (_views.empty()) {
    return 0;
  }

  // Evaluates the whole column just to count its rows. This is the costly path, taken only when
  // the caller forces a total and no view knows its length.
  const auto length_of = [](const ColumnViewVariant& _v) -> std::uint64_t {
    return std::visit(
        [](const auto& _view) -> std::uint64_t {
          return _view.to_column(0, std::nullopt, false).nrows();
        },
        _v);
  };

  const auto first = length_of(_views.at(0));

  for (const auto& v : _views) {
    const auto n = length_of(v);
    if (static_cast<double>(n) != static_cast<double>(first)) {
      throw std::runtime_error(
          "Values not equal: " + format_count(static_cast<double>(first)) +
          " vs. " + format_count(static_cast<double>(n)) + ".");
    }
  }

  return first;
}

// ----------------------------------------------------------------------------

}  // namespace commands
}  // namespace engine
