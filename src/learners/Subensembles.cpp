// What the boosted tree learners share for snowflake data models.

#include "learners/Subensembles.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <stdexcept>

#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace learners {

// True when at least one table joined to _joined is not flagged in propositionalization_. A
// missing flag counts as not set: with two joined tables and the flags {true}, the second table
// makes the result true. Without joined tables the result is false.
bool has_subensembles(const helpers::Placeholder& _joined) {
  const auto& flags = _joined.propositionalization_;
  for (size_t i = 0; i < _joined.joined_tables_.size(); ++i) {
    if (i >= flags.size() || !flags[i]) {
      return true;
    }
  }
  return false;
}

// Sources are the rows of _sub_population and targets those of _population, both counted by their
// position in the view. The matches are collected target by target and then laid out by source,
// the entries of source e lying between offsets_[e] and offsets_[e + 1].
RowMap RowMap::make(const helpers::DataFrameView& _population,
                    const helpers::DataFrame& _peripheral,
                    const helpers::DataFrameView& _sub_population,
                    const bool _avg) {
  // The matches of every loss row, as the parent's trees find them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<double> counts(_population.nrows(), 0.0);
  std::vector<Match> found;
  std::vector<size_t> sizes(_sub_population.nrows(), 0);
  // Leads from a row number of the peripheral table to its position in _sub_population; -1 marks
  // rows that the view leaves out. If the view repeats a row, its last position is kept.
  std::vector<std::int64_t> pos(_peripheral.nrows(), -1);
  for (size_t i = 0; i < _sub_population.nrows(); ++i) {
    const auto r = _sub_population.row(i);
    if (r < pos.size()) {
      pos[r] = static_cast<std::int64_t>(i);
    }
  }
  for (size_t f = 0; f < _population.nrows(); ++f) {
    Matchmaker::make_matches(_population, _peripheral, _population.row(f),
                             &found);
    for (const auto& m : found) {
      // Skipped before counting, so the averages divide by the number of matches that have a
      // source row, not by all matches found.
      if (m.ix_input >= pos.size() || pos[m.ix_input] < 0) {
        continue;
      }
      const auto e = static_cast<size_t>(pos[m.ix_input]);
      // Positions are stored in 32 bits, which bounds the number of rows that either view may
      // have.
      pairs.emplace_back(static_cast<std::uint32_t>(e),
                         static_cast<std::uint32_t>(f));
      counts[f] += 1.0;
      ++sizes[e];
    }
  }

  RowMap map;
  map.num_targets_ = _population.nrows();
  map.offsets_.assign(_sub_population.nrows() + 1, 0);
  // Running sums of the sizes: {2, 0, 1} becomes the offsets {0, 2, 2, 3}, where the second source
  // has an empty range.
  for (size_t e = 0; e < sizes.size(); ++e) {
    map.offsets_[e + 1] = map.offsets_[e] + sizes[e];
  }
  map.entries_.resize(pairs.size());
  // The next free slot of each source. It is a copy because the loop below advances it while
  // offsets_ has to stay as it is; the last offset is only an end and has no source.
  std::vector<size_t> next(map.offsets_.begin(), map.offsets_.end() - 1);
  for (const auto& [e, f] : pairs) {
    // The coefficients wait for this second pass because a target's count is complete only after
    // all its matches are found. A target with four matches gives each of them 0.25 for AVG and 1
    // for SUM.
    map.entries_[next[e]++] = Entry{f, _avg ? 1.0 / counts[f] : 1.0};
  }
  return map;
}

// Chains two maps: the targets of this one must be the sources of _outer. Coefficients multiply
// along a path, so 0.5 followed by 0.25 gives 0.125. A target reached over two paths gets two
// entries, which apply() adds up.
RowMap RowMap::then(const RowMap& _outer) const {
  RowMap map;
  map.num_targets_ = _outer.num_targets_;
  map.offsets_.assign(offsets_.size(), 0);
  // Written as e + 1 < size() because size() - 1 would wrap around for a map with no offsets.
  for (size_t e = 0; e + 1 < offsets_.size(); ++e) {
    for (auto a = begin(e); a != end(e); ++a) {
      for (auto b = _outer.begin(a->target); b != _outer.end(a->target); ++b) {
        map.entries_.push_back(
            Entry{b->target, a->coefficient * b->coefficient});
      }
    }
    map.offsets_[e + 1] = map.entries_.size();
  }
  return map;
}

// Sums coefficient times value into each target; targets without entries stay 0. Two sources with
// the values 3 and 5 and the coefficients 0.5 give 4. Sources beyond the end of _values add
// nothing.
std::vector<double> RowMap::apply(const std::vector<double>& _values) const {
  std::vector<double> result(num_targets_, 0.0);
  for (size_t e = 0; e < num_sources() && e < _values.size(); ++e) {
    for (auto a = begin(e); a != end(e); ++a) {
      result[a->target] += a->coefficient * _values[e];
    }
  }
  return result;
}

// Carries the choice of sampled rows down to the sources: a source gets 1 if at least one of its
// targets is in the sample, else 0. The size of the weights is not passed on.
std::vector<double> RowMap::sample_weights(
    const std::vector<double>& _weights) const {
  std::vector<double> result(num_sources(), 0.0);
  for (size_t e = 0; e < num_sources(); ++e) {
    for (auto a = begin(e); a != end(e); ++a) {
      // The negated comparison also accepts a NaN weight, which a plain test for greater than 0
      // would turn down.
      if (!(_weights.at(a->target) <= 0.0)) {
        result[e] = 1.0;
        break;
      }
    }
  }
  return result;
}

// The columns hold one value per row of the view, in the view's order, while positions_ is indexed
// by the row number in the underlying table. Rows outside the view keep -1.
SubfeatureColumns::SubfeatureColumns(
    const helpers::DataFrameView& _rows,
    std::vector<std::shared_ptr<const std::vector<double>>> _columns)
    : columns_(std::move(_columns)) {
  size_t size = _rows.df().nrows();
  for (size_t i = 0; i < _rows.nrows(); ++i) {
    // The lookup must reach the largest row number of the view, even one past the table's own row
    // count, because the loop below writes without a bounds check.
    size = std::max(size, _rows.row(i) + 1);
  }
  auto positions = std::make_shared<std::vector<std::int64_t>>(size, -1);
  for (size_t i = 0; i < _rows.nrows(); ++i) {
    (*positions)[_rows.row(i)] = static_cast<std::int64_t>(i);
  }
  for (const auto& c : columns_) {
    if (!c || c->size() != _rows.nrows()) {
      throw std::runtime_error(
          "A subfeature column does not hold one value per row.");
    }
  }
  positions_ = positions;
}

// Numbers in the SQL names start at 1: table 0 with the prefix "1_" becomes "1_1".
std::string SubfeatureSQL::identifier(const std::string& _prefix,
                                      const size_t _table) {
  return _prefix + std::to_string(_table + 1);
}

// For the prefix "1_", table 0 and _j = 2, the alias is f_1_1 and the column is the generated name
// for the prefix "1_1_" and the number 3. This name has to agree with the one table() gives the
// same column.
std::string SubfeatureSQL::column(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::string& _prefix, const size_t _table, const size_t _j) {
  const auto id = identifier(_prefix, _table);
  return "f_" + id + "." +
         _dialect.quote_identifier(
             GeneratedNames::feature_colname(id + "_", std::to_string(_j + 1)));
}

std::string SubfeatureSQL::table(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::string& _staging_table, const std::string& _prefix,
    const size_t _table, const size_t _num) {
  const auto prefix = sub_prefix(_prefix, _table);
  std::vector<std::string> names;
  for (size_t j = 0; j < _num; ++j) {
    names.push_back(
        GeneratedNames::feature_colname(prefix, std::to_string(j + 1)));
  }
  return _dialect.make_feature_table(_staging_table, names, {}, {}, {},
                                     "_" + identifier(_prefix, _table)) +
         "\n";
}

std::string SubfeatureSQL::join(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::string& _prefix, const size_t _table) {
  // Joined to t2, the alias under which split_condition reads the peripheral table.
  return _dialect.make_subfeature_joins(_prefix, _table, "t2", "");
}

namespace {
constexpr const char* subensemble_marker = "$KELTO_SUBENSEMBLE_FEATURE_";
}  // namespace

// The inverse of parse_colname: table 0 and subfeature 2 become the marker followed by "1_3". A
// change to the format has to be made in both.
std::string SubfeatureSQL::colname(const size_t _table, const size_t _j) {
  return std::string(subensemble_marker) + std::to_string(_table + 1) + "_" +
         std::to_string(_j + 1);
}

std::optional<std::pair<size_t, size_t>> SubfeatureSQL::parse_colname(
    const std::string& _name) {
  const std::string marker = subensemble_marker;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Names without the marker are ordinary columns, not errors.
  if (_name.rfind(marker, 0) != 0) {
    return std::nullopt;
  }
  const auto rest = _name.substr(marker.size());
  const auto sep = rest.find('_');
  // Exactly two numbers with one underscore between them are accepted: "1_3" passes, while "_3",
  // "1_", "1a_3" and "1_2_3" throw.
  if (sep == std::string::npos || sep == 0 || sep + 1 >= rest.size() ||
      rest.find_first_not_of("0123456789_") != std::string::npos ||
      rest.find('_', sep + 1) != std::string::npos) {
    throw std::runtime_error("The column '" + _name +
                             "' holds a subfeature, but its name does not "
                             "tell the subfeature's table.");
  }
  const auto table = std::stoul(rest.substr(0, sep));
  const auto j = std::stoul(rest.substr(sep + 1));
  // Both numbers start at 1, so a zero would wrap around to a huge index in the subtraction below.
  if (table == 0 || j == 0) {
    throw std::runtime_error("The column '" + _name +
                             "' holds a subfeature, but its name does not "
                             "tell the subfeature's table.");
  }
  return std::make_pair(table - 1, j - 1);
}

// Compares _name with each schema name stripped of its staging marker and number, and returns the
// full name of the match. If several schemas match, the last one wins.
std::string SubfeatureSQL::staging_table(
    const std::vector<schema::Schema>& _schemas, const std::string& _name,
    const std::string& _learner) {
  const std::string marker = schema::Macros::staging_table_num();
  std::string result;
  for (const auto& s : _schemas) {
    // The name without its staging number: the table of a text field's
    // words, whose name goes on behind the number of the text's table,
    // keeps what follows it, and so is not the text's table.
    auto key = s.name_;
    const auto pos = key.find(marker);
    if (pos != std::string::npos) {
      auto end = pos + marker.size();
      while (end < key.size() && key[end] >= '0' && key[end] <= '9') {
        ++end;
      }
      // Removes only the marker and the digits right behind it: "A", the marker and "12" leave
      // "A", whereas a further "B" behind the digits leaves "AB".
      key.erase(pos, end - pos);
    }
    if (key == _name) {
      result = s.name_;
    }
  }
  if (result.empty()) {
    throw std::runtime_error(_learner + ": no staging table of '" + _name +
                             "' is known, so its subfeatures can not be "
                             "written as SQL.");
  }
  return result;
}

// Writes one entry per joined table into both arrays, so that position i means the same table in
// each, as read() requires. Without a placeholder both arrays are empty.
void SubensembleJSON::write(const helpers::Placeholder* _placeholder,
                            const std::vector<Pair>& _subensembles,
                            Poco::JSON::Object* _obj) {
  Poco::JSON::Array::Ptr sub1(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr sub2(new Poco::JSON::Array());
  const size_t n = _placeholder ? _placeholder->joined_tables_.size() : 0;
  for (size_t i = 0; i < n; ++i) {
    if (i < _subensembles.size() && _subensembles[i].first &&
        _subensembles[i].second) {
      sub1->add(_subensembles[i].first);
      sub2->add(_subensembles[i].second);
    } else {
      // An empty Var is stored as a JSON null. A pair with only one half set is written as two
      // nulls.
      sub1->add(Poco::Dynamic::Var());
      sub2->add(Poco::Dynamic::Var());
    }
  }
  _obj->set("subfeatures1_", sub1);
  _obj->set("subfeatures2_", sub2);
}

std::vector<SubensembleJSON::Pair> SubensembleJSON::read(
    const Poco::JSON::Object& _obj, const helpers::Placeholder* _placeholder,
    const std::string& _learner) {
  const auto sub1 = jsonutils::JSON::get_array(_obj, "subfeatures1_");
  const auto sub2 = jsonutils::JSON::get_array(_obj, "subfeatures2_");
  const size_t n = _placeholder ? _placeholder->joined_tables_.size() : 0;
  const auto fail = [&](const std::string& _what) {
    return std::runtime_error("The stored " + _learner + " learner " + _what);
  };
  // Two empty arrays are accepted for any number of joined tables and leave every pair of the
  // result empty. Otherwise the length must be n, which keeps the at(i) below in range; without a
  // placeholder n is 0, the loop does not run and the null pointer is not read.
  if (sub1->size() != sub2->size() || (sub1->size() != n && sub1->size())) {
    throw fail(
        "does not hold one AVG and one SUM entry of sub-ensembles per joined "
        "table.");
  }
  std::vector<Pair> result(n);
  for (size_t i = 0; i < sub1->size(); ++i) {
    const auto a = sub1->getObject(static_cast<unsigned>(i));
    const auto b = sub2->getObject(static_cast<unsigned>(i));
    // getObject gives a null pointer both for a JSON null and for a value of another type; isNull
    // tells the permitted null from the wrong type.
    const bool null_a = sub1->isNull(static_cast<unsigned>(i));
    const bool null_b = sub2->isNull(static_cast<unsigned>(i));
    if ((!a && !null_a) || (!b && !null_b)) {
      throw fail("holds a sub-ensemble that is not a JSON object.");
    }
    if (static_cast<bool>(a) != static_cast<bool>(b)) {
      throw fail("holds an AVG sub-ensemble without its SUM sub-ensemble.");
    }
    if (a && !has_subensembles(_placeholder->joined_tables_.at(i))) {
      throw fail("holds sub-ensembles of the table '" +
                 _placeholder->joined_tables_.at(i).name_ +
                 "', which has no joins of its own left to it.");
    }
    result[i] = Pair{a, b};
  }
  return result;
}

}  // namespace learners
