// KiteSpan's subfeatures: fitting and building the models of the joins marked
// for propositionalization, their indices and column importances.

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "schema/ImportanceMaker.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"

namespace kitespan {
namespace algorithm {
namespace {

using enums::DataUsed;

/// Index containers whose population entry is peripheral entry _ix.
template <class Container>
Container with_population(const Container& _container, const size_t _ix) {
  // The peripheral entries are passed on whole, so a nested model can look up its own joined
  // tables in the same list; at() throws when _ix is past its end.
  return Container(_container.peripheral().at(_ix), _container.peripheral());
}

}  // namespace

// Returns one entry per joined table, in placeholder order. Joins without a subtable get nullopt
// instead of being left out, because the position is the join number by which the other methods
// look up models, placeholders and factors.
std::shared_ptr<const KiteSpan::Subfeatures> KiteSpan::fit_subfeatures(
    const helpers::FitParams& _params,
    const helpers::TableHolder& _holder) const {
  const auto& ph = placeholder();
  auto result = std::make_shared<Subfeatures>();
  for (size_t i = 0; i < ph.joined_tables_.size(); ++i) {
    if (i >= _holder.subtables_.size() || !_holder.subtables_[i]) {
      result->emplace_back(std::nullopt);
      continue;
    }
    const auto& joined = ph.joined_tables_[i];
    // The nested model takes the joined table as the root of its own placeholder, so the joins
    // below that table become its direct joins.
    KiteSpan model(hyperparameters_, peripheral_,
                   std::make_shared<const helpers::Placeholder>(joined));
    const auto ix = find_peripheral_ix(joined.name_);
    const auto population = find_peripheral(_params.peripheral, joined.name_);
    const helpers::FitParams params{
        .feature_container = std::nullopt,
        .logger = _params.logger,
        .peripheral = _params.peripheral,
        .population = population,
        .row_indices = with_population(_params.row_indices, ix),
        .temp_dir = _params.temp_dir,
        .word_indices = with_population(_params.word_indices, ix)};
    model.fit(params, true);
    result->emplace_back(std::move(model));
  }
  return result;
}

// Works down the tree of joins: transform on a nested model calls this method again for that
// model's own joins. The result is empty without fitted subfeatures, and otherwise holds one entry
// per join.
std::vector<helpers::Features> KiteSpan::build_subfeatures(
    const helpers::TransformParams& _params, const Rows& _rows) const {
  std::vector<helpers::Features> result;
  if (!subfeatures_) {
    return result;
  }
  for (size_t n = 0; n < subfeatures_->size(); ++n) {
    const auto& model = (*subfeatures_)[n];
    if (!model) {
      // Keeps the later joins at their own number, since the row builder pairs these entries with
      // the main tables by position.
      result.emplace_back();
      continue;
    }
    const auto& joined = placeholder().joined_tables_.at(n);
    const auto ix = find_peripheral_ix(joined.name_);
    const auto table = find_peripheral(_params.peripheral, joined.name_);
    const auto index = make_subfeature_index(n, _params.index);
    // Null rows stay null here, so the nested transform then covers the whole table.
    const auto rows =
        make_subfeature_rownums(_rows, _params.population, table, n);
    const helpers::TransformParams params{
        .feature_container = std::nullopt,
        .index = index,
        .logger = _params.logger,
        .peripheral = _params.peripheral,
        .population = table,
        .temp_dir = _params.temp_dir,
        .word_indices = with_population(_params.word_indices, ix)};
    const auto features = model->transform(params, rows, true);
    result.push_back(
        expand_subfeatures(features, index, model->num_features()));
  }
  return result;
}

// The set drops duplicates and sorts: if the requested features read subfeatures 4, 1 and 4 of
// join _n, the result is {1, 4}, and each is computed once.
std::vector<size_t> KiteSpan::make_subfeature_index(
    const size_t _n, const std::vector<size_t>& _index) const {
  const auto& features = abstract_features();
  std::set<size_t> cols;
  for (const auto ix : _index) {
    const auto& f = features.at(ix);
    if (f.data_used_ == DataUsed::subfeatures && f.peripheral_ == _n) {
      cols.insert(f.input_col_);
    }
  }
  return std::vector<size_t>(cols.begin(), cols.end());
}

// Finds the rows of the joined table that at least one requested population row matches, so that
// subfeatures are computed for those alone. The key and time-stamp conditions must agree with
// those of the matching itself, or a feature would read a subfeature value that was not computed.
KiteSpan::Rows KiteSpan::make_subfeature_rownums(
    const Rows& _rows, const helpers::DataFrame& _population,
    const helpers::DataFrame& _table, const size_t _n) const {
  if (!_rows) {
    return nullptr;
  }
  const auto& ph = placeholder();
  // The subviews put the columns of join _n at fixed places: the key at 0, the time stamp at 0
  // and, in the joined table, the upper time stamp at 1.
  const auto population = _population.create_subview(
      helpers::CreateSubviewParams{.allow_lagged_targets = false,
                                   .join_key = ph.join_keys_used_.at(_n),
                                   .colname_modifier = staging_colname,
                                   .time_stamp = ph.time_stamps_used_.at(_n)});
  const auto table = _table.create_subview(helpers::CreateSubviewParams{
      .allow_lagged_targets = ph.allow_lagged_targets_.at(_n),
      .join_key = ph.other_join_keys_used_.at(_n),
      .colname_modifier = staging_colname,
      .time_stamp = ph.other_time_stamps_used_.at(_n),
      .upper_time_stamp = ph.upper_time_stamps_used_.at(_n)});

  // Several population rows may match the same joined row; the set keeps it once and in ascending
  // order.
  std::set<size_t> taken;
  for (const auto r : *_rows) {
    const auto key = population.join_keys.at(0)[r];
    const double t =
        population.time_stamps.empty() ? 0.0 : population.time_stamps[0][r];
    for (const auto p : table.find(key, 0)) {
      const double lower =
          table.time_stamps.empty() ? 0.0 : table.time_stamps[0][p];
      // Negated so that a NaN on either side drops the match. Without time stamps on both sides
      // the test is 0.0 <= 0.0 and passes.
      if (!(lower <= t)) {
        continue;
      }
      if (table.time_stamps.size() > 1) {
        const double upper = table.time_stamps[1][p];
        // The upper bound is exclusive and NaN means no bound: at t = 5, a row valid from 3 to 5
        // is dropped, while one valid from 5 to 7 is kept.
        if (!(std::isnan(upper) || upper > t)) {
          continue;
        }
      }
      taken.insert(p);
    }
  }
  // With no match this is an empty list, not null: null would ask for all rows.
  return std::make_shared<const std::vector<size_t>>(taken.begin(),
                                                     taken.end());
}

// Puts computed columns back at their subfeature numbers, by which input_col_ refers to them. With
// _index {1, 4} and _count 5, columns 0 and 1 move to places 1 and 4, and the other three stay
// default-constructed.
helpers::Features KiteSpan::expand_subfeatures(
    const helpers::Features& _features, const std::vector<size_t>& _index,
    const size_t _count) {
  helpers::Features result;
  result.resize(_count);
  for (size_t j = 0; j < _index.size(); ++j) {
    result.at(_index[j]) = _features.at(j);
  }
  return result;
}

// Credits this model's features first, which also fills the factors, and only then the nested
// models, which share out those factors among their own columns.
std::map<schema::ColumnDescription, double> KiteSpan::column_importances(
    const std::vector<double>& _importances, const bool _as_subfeatures) const {
  const auto& features = abstract_features();
  // Fewer importances than features are accepted, and the remaining features then add nothing.
  if (_importances.size() > features.size()) {
    throw std::out_of_range("KiteSpan: " + std::to_string(_importances.size()) +
                            " importances given for " +
                            std::to_string(features.size()) + " features.");
  }
  if (!subfeatures_ || !main_table_schemas_ || !peripheral_table_schemas_) {
    debug::Assert::throw_exception("KiteSpan has not been fitted.");
  }

  schema::ImportanceMaker maker;
  auto factors = init_subimportance_factors();

  for (size_t i = 0; i < _importances.size(); ++i) {
    std::vector<std::pair<schema::ColumnDescription, double>> pairs;
    infer_importance(i, _importances[i], &factors, &pairs);
    for (const auto& [desc, value] : pairs) {
      maker.add_to_importances(desc, value);
    }
  }

  for (size_t n = 0; n < subfeatures_->size(); ++n) {
    const auto& model = (*subfeatures_)[n];
    if (!model) {
      continue;
    }
    // What the features of this model credited to subfeatures of join n serves as the nested
    // model's importances, and so on down to models without nested ones.
    for (const auto& [desc, value] :
         model->column_importances(factors.at(n), true)) {
      maker.add_to_importances(desc, value);
    }
  }

  // Comes last, so that it also acts on what the nested models added.
  if (_as_subfeatures) {
    maker.transfer_population();
  }

  return maker.importances();
}

// Passes on the whole of _x, to one column, in halves to two, or to a subfeature's factor, except
// in the default case.
void KiteSpan::infer_importance(
    const size_t _n, const double _x,
    std::vector<std::vector<double>>* _factors,
    std::vector<std::pair<schema::ColumnDescription, double>>* _out) const {
  const auto& f = abstract_features().at(_n);
  const auto p = f.peripheral_;
  const auto c = f.input_col_;
  const auto o = f.output_col_;
  const auto& P = peripheral_table_schemas_->at(p);
  const auto& M = main_table_schemas_->at(p);
  const std::string peri = schema::ColumnDescription::PERIPHERAL;
  const std::string popu = schema::ColumnDescription::POPULATION;

  const auto one = [&](const std::vector<std::string>& _cols) {
    _out->emplace_back(schema::ColumnDescription(peri, P.name_, _cols.at(c)),
                       _x);
  };

  // Comparing two columns credits both equally: 0.8 becomes 0.4 for the peripheral column and 0.4
  // for the population column.
  const auto two = [&](const std::vector<std::string>& _in,
                       const std::vector<std::string>& _outcols) {
    _out->emplace_back(schema::ColumnDescription(peri, P.name_, _in.at(c)),
                       _x * 0.5);
    _out->emplace_back(schema::ColumnDescription(popu, M.name_, _outcols.at(o)),
                       _x * 0.5);
  };

  switch (f.data_used_) {
    case DataUsed::categorical:
      one(P.categorical_);
      break;
    case DataUsed::discrete:
      one(P.discrete_);
      break;
    case DataUsed::numerical:
      one(P.numerical_);
      break;
    case DataUsed::text:
      one(P.text_);
      break;
    case DataUsed::same_units_categorical:
      two(P.categorical_, M.categorical_);
      break;
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      two(P.discrete_, M.discrete_);
      break;
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      two(P.numerical_, M.numerical_);
      break;
    case DataUsed::subfeatures:
      // Added rather than assigned, as several features may read one subfeature: 0.3 and 0.2 give
      // it 0.5.
      _factors->at(p).at(c) += _x;
      break;
    default:
      // Features over the matched rows alone ("na") credit no column.
      break;
  }
}

// Needs subfeatures_ to be set, which column_importances checks beforehand. A join without a model
// gets an empty list, so crediting a subfeature there throws in at().
std::vector<std::vector<double>> KiteSpan::init_subimportance_factors() const {
  std::vector<std::vector<double>> result;
  for (const auto& model : *subfeatures_) {
    result.emplace_back(model ? model->num_features() : 0, 0.0);
  }
  return result;
}

}  // namespace algorithm
}  // namespace kitespan
