// The codes of what conditions read and the same-unit pairs of columns.
#include "quillan/decisiontrees/DecisionTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "util/RandomDraws.hpp"
#include "util/Parser.hpp"
#include "schema/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/Subensembles.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace decisiontrees {
namespace enums {

namespace {

/// The stable codes of the JSON form, by kind.
constexpr std::pair<DataUsed, int> codes[] = {
    {DataUsed::same_units_categorical, 1},
    {DataUsed::same_units_discrete, 2},
    {DataUsed::same_units_discrete_ts, 13},
    {DataUsed::same_units_numerical, 3},
    {DataUsed::same_units_numerical_ts, 14},
    {DataUsed::categorical_input, 4},
    {DataUsed::numerical_input, 5},
    {DataUsed::discrete_input, 6},
    {DataUsed::text_input, 16},
    {DataUsed::categorical_output, 7},
    {DataUsed::numerical_output, 8},
    {DataUsed::discrete_output, 9},
    {DataUsed::text_output, 15},
    {DataUsed::time_stamps_diff, 11},
    {DataUsed::time_stamps_window, 12}};

}  // namespace

// Searches the table line by line. A kind that is not listed, not_applicable among them, gives 0,
// and int_to_data_used turns 0 back into not_applicable.
int data_used_to_int(const DataUsed _d) {
  for (const auto& [d, code] : codes) {
    if (d == _d) {
      return code;
    }
  }
  return 0;
}

// The way back from data_used_to_int. A number outside the table, such as 0 or 17, comes back as
// not_applicable without an error, so a caller that needs a real kind has to test for it.
DataUsed int_to_data_used(const int _code) {
  for (const auto& [d, code] : codes) {
    if (code == _code) {
      return d;
    }
  }
  // 10 is the one number between 1 and 16 that the table leaves out. It is refused with an error
  // of its own instead of passing as not_applicable.
  if (_code == 10) {
    throw std::runtime_error("Condition of kind " + std::to_string(_code) +
                             " is not available in this build.");
  }
  return DataUsed::not_applicable;
}

}  // namespace enums

namespace {

using enums::DataUsed;
using jsonutils::JSON;

using UnitMap = std::map<std::string, std::vector<ColumnOfPair>>;

// Appends in column order and passes over columns with an empty unit, which would otherwise all
// pair with each other. The order of the calls matters, since to_pairs relies on the order of
// entry; _table is -1 for the population.
template <class T>
void add_to_unit_map(const std::vector<helpers::Column<T>>& _cols,
                     const DataUsed _kind, const int _table, UnitMap* _map) {
  for (size_t i = 0; i < _cols.size(); ++i) {
    if (!_cols[i].unit.empty()) {
      (*_map)[_cols[i].unit].push_back(ColumnOfPair{i, _kind, _table});
    }
  }
}

/// Pairs a column with every column of its unit entered before it that lies
/// in the population or in the same peripheral table.
void to_pairs(const UnitMap& _map,
              std::vector<std::vector<SameUnitPair>>* _out) {
  for (const auto& [unit, cols] : _map) {
    // Starting at 1 with j below i takes each two columns once and no column with itself.
    for (size_t i = 1; i < cols.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const auto& a = cols[i];
        const auto& b = cols[j];
        // With tables -1 (population), 0 and 1: (0, -1) and (0, 0) pass, while (1, 0) fails
        // because the columns lie in two different peripheral tables, and (-1, -1) fails because
        // no peripheral table is involved.
        const bool ok =
            (a.ix_perip_used != b.ix_perip_used &&
             (a.ix_perip_used < 0 || b.ix_perip_used < 0)) ||
            (a.ix_perip_used == b.ix_perip_used && a.ix_perip_used >= 0);
        // The pair is filed under the table of the later column. As the population is entered
        // first, that is the peripheral column whenever the two lie in different tables, so
        // "first" of a pair is always a peripheral one.
        if (ok && a.ix_perip_used >= 0) {
          _out->at(static_cast<size_t>(a.ix_perip_used))
              .push_back(SameUnitPair{a, b});
        }
      }
    }
  }
}

// Writes the kind by its stable code rather than by the enum's own value, so that reordering the
// enum leaves stored models readable. No pairs give an empty array.
Poco::JSON::Array::Ptr pairs_to_json(const std::vector<SameUnitPair>& _pairs) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  const auto col = [](const ColumnOfPair& _c) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("ix_column_used", static_cast<Poco::UInt64>(_c.ix_column_used));
    obj->set("data_used", enums::data_used_to_int(_c.data_used));
    obj->set("ix_perip_used", _c.ix_perip_used);
    return obj;
  };
  for (const auto& p : _pairs) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("first", col(p.first));
    obj->set("second", col(p.second));
    arr->add(obj);
  }
  return arr;
}

// Keeps the stored order of the pairs. An element that is not an object stops the reading, as does
// a kind with code 10.
std::vector<SameUnitPair> json_to_pairs(const Poco::JSON::Array& _arr) {
  const auto col = [](const Poco::JSON::Object& _obj) {
    return ColumnOfPair{
        JSON::get_value<size_t>(_obj, "ix_column_used"),
        enums::int_to_data_used(JSON::get_value<int>(_obj, "data_used")),
        JSON::get_value<int>(_obj, "ix_perip_used")};
  };
  std::vector<SameUnitPair> result;
  for (size_t i = 0; i < _arr.size(); ++i) {
    const auto obj = _arr.getObject(static_cast<unsigned>(i));
    if (!obj) {
      throw std::runtime_error(
          "Error in JSON: a same-unit pair is not an "
          "object.");
    }
    result.push_back(SameUnitPair{col(*JSON::get_object(*obj, "first")),
                                  col(*JSON::get_object(*obj, "second"))});
  }
  return result;
}

}  // namespace

std::vector<SameUnits> SameUnits::identify(
    const std::vector<helpers::DataFrame>& _peripheral,
    const helpers::DataFrame& _population) {
  const auto n = _peripheral.size();
  std::vector<SameUnits> result(n);
  // Works through one role with a map of its own, so a numerical and a discrete column never pair
  // even where their units agree. Say the population has one column in "EUR" and table 0 has
  // columns 0 and 2 in it: table 0 then gets three pairs, (0, population), (2, population) and (2,
  // 0).
  const auto role = [&](auto _cols, const DataUsed _out, const DataUsed _in,
                        std::vector<SameUnitPair> SameUnits::*_field) {
    UnitMap map;
    // The population has to go in before the peripheral tables: to_pairs files a pair under its
    // later column and drops it where that is the population's.
    add_to_unit_map(_population.*_cols, _out, -1, &map);
    for (size_t t = 0; t < n; ++t) {
      add_to_unit_map(_peripheral[t].*_cols, _in, static_cast<int>(t), &map);
    }
    std::vector<std::vector<SameUnitPair>> pairs(n);
    to_pairs(map, &pairs);
    for (size_t t = 0; t < n; ++t) {
      result[t].*_field = std::move(pairs[t]);
    }
  };
  role(&helpers::DataFrame::categoricals, DataUsed::categorical_output,
       DataUsed::categorical_input, &SameUnits::categorical_);
  role(&helpers::DataFrame::discretes, DataUsed::discrete_output,
       DataUsed::discrete_input, &SameUnits::discrete_);
  role(&helpers::DataFrame::numericals, DataUsed::numerical_output,
       DataUsed::numerical_input, &SameUnits::numerical_);
  return result;
}

// Looks at the first column of the pair only; in pairs made by identify the second has the same
// unit. An _i or a column number out of range throws through at().
bool SameUnits::is_ts(const helpers::DataFrame& _population,
                      const helpers::DataFrame& _peripheral,
                      const std::vector<SameUnitPair>& _pairs,
                      const size_t _i) {
  const auto& c = _pairs.at(_i).first;
  const helpers::Column<double>* col = nullptr;
  switch (c.data_used) {
    case DataUsed::numerical_input:
      col = &_peripheral.numericals.at(c.ix_column_used);
      break;
    case DataUsed::discrete_input:
      col = &_peripheral.discretes.at(c.ix_column_used);
      break;
    case DataUsed::numerical_output:
      col = &_population.numericals.at(c.ix_column_used);
      break;
    case DataUsed::discrete_output:
      col = &_population.discretes.at(c.ix_column_used);
      break;
    // Categorical kinds and the rest have no numerical column to look up and never count as time
    // stamps.
    default:
      return false;
  }
  // The unit alone does not decide: a column whose name contains the row id marker is left out
  // even if its unit speaks of a time stamp.
  return col->unit.find("time stamp") != std::string::npos &&
         col->name.find("$KELTO_ROWID") == std::string::npos;
}

Poco::JSON::Object::Ptr SameUnits::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("same_units_categorical_", pairs_to_json(categorical_));
  obj->set("same_units_discrete_", pairs_to_json(discrete_));
  obj->set("same_units_numerical_", pairs_to_json(numerical_));
  return obj;
}

// Reads the three lists under the keys that to_json_obj writes; a key renamed in one place has to
// be renamed in the other.
SameUnits SameUnits::from_json_obj(const Poco::JSON::Object& _obj) {
  SameUnits result;
  result.categorical_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_categorical_"));
  result.discrete_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_discrete_"));
  result.numerical_ =
      json_to_pairs(*JSON::get_array(_obj, "same_units_numerical_"));
  return result;
}

}  // namespace decisiontrees
}  // namespace quillan
