// The feature statement of a tree.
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
namespace {

using enums::DataUsed;

// The largest finite double. Used with both signs as the bounds of a BETWEEN, it holds for every
// finite value and fails for both infinities.
constexpr double max_double = std::numeric_limits<double>::max();

}  // namespace

// Builds one complete statement: it drops the feature's old table, creates the new one and fills
// it with an aggregation over the joined rows. sql_parts supplies the pieces (value, order, joins,
// time condition, paths) and this method only puts them in order. The drop and the create come
// first so that the SELECT has a fresh table to fill. Each path is one conjunction of conditions,
// and a joined row counts if it meets at least one of them.
std::string DecisionTree::to_sql(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::function<std::string(std::int32_t)>& _categories,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _population_words,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _peripheral_words,
    const std::string& _prefix, const std::string& _num,
    const bool _population_propositionalized,
    const bool _peripheral_propositionalized) const {
  const auto parts = sql_parts(
      _dialect, _categories, _population_words, _peripheral_words, _prefix,
      _population_propositionalized, _peripheral_propositionalized);
  const auto agg = aggregation_;
  std::string sql = _dialect.drop_table_if_exists("FEATURE_" + _prefix + _num);
  sql += _dialect.create_table(agg, _prefix, _num);
  sql += "SELECT " + _dialect.aggregation(agg, parts.value_, parts.order_) +
         " AS " + _dialect.quote_identifier("feature_" + _prefix + _num) +
         ",\n";
  sql += "       t1." + _dialect.rowid() + " AS " + _dialect.rownum() + "\n";
  sql += parts.from_ + parts.time_;
  // Without paths there is nothing further to test, so the time condition, if there is one, is the
  // only filter.
  if (parts.paths_.empty()) {
    sql += "\n";
  } else {
    // A time condition already opens the WHERE clause, so the paths then join it with AND;
    // otherwise they open the clause themselves. The outer brackets are needed because AND binds
    // tighter than OR: with paths p0 and p1, "time AND p0 OR p1" would let rows that meet p1
    // escape the time condition.
    sql += std::string(parts.time_.empty() ? "WHERE" : "AND") + " (\n";
    for (size_t i = 0; i < parts.paths_.size(); ++i) {
      sql += (i == 0 ? "   ( " : "OR ( ") + parts.paths_[i] + " )\n";
    }
    sql += ")\n";
  }
  sql += _dialect.group_by(agg, parts.value_) + ";\n\n\n";
  return sql;
}

// Translates the tree into SQL fragments in which t1 is the population table and t2 the peripheral
// one. The lambdas build on each other: col names a column, pair_col and difference use it for
// pairs, and condition turns one side of a split into a test that the root calls while it collects
// the paths. Both schemas must have at least one join key, since the first of each is read with a
// checked access that throws.
DecisionTree::SQLParts DecisionTree::sql_parts(
    const transpilation::SQLDialectGenerator& _dialect,
    const std::function<std::string(std::int32_t)>& _categories,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _population_words,
    const std::vector<std::shared_ptr<const std::vector<strings::String>>>&
        _peripheral_words,
    const std::string& _prefix, const bool _population_propositionalized,
    const bool _peripheral_propositionalized) const {
  const auto& in = *input_;
  const auto& out = *output_;
  // Subfeatures of propositionalized joins and of sub-ensembles are read
  // from their own tables.
  const auto col = [&](const std::string& _alias, const std::string& _name) {
    // The two kinds of generated names are tried before the plain one. Both ignore the alias,
    // because their columns live in tables of their own and not in t1 or t2.
    if (const auto sub = learners::SubfeatureSQL::parse_colname(_name)) {
      return learners::SubfeatureSQL::column(_dialect, _prefix, sub->first,
                                             sub->second);
    }
    if (const auto source =
            learners::GeneratedNames::subfeature_source(_name)) {
      return _dialect.quote_identifier(source->first) + "." +
             _dialect.quote_identifier(source->second);
    }
    return _alias + "." +
           _dialect.quote_identifier(
               _dialect.make_staging_table_colname(_name));
  };
  const auto number = [](const double _x) {
    return util::Parser::to_precise_string(_x);
  };
  // The engine takes infinite values for nulls: they are aggregated by no
  // kind and fall on the nulls' side of every condition.
  const auto finite = [&](const std::string& _x) {
    return _x + " BETWEEN " + number(-max_double) + " AND " +
           number(max_double);
  };
  // The star stays for any kind that no later branch replaces, so that the aggregation then runs
  // over rows and not over a column.
  std::string value = "*";
  if (kind_ == DataUsed::numerical_input) {
    value = col("t2", in.numerical_.at(column_));
  } else if (kind_ == DataUsed::discrete_input) {
    value = col("t2", in.discrete_.at(column_));
  }
  // Only numerical and discrete columns get here with a value. The CASE has no ELSE, so an
  // infinite or null value becomes NULL, which SQL aggregates over a column skip. Categorical
  // names are assigned afterwards because a numeric range test makes no sense for them.
  if (value != "*") {
    value = "CASE WHEN " + finite(value) + " THEN " + value + " END";
  }
  // Categories are counted by their names; a null category is NULL.
  if (kind_ == DataUsed::categorical_input) {
    value = col("t2", in.categorical_.at(column_));
  }
  // FIRST and LAST order the values by the peripheral table's time stamp.
  std::optional<std::string> order;
  // For other aggregations the order stays unset. A time kind needs a time stamp in the peripheral
  // table, or the access throws.
  if (aggregations::is_time_kind(aggregation_)) {
    order = col("t2", in.time_stamps_.at(0));
  }
  // The name of a column of a same-unit pair.
  const auto pair_col = [&](const ColumnOfPair& _c) {
    const auto i = _c.ix_column_used;
    switch (_c.data_used) {
      case DataUsed::categorical_input:
        return col("t2", in.categorical_.at(i));
      case DataUsed::numerical_input:
        return col("t2", in.numerical_.at(i));
      case DataUsed::discrete_input:
        return col("t2", in.discrete_.at(i));
      case DataUsed::categorical_output:
        return col("t1", out.categorical_.at(i));
      case DataUsed::numerical_output:
        return col("t1", out.numerical_.at(i));
      case DataUsed::discrete_output:
        return col("t1", out.discrete_.at(i));
      default:
        throw std::runtime_error("A same-unit pair names a column of no kind.");
    }
  };
  const auto& su = *same_units_;
  // A difference is aggregated where it is finite, as the engine does.
  const auto difference = [&](const std::string& _a, const std::string& _b) {
    const auto d = "( " + _a + " - " + _b + " )";
    return "CASE WHEN " + finite(d) + " THEN " + d + " END";
  };
  switch (kind_) {
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts: {
      const auto& p = su.discrete_.at(column_);
      // The second column minus the first, as in the conditions below: a first of 3 and a second
      // of 10 give 7. Swapping them would flip the sign of the feature.
      value = difference(pair_col(p.second), pair_col(p.first));
      break;
    }
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts: {
      const auto& p = su.numerical_.at(column_);
      value = difference(pair_col(p.second), pair_col(p.first));
      break;
    }
    case DataUsed::time_stamps_diff:
      // Population minus peripheral, the same direction as time_diff, so a peripheral row from the
      // past gives a positive value.
      value = difference(col("t1", out.time_stamps_.at(0)),
                         col("t2", in.time_stamps_.at(0)));
      break;
    default:
      break;
  }
  // The texts in their order, not in that of their codes, which follows
  // the order in which the project met them.
  const auto list_categories = [&](const Split& _s) {
    std::vector<std::string> texts;
    for (const auto c : _s.categories()) {
      texts.push_back(_categories(c));
    }
    std::sort(texts.begin(), texts.end());
    std::string list = "( ";
    for (size_t i = 0; i < texts.size(); ++i) {
      list += (i == 0 ? "" : ", ") + _dialect.quote_literal(texts[i]);
    }
    return list + " )";
  };
  // The containing side holds a text with one of the words; the other side
  // holds a text with none of them, or no text at all.
  const auto list_words = [&](const Split& _s, const std::string& _x,
                              const bool _greater) {
    const auto& vocabs = _s.data_used_ == DataUsed::text_output
                             ? _population_words
                             : _peripheral_words;
    const auto& vocab = vocabs.at(_s.column_used_);
    // The vocabularies are held by pointer and a column may have none; its codes could then not be
    // turned into words.
    if (!vocab) {
      throw std::runtime_error("A text column has no vocabulary.");
    }
    std::string list;
    const auto cats = _s.categories();
    for (size_t i = 0; i < cats.size(); ++i) {
      // A category code is the word's index in the vocabulary. A negative code becomes a huge
      // index after the cast, so the checked access throws.
      const auto& word = vocab->at(static_cast<size_t>(cats[i]));
      // The two sides are each other's negation: for words a and b, one is "has a OR has b", the
      // other "lacks a AND lacks b".
      list += (i == 0 ? "" : (_greater ? " AND " : " OR ")) +
              _dialect.string_contains(_x, word.is_null() ? "NULL" : word.str(),
                                       !_greater);
    }
    if (_greater) {
      return "( ( " + list + " ) OR " + _x + " IS NULL )";
    }
    return "( ( " + list + " ) AND " + _x + " IS NOT NULL )";
  };
  // A null tested value falls on the side whose nulls flag is set.
  const auto condition = [&](const Split& _s, const bool _greater,
                             const bool _nulls) {
    // Only the kinds compared with a threshold set x and leave the switch. The others return a
    // finished condition and ignore the nulls flag: their nulls go to the greater side.
    std::string x;
    switch (_s.data_used_) {
      case DataUsed::same_units_categorical: {
        const auto& p = su.categorical_.at(_s.column_used_);
        const auto a = pair_col(p.first);
        const auto b = pair_col(p.second);
        // Comparing with NULL gives NULL, not true, so without the explicit null tests such a pair
        // would fall on neither side of the split.
        if (_greater) {
          return "( " + a + " != " + b + " OR " + a + " IS NULL OR " + b +
                 " IS NULL )";
        }
        return "( " + a + " = " + b + " )";
      }
      case DataUsed::same_units_discrete:
      case DataUsed::same_units_discrete_ts: {
        const auto& p = su.discrete_.at(_s.column_used_);
        x = "( " + pair_col(p.second) + " - " + pair_col(p.first) + " )";
        break;
      }
      case DataUsed::same_units_numerical:
      case DataUsed::same_units_numerical_ts: {
        const auto& p = su.numerical_.at(_s.column_used_);
        x = "( " + pair_col(p.second) + " - " + pair_col(p.first) + " )";
        break;
      }
      case DataUsed::categorical_input:
      case DataUsed::categorical_output: {
        const auto c = _s.data_used_ == DataUsed::categorical_input
                           ? col("t2", in.categorical_.at(_s.column_used_))
                           : col("t1", out.categorical_.at(_s.column_used_));
        // NOT IN is also NULL for a null category, hence the separate test.
        if (_greater) {
          return "( " + c + " NOT IN " + list_categories(_s) + " OR " + c +
                 " IS NULL )";
        }
        return "( " + c + " IN " + list_categories(_s) + " )";
      }
      case DataUsed::text_input:
        return list_words(_s, col("t2", in.text_.at(_s.column_used_)),
                          _greater);
      case DataUsed::text_output:
        return list_words(_s, col("t1", out.text_.at(_s.column_used_)),
                          _greater);
      case DataUsed::numerical_input:
        x = col("t2", in.numerical_.at(_s.column_used_));
        break;
      case DataUsed::discrete_input:
        x = col("t2", in.discrete_.at(_s.column_used_));
        break;
      case DataUsed::numerical_output:
        x = col("t1", out.numerical_.at(_s.column_used_));
        break;
      case DataUsed::discrete_output:
        x = col("t1", out.discrete_.at(_s.column_used_));
        break;
      case DataUsed::time_stamps_window: {
        const auto d = "( " + col("t1", out.time_stamps_.at(0)) + " - " +
                       col("t2", in.time_stamps_.at(0)) + " )";
        // The window is open below and closed above: with a critical value of 10 and a delta_t_ of
        // 3 it holds differences above 7 and up to 10, so 10 is inside and 7 is not.
        const auto inside = d + " <= " + number(_s.critical_value_) + " AND " +
                            d + " > " +
                            number(_s.critical_value_ - hp_->delta_t_);
        // NOT of an unknown result stays unknown, so a null difference has to be sent to this side
        // explicitly.
        if (_greater) {
          return "( NOT ( " + inside + " ) OR " + d + " IS NULL )";
        }
        return "( " + inside + " )";
      }
      default:
        throw std::runtime_error("A condition without a column has no SQL.");
    }
    // A value equal to the threshold belongs to the smaller side.
    const auto op = _greater ? " > " : " <= ";
    const auto test = "( " + x + op + number(_s.critical_value_) + " )";
    // An infinite value could pass the comparison by itself, so finiteness decides as well. With a
    // threshold of 5 and the flag set on the smaller side, positive infinity fails "> 5 AND
    // finite" on the greater side and is taken by "NOT finite" on the smaller one.
    if (_nulls) {
      return "( " + test + " OR " + x + " IS NULL OR NOT ( " + finite(x) +
             " ) )";
    }
    return "( " + test + " AND " + finite(x) + " )";
  };
  SQLParts parts;
  // The root appends the finished paths to the vector. The lambda refers to locals of this method,
  // so it must not be kept beyond this call.
  root_->to_sql("", condition, &parts.paths_);
  parts.value_ = value;
  parts.order_ = order;
  // The join of the two main tables comes first; the subfeature joins below are appended to it and
  // refer to its aliases.
  parts.from_ = _dialect.make_joins(out.name_, in.name_, out.join_keys_.at(0),
                                    in.join_keys_.at(0));
  // The tables of the subfeatures of propositionalized joins.
  if (_population_propositionalized) {
    parts.from_ += _dialect.make_subfeature_joins(_prefix, peripheral_, "t1",
                                                  "_PROPOSITIONALIZATION");
  }
  if (_peripheral_propositionalized) {
    parts.from_ += _dialect.make_subfeature_joins(_prefix, peripheral_, "t2",
                                                  "_PROPOSITIONALIZATION");
  }
  // All numerical columns of the peripheral schema are checked, not just those the tree uses, and
  // the join is added once however many match.
  if (std::any_of(
          in.numerical_.begin(), in.numerical_.end(),
          [](const std::string& _name) {
            return learners::SubfeatureSQL::parse_colname(_name).has_value();
          })) {
    parts.from_ +=
        learners::SubfeatureSQL::join(_dialect, _prefix, peripheral_);
  }
  // Both tables need a time stamp; otherwise time_ stays empty, which tells to_sql to open the
  // WHERE clause itself. A second peripheral time stamp is optional and passed as an empty name if
  // absent.
  if (!in.time_stamps_.empty() && !out.time_stamps_.empty()) {
    parts.time_ = "WHERE ( " +
                  _dialect.make_time_stamps(
                      out.time_stamps_.at(0), in.time_stamps_.at(0),
                      in.time_stamps_.size() > 1 ? in.time_stamps_.at(1) : "",
                      "t1", "t2", "t1") +
                  ") ";
  }
  return parts;
}

}  // namespace decisiontrees
}  // namespace quillan
