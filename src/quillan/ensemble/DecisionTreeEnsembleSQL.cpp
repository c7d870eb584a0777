// The feature statements of the learner and the importances of its columns.
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <set>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "util/RandomDraws.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "fibers/Communicator.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"
#include "learners/SharedStatements.hpp"
#include "learners/Subensembles.hpp"
#include "fibers/ThreadDriver.hpp"
#include "quillan/criteria/Criterion.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace ensemble {
namespace {

using decisiontrees::DecisionTree;
using decisiontrees::enums::DataUsed;

}  // namespace

// Wraps the category texts in a lookup by number and hands over to the overload below, which walks
// the sub-ensembles and then calls features_to_sql for this ensemble's own trees. The lookup holds
// _categories by reference, which is enough because it is used only while that call runs. The
// unnamed bool has no effect on the statements.
std::vector<std::string> DecisionTreeEnsemble::to_sql(
    const schema::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const bool,
    const learners::Sharing _sharing) const {
  const auto categories = [&_categories](const std::int32_t _c) {
    const auto text = _categories.at(static_cast<size_t>(_c));
    // A null category text becomes the word NULL, so the lookup gives a string for every category
    // number that at() accepts.
    return text.is_null() ? std::string("NULL") : text.str();
  };
  return to_sql(_dialect, _prefix, categories, _vocabulary, _sharing);
}

// Builds the statements in the order they must run. For each sub-ensemble pair come the statements
// it depends on, its AVG and then its SUM features, and one table that gathers them; this
// ensemble's features are last because they read those tables. The method recurses through
// sub->to_sql, so deeper levels come out first.
std::vector<std::string> DecisionTreeEnsemble::to_sql(
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix,
    const std::function<std::string(std::int32_t)>& _categories,
    const std::optional<helpers::VocabularyTree>& _vocabulary,
    const learners::Sharing _sharing) const {
  // The sub-ensembles' features (AVG ones first) and their tables come
  // before the features that read them.
  std::vector<std::string> result;
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    // An empty AVG slot means that this peripheral table has no sub-ensembles, so the SUM slot is
    // not looked at. Where the AVG slot is filled, the SUM slot of the same index must be filled
    // too, since it is dereferenced without a test.
    if (!subensembles_avg_[i]) {
      continue;
    }
    const auto& avg = *subensembles_avg_[i];
    const auto& sum = *subensembles_sum_.at(i);
    std::optional<helpers::VocabularyTree> vocabulary;
    // A missing vocabulary, a subtree list that is too short and an empty subtree all leave the
    // sub-ensemble without a vocabulary; none of them is an error.
    if (_vocabulary && i < _vocabulary->subtrees().size() &&
        _vocabulary->subtrees()[i]) {
      vocabulary.emplace(*_vocabulary->subtrees()[i]);
    }
    // The index i goes into the prefix, which sets the names in this sub-ensemble's statements
    // apart from those of its parent.
    const auto prefix = learners::SubfeatureSQL::sub_prefix(_prefix, i);
    for (const auto& [sub, offset] :
         {std::make_pair(&avg, size_t(0)),
          std::make_pair(&sum, avg.num_features())}) {
      const auto sql = sub->to_sql(_dialect, prefix, _categories, vocabulary);
      // The sub-ensemble's own subfeature statements come first, then its
      // features, renumbered after the AVG ones.
      const auto own =
          sql.size() -
          sub->features_to_sql(_dialect, prefix, 0, _categories, vocabulary)
              .size();
      result.insert(result.end(), sql.begin(),
                    sql.begin() + static_cast<std::ptrdiff_t>(own));
      // The tail is generated again with the final numbers. With 3 AVG and 2 SUM features, the AVG
      // ones are 1 to 3 and the SUM ones 4 and 5, so the two ensembles can share one prefix
      // without a clash of feature names.
      const auto features = sub->features_to_sql(_dialect, prefix, offset,
                                                 _categories, vocabulary);
      result.insert(result.end(), features.begin(), features.end());
    }
    const auto n = avg.num_features() + sum.num_features();
    if (n > 0) {
      // The schema is needed only to name the staging table that the gathering table is built on,
      // so an ensemble whose sub-ensembles have no features gets by without one.
      if (!peripheral_schema_) {
        debug::Assert::throw_exception(
            "Model has no peripheral schema - did you maybe forget to fit "
            "it?");
      }
      result.push_back(learners::SubfeatureSQL::table(
          *_dialect,
          learners::SubfeatureSQL::staging_table(
              *peripheral_schema_, avg.placeholder().name_, "Quillan"),
          _prefix, i, n));
    }
  }
  const auto features =
      features_to_sql(_dialect, _prefix, 0, _categories, _vocabulary, _sharing);
  result.insert(result.end(), features.begin(), features.end());
  return result;
}

// Works in two passes. The first writes the statements that cannot be shared and collects the
// parts of the others; the second turns each group of like trees into one shared statement plus a
// copy per feature. The result holds the shared statements first and then exactly one entry per
// tree in tree order, so it can be longer than the number of trees. _offset changes only the
// numbers in the names, not the number of statements.
std::vector<std::string> DecisionTreeEnsemble::features_to_sql(
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset,
    const std::function<std::string(std::int32_t)>& _categories,
    const std::optional<helpers::VocabularyTree>& _vocabulary,
    const learners::Sharing _sharing) const {
  const auto categories = [&](const std::int32_t _c) {
    // An empty function is accepted as long as no tree asks for a category; the error is raised at
    // the first one that does.
    if (!_categories) {
      throw std::runtime_error("Category " + std::to_string(_c) +
                               " has no text.");
    }
    return _categories(_c);
  };
  using Words =
      std::vector<std::shared_ptr<const std::vector<strings::String>>>;
  const Words none;
  const auto& ph = placeholder();
  const auto any = [](const std::vector<bool>& _flags) {
    return std::any_of(_flags.begin(), _flags.end(), [](bool b) { return b; });
  };
  // Trees of these kinds over the same join are computed by one statement,
  // one column each, the leaves' conditions inside the aggregate
  // (AGG( CASE WHEN ... THEN value END )), as a hand-written GROUP BY
  // would. It is exact for them: they leave out NULLs, and a group without
  // a row that meets the conditions gives what no row gives (NULL, or 0 for
  // COUNT), which "FEATURES" reads as 0 either way. Each feature's own table
  // is then copied from that statement's table. One feature's SQL (_sharing
  // alone) is the tree's statement of its own.
  const auto foldable = [](const aggregations::Kind _kind) {
    using K = aggregations::Kind;
    return _kind == K::avg || _kind == K::count || _kind == K::max ||
           _kind == K::min || _kind == K::sum;
  };
  // Indexed by tree, so that statements written in either pass end up in tree order, whatever
  // order the groups have.
  std::vector<std::string> own(trees_.size());
  learners::SharedStatements statements(_sharing);
  std::vector<decisiontrees::DecisionTree::SQLParts> parts(trees_.size());
  for (size_t n = 0; n < trees_.size(); ++n) {
    const auto p = trees_[n].peripheral();
    // A peripheral index beyond the joined tables, or beyond the vocabulary below, is allowed and
    // reads as no propositionalization and no words.
    const bool peripheral_props =
        p < ph.joined_tables_.size() &&
        any(ph.joined_tables_[p].propositionalization_);
    const auto& population = _vocabulary ? _vocabulary->population() : none;
    const auto& peripheral = _vocabulary && p < _vocabulary->peripheral().size()
                                 ? _vocabulary->peripheral()[p]
                                 : none;
    const auto agg = trees_[n].aggregation();
    const auto kind = _dialect->statement_kind(agg);
    // An empty kind is treated like an aggregation that cannot be folded: the tree gets a complete
    // statement of its own and never enters the groups.
    if (!foldable(agg) || kind.empty()) {
      own[n] =
          trees_[n].to_sql(*_dialect, categories, population, peripheral,
                           _prefix, std::to_string(_offset + n + 1),
                           any(ph.propositionalization_), peripheral_props);
      continue;
    }
    parts[n] = trees_[n].sql_parts(
        *_dialect, categories, population, peripheral, _prefix,
        any(ph.propositionalization_), peripheral_props);
    // The key holds everything the members of a shared statement must have in common: the
    // peripheral table, the dialect's kind, and the text of the FROM and time conditions. Trees
    // that differ only in aggregation, value or leaf conditions can therefore meet in one group.
    statements.add({p, kind, parts[n].from_ + parts[n].time_}, n);
  }

  std::vector<std::string> result;
  for (const auto& group : statements.groups()) {
    const auto num = [&](const size_t _n) {
      return std::to_string(_offset + _n + 1);
    };
    // A group of one gains nothing from a shared table and a copy, so the tree writes its usual
    // statement and the parts collected for it go unused.
    if (group.size() == 1) {
      const auto n = group.front();
      const auto p = trees_[n].peripheral();
      own[n] = trees_[n].to_sql(
          *_dialect, categories, _vocabulary ? _vocabulary->population() : none,
          _vocabulary && p < _vocabulary->peripheral().size()
              ? _vocabulary->peripheral()[p]
              : none,
          _prefix, num(n), any(ph.propositionalization_),
          p < ph.joined_tables_.size() &&
              any(ph.joined_tables_[p].propositionalization_));
      continue;
    }
    std::vector<std::pair<schema::enums::Aggregation, std::string>> columns;
    for (const auto n : group) {
      columns.emplace_back(trees_[n].aggregation(),
                           "feature_" + _prefix + num(n));
    }
    // The shared table is named after the group's first feature. A tree is in one group only, so
    // the name is unique: features 2, 5 and 6 with an empty prefix share FEATURE_2_SHARED.
    const auto table = "FEATURE_" + _prefix + num(group.front()) + "_SHARED";
    std::string sql = _dialect->drop_table_if_exists(table);
    sql += _dialect->create_shared_table(table, columns);
    sql += "SELECT ";
    for (size_t i = 0; i < group.size(); ++i) {
      const auto& part = parts[group[i]];
      auto value = part.value_;
      // Each path is bracketed and joined by OR, so a row counts if it meets any of them. Paths a
      // and b with the value * give CASE WHEN ( ( a ) OR ( b ) ) THEN 1 END. The star has to
      // become 1 because it is no expression that THEN could return, and COUNT only asks whether
      // the value is NULL. Without paths the value is aggregated as it is.
      if (!part.paths_.empty()) {
        std::string cond;
        for (size_t j = 0; j < part.paths_.size(); ++j) {
          cond += (j == 0 ? "( " : " OR ( ") + part.paths_[j] + " )";
        }
        value = "CASE WHEN ( " + cond + " ) THEN " +
                (value == "*" ? std::string("1") : value) + " END";
      }
      // Every column ends in a comma, the last one too, because the row id always follows as the
      // final column.
      sql += (i == 0 ? "" : "       ") +
             _dialect->aggregation(columns[i].first, value, part.order_) +
             " AS " + _dialect->quote_identifier(columns[i].second) + ",\n";
    }
    // The first member can speak for the whole group here, since equal FROM and time texts are
    // what brought the group together.
    const auto& first = parts[group.front()];
    sql +=
        "       t1." + _dialect->rowid() + " AS " + _dialect->rownum() + "\n";
    sql += first.from_ + first.time_ + "\n";
    sql += _dialect->group_by(columns.front().first, first.value_) + ";\n\n\n";
    result.push_back(sql);
    for (const auto n : group) {
      // The copy carries the feature's usual number, so readers of a feature table need not know
      // whether its statement was shared.
      own[n] = _dialect->copy_feature_table(table, _prefix, num(n));
    }
  }
  result.insert(result.end(), own.begin(), own.end());
  return result;
}

// Splits each tree's factor among the columns it uses, in proportion to the absolute importance of
// its aggregated column and its splits. Shares that fall on subfeature columns are afterwards
// replaced by the columns of the sub-ensemble behind them, found by calling this method on that
// sub-ensemble. The result is keyed by column, so shares from several trees add up.
std::map<schema::ColumnDescription, double>
DecisionTreeEnsemble::column_importances(
    const std::vector<double>& _factors,
    const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
        _container) const {
  std::map<schema::ColumnDescription, double> result;
  // Trees without a factor, and factors without a tree, contribute nothing.
  for (size_t n = 0; n < trees_.size() && n < _factors.size(); ++n) {
    const auto& tree = trees_[n];
    const auto& in = tree.input();
    const auto& out = tree.output();
    std::vector<std::pair<schema::ColumnDescription, double>> parts;
    const auto peripheral_col = [&](const std::string& _name) {
      return schema::ColumnDescription(schema::ColumnDescription::PERIPHERAL,
                                       in.name_, _name);
    };
    const auto population_col = [&](const std::string& _name) {
      return schema::ColumnDescription(schema::ColumnDescription::POPULATION,
                                       out.name_, _name);
    };
    const double initial = tree.root().initial_value();
    // The aggregated same-unit pair, credited once the pairs can be.
    const decisiontrees::SameUnitPair* pending_pair = nullptr;
    // NaN marks a root without an initial value; counting it would turn the sum, and with it every
    // share of the tree, into NaN.
    if (!std::isnan(initial)) {
      if (tree.kind() == DataUsed::categorical_input) {
        parts.emplace_back(peripheral_col(in.categorical_.at(tree.column())),
                           initial);
      } else if (tree.kind() == DataUsed::numerical_input) {
        parts.emplace_back(peripheral_col(in.numerical_.at(tree.column())),
                           initial);
      } else if (tree.kind() == DataUsed::discrete_input) {
        parts.emplace_back(peripheral_col(in.discrete_.at(tree.column())),
                           initial);
      } else if (tree.kind() == DataUsed::same_units_discrete ||
                 tree.kind() == DataUsed::same_units_discrete_ts) {
        pending_pair = &tree.same_units().discrete_.at(tree.column());
      } else if (tree.kind() == DataUsed::same_units_numerical ||
                 tree.kind() == DataUsed::same_units_numerical_ts) {
        pending_pair = &tree.same_units().numerical_.at(tree.column());
      } else if (tree.kind() == DataUsed::time_stamps_diff) {
        // A time-stamp difference reads one column from each table, so each gets half.
        parts.emplace_back(peripheral_col(in.time_stamps_.at(0)),
                           initial / 2.0);
        parts.emplace_back(population_col(out.time_stamps_.at(0)),
                           initial / 2.0);
      } else if (!in.join_keys_.empty()) {
        parts.emplace_back(peripheral_col(in.join_keys_.at(0)), initial);
      }
    }
    // A same-unit pair shares its importance equally between its columns.
    const auto add_pair = [&](const decisiontrees::SameUnitPair& _p,
                              const double _x) {
      for (const auto& c : {_p.first, _p.second}) {
        const auto i = c.ix_column_used;
        switch (c.data_used) {
          case DataUsed::categorical_input:
            parts.emplace_back(peripheral_col(in.categorical_.at(i)), _x / 2.0);
            break;
          case DataUsed::numerical_input:
            parts.emplace_back(peripheral_col(in.numerical_.at(i)), _x / 2.0);
            break;
          case DataUsed::discrete_input:
            parts.emplace_back(peripheral_col(in.discrete_.at(i)), _x / 2.0);
            break;
          case DataUsed::categorical_output:
            parts.emplace_back(population_col(out.categorical_.at(i)),
                               _x / 2.0);
            break;
          case DataUsed::numerical_output:
            parts.emplace_back(population_col(out.numerical_.at(i)), _x / 2.0);
            break;
          case DataUsed::discrete_output:
            parts.emplace_back(population_col(out.discrete_.at(i)), _x / 2.0);
            break;
          // A column of another kind gets no credit, and its half does not enter the sum either.
          // The division by the sum further down then spreads the tree's full factor over the
          // parts that were recorded.
          default:
            break;
        }
      }
    };
    if (pending_pair) {
      add_pair(*pending_pair, initial);
    }
    const auto& su = tree.same_units();
    // Calls back with a split and its importance; the split's data_used_ decides which list
    // column_used_ is an index into, so the two must always be read together.
    tree.root().add_importances([&](const decisiontrees::Split& _s,
                                    const double _x) {
      const auto c = _s.column_used_;
      switch (_s.data_used_) {
        case DataUsed::same_units_categorical:
          add_pair(su.categorical_.at(c), _x);
          break;
        case DataUsed::same_units_discrete:
        case DataUsed::same_units_discrete_ts:
          add_pair(su.discrete_.at(c), _x);
          break;
        case DataUsed::same_units_numerical:
        case DataUsed::same_units_numerical_ts:
          add_pair(su.numerical_.at(c), _x);
          break;
        case DataUsed::categorical_input:
          parts.emplace_back(peripheral_col(in.categorical_.at(c)), _x);
          break;
        case DataUsed::text_input:
          parts.emplace_back(peripheral_col(in.text_.at(c)), _x);
          break;
        case DataUsed::categorical_output:
          parts.emplace_back(population_col(out.categorical_.at(c)), _x);
          break;
        case DataUsed::text_output:
          parts.emplace_back(population_col(out.text_.at(c)), _x);
          break;
        case DataUsed::numerical_input:
          parts.emplace_back(peripheral_col(in.numerical_.at(c)), _x);
          break;
        case DataUsed::discrete_input:
          parts.emplace_back(peripheral_col(in.discrete_.at(c)), _x);
          break;
        case DataUsed::numerical_output:
          parts.emplace_back(population_col(out.numerical_.at(c)), _x);
          break;
        case DataUsed::discrete_output:
          parts.emplace_back(population_col(out.discrete_.at(c)), _x);
          break;
        case DataUsed::time_stamps_window:
          // Half to each table's first time stamp, as for a
          // time-stamp difference.
          parts.emplace_back(peripheral_col(in.time_stamps_.at(0)), _x / 2.0);
          parts.emplace_back(population_col(out.time_stamps_.at(0)), _x / 2.0);
          break;
        default:
          break;
      }
    });
    double sum = 0.0;
    for (const auto& [desc, x] : parts) {
      sum += std::abs(x);
    }
    // A tree whose parts are all zero, or that has none, is left out, which also avoids dividing
    // by zero.
    if (sum <= 0.0) {
      continue;
    }
    schema::ImportanceMaker maker;
    for (const auto& [desc, x] : parts) {
      // Parts of 3 and -1 with a factor of 0.5 give 0.375 and 0.125: the sign is dropped and the
      // shares of one tree add up to its factor. A column that occurs in several parts is added
      // several times.
      maker.add_to_importances(desc, _factors[n] * std::abs(x) / sum);
    }
    if (_container) {
      _container->pass_on_importances(&out, &in, tree.peripheral(), false,
                                      &maker);
    }
    for (const auto& [desc, x] : maker.importances()) {
      result[desc] += x;
    }
  }
  // A subfeature's share goes to the columns its sub-ensemble uses; they
  // count as peripheral columns here.
  std::map<schema::ColumnDescription, double> passed;
  for (auto it = result.begin(); it != result.end();) {
    const auto sub = learners::SubfeatureSQL::parse_colname(it->first.name_);
    // Names that do not parse as a subfeature, or that point to a slot without sub-ensembles, are
    // ordinary columns and keep their importance.
    if (!sub || sub->first >= subensembles_avg_.size() ||
        !subensembles_avg_[sub->first]) {
      ++it;
      continue;
    }
    const auto& avg = *subensembles_avg_[sub->first];
    // Undoes the numbering in which the SUM features follow the AVG ones. With 3 AVG features,
    // index 2 is the third AVG feature and index 4 is SUM feature 1, counted from 0.
    const bool is_avg = sub->second < avg.num_features();
    const auto& ens = is_avg ? avg : *subensembles_sum_.at(sub->first);
    // Only the one feature has a factor other than zero, so the recursive call distributes exactly
    // this column's importance.
    std::vector<double> factors(ens.num_features(), 0.0);
    factors.at(is_avg ? sub->second : sub->second - avg.num_features()) =
        it->second;
    for (const auto& [desc, x] : ens.column_importances(
             factors,
             _container ? _container->subcontainer(sub->first) : nullptr)) {
      passed[schema::ColumnDescription(schema::ColumnDescription::PERIPHERAL,
                                       desc.table_, desc.name_)] += x;
    }
    // erase returns the next entry, which is why the loop header does not advance the iterator.
    it = result.erase(it);
  }
  for (const auto& [desc, x] : passed) {
    // Adds instead of assigning, because the same column may also have been used directly by this
    // ensemble's trees.
    result[desc] += x;
  }
  return result;
}

}  // namespace ensemble
}  // namespace quillan
