#include "quillan/ensemble/DecisionTreeEnsemble.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "util/RandomDraws.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/Communicator.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"
#include "learners/Subensembles.hpp"
#include "learners/ThreadDriver.hpp"
#include "quillan/criteria/Criterion.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace ensemble {
namespace {

using decisiontrees::DecisionTree;
using enums::DataUsed;
using jsonutils::JSON;

/// Every aggregation name the learner knows; only some have instances in
/// this build.
const std::vector<std::string>& known_aggregations() {
  static const std::vector<std::string> names = {"AVG",
                                                 "COUNT",
                                                 "COUNT DISTINCT",
                                                 "COUNT MINUS COUNT DISTINCT",
                                                 "FIRST",
                                                 "LAST",
                                                 "MAX",
                                                 "MEDIAN",
                                                 "MIN",
                                                 "SKEW",
                                                 "STDDEV",
                                                 "SUM",
                                                 "VAR"};
  return names;
}

bool comparison_only(const helpers::Column<double>& _col) {
  return _col.unit.find("comparison only") != std::string::npos;
}

/// A position from lo to hi drawn by rejection, as every worker does.
size_t draw(std::mt19937* _rng, const size_t _lo, const size_t _hi) {
  return _lo + engine::utils::draw_below(_rng, _hi - _lo + 1);
}

size_t broadcast_position(learners::Communicator* _comm, const size_t _worker,
                          const size_t _k) {
  std::vector<double> v = {static_cast<double>(_k)};
  _comm->broadcast(_worker, &v);
  _comm->barrier();
  return static_cast<size_t>(v[0]);
}

void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
         const size_t _worker, const std::string& _msg) {
  if (_worker == 0 && _logger) {
    // A logger fails when its client has gone; the call then ends as
    // interrupted, and the other workers stop at their next collective step.
    try {
      _logger->log(_msg);
    } catch (const std::exception&) {
      throw std::runtime_error("Interrupted.");
    }
  }
}

}  // namespace

DecisionTreeEnsemble::DecisionTreeEnsemble(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder)
    : hyperparameters_(_hyperparameters),
      peripheral_(_peripheral),
      placeholder_(_placeholder) {
  if (!placeholder_) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  if (!peripheral_) {
    debug::Assert::throw_exception("Model has no peripheral tables.");
  }
  placeholder_->check_data_model(*peripheral_, true);
}

DecisionTreeEnsemble::DecisionTreeEnsemble(const Poco::JSON::Object& _obj)
    : DecisionTreeEnsemble(std::make_shared<const Hyperparameters>(
                               *JSON::get_object(_obj, "hyperparameters_")),
                           std::make_shared<const std::vector<std::string>>(
                               JSON::array_to_vector<std::string>(
                                   JSON::get_array(_obj, "peripheral_"))),
                           std::make_shared<const helpers::Placeholder>(
                               *JSON::get_object(_obj, "placeholder_"))) {
  if (_obj.has("population_schema_")) {
    population_schema_ =
        std::make_shared<const helpers::Schema>(helpers::Schema::from_json(
            *JSON::get_object(_obj, "population_schema_")));
    Schemas schemas;
    const auto arr = JSON::get_object_array(_obj, "peripheral_schema_");
    for (size_t i = 0; i < arr->size(); ++i) {
      schemas.push_back(helpers::Schema::from_json(
          *arr->getObject(static_cast<unsigned>(i))));
    }
    peripheral_schema_ = std::make_shared<const Schemas>(std::move(schemas));
  }
  if (_obj.has("features_")) {
    const auto features = JSON::get_object_array(_obj, "features_");
    for (size_t i = 0; i < features->size(); ++i) {
      trees_.emplace_back(*features->getObject(static_cast<unsigned>(i)),
                          hyperparameters_->tree_hyperparameters_);
    }
    targets_ =
        JSON::array_to_vector<std::string>(JSON::get_array(_obj, "targets_"));
  }
  if (_obj.has("features_")) {
    const auto subensembles =
        learners::SubensembleJSON::read(_obj, placeholder_.get(), "Quillan");
    subensembles_avg_.assign(subensembles.size(), nullptr);
    subensembles_sum_.assign(subensembles.size(), nullptr);
    for (size_t i = 0; i < subensembles.size(); ++i) {
      if (!subensembles[i].first) {
        continue;
      }
      auto avg =
          std::make_shared<const DecisionTreeEnsemble>(*subensembles[i].first);
      auto sum =
          std::make_shared<const DecisionTreeEnsemble>(*subensembles[i].second);
      const auto& name = placeholder_->joined_tables_.at(i).name_;
      for (const auto& sub : {avg, sum}) {
        if (sub->placeholder().name_ != name) {
          throw std::runtime_error(
              "The stored Quillan learner holds a sub-ensemble of another "
              "table than '" +
              name + "'.");
        }
      }
      if (avg->num_features() != sum->num_features()) {
        throw std::runtime_error(
            "The stored Quillan learner holds AVG and SUM sub-ensembles of "
            "different sizes.");
      }
      subensembles_avg_[i] = avg;
      subensembles_sum_[i] = sum;
    }
  }
  // A fitted learner is checked against its own schemas before it is used.
  for (const auto& tree : trees_) {
    if (peripheral_schema_ && tree.peripheral() >= peripheral_schema_->size()) {
      throw std::runtime_error(
          "The stored feature learner names a peripheral table its schemas "
          "do not hold.");
    }
    if (tree.peripheral() >= placeholder_->joined_tables_.size()) {
      throw std::runtime_error(
          "The stored feature learner names a join its data model does not "
          "hold.");
    }
  }
}

const DecisionTreeEnsemble::Hyperparameters&
DecisionTreeEnsemble::hyperparameters() const {
  if (!hyperparameters_) {
    debug::Assert::throw_exception("Model has no hyperparameters.");
  }
  return *hyperparameters_;
}

const helpers::Placeholder& DecisionTreeEnsemble::placeholder() const {
  if (!placeholder_) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  return *placeholder_;
}

void DecisionTreeEnsemble::check_targets(
    const helpers::DataFrame& _population) const {
  if (_population.targets.empty()) {
    throw std::runtime_error(
        "The population table must have at least one target column!");
  }
  for (const auto& col : _population.targets) {
    for (const auto y : col) {
      if (!std::isfinite(y)) {
        throw std::runtime_error("Target values can not be NULL or infinite!");
      }
    }
  }
  if (hyperparameters().loss_function_ == "SquareLoss") {
    return;
  }
  for (const auto& col : _population.targets) {
    for (const auto y : col) {
      if (y != 0.0 && y != 1.0) {
        throw std::runtime_error(
            "Target values for a classification problem have to be 0.0 or "
            "1.0!");
      }
    }
  }
}

void DecisionTreeEnsemble::check_aggregations() const {
  const auto& known = known_aggregations();
  for (const auto& name : hyperparameters().aggregation_) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw std::runtime_error("Aggregation of type '" + name + "' not known!");
    }
  }
  const auto& hp = hyperparameters();
  if (hp.loss_function_ != "SquareLoss" &&
      hp.loss_function_ != "CrossEntropyLoss") {
    throw std::runtime_error("Loss Function of type '" + hp.loss_function_ +
                             "' not known!");
  }
}

std::pair<std::vector<size_t>, size_t> DecisionTreeEnsemble::thread_numbers(
    const helpers::DataFrame& _population, const size_t _num_threads) {
  return learners::Scatterer::deal(_population.join_keys, _num_threads);
}

std::shared_ptr<const std::vector<size_t>> DecisionTreeEnsemble::rows_of(
    const std::vector<size_t>& _threads, const size_t _worker) {
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < _threads.size(); ++i) {
    if (_threads[i] == _worker) {
      rows->push_back(i);
    }
  }
  return rows;
}

helpers::TableHolder DecisionTreeEnsemble::make_table_holder(
    const helpers::FitParams& _params,
    const helpers::DataFrameView& _population) const {
  return helpers::TableHolder(
      with_subfeatures(make_holder_params(_params, _population),
                       subensembles_avg_, subensembles_sum_));
}

helpers::TableHolderParams DecisionTreeEnsemble::make_holder_params(
    const helpers::FitParams& _params,
    const helpers::DataFrameView& _population) const {
  return helpers::TableHolderParams{
      .feature_container = _params.feature_container,
      .colname_modifier = [](const std::string& _s) { return _s; },
      .peripheral = _params.peripheral,
      .peripheral_names = peripheral(),
      .placeholder = placeholder(),
      .population = _population,
      // Row indices only where every peripheral table has its own.
      .row_indices =
          _params.row_indices.peripheral().size() >= _params.peripheral.size()
              ? std::optional<helpers::RowIndexContainer>(_params.row_indices)
              : std::nullopt,
      .word_indices = _params.word_indices};
}

helpers::TableHolderParams DecisionTreeEnsemble::sub_params(
    const helpers::TableHolderParams& _tp, const size_t _i) const {
  // As the table holder makes its subtables.
  const auto& joined = _tp.placeholder.joined_tables_.at(_i);
  const auto ix = helpers::TableHolder::find_peripheral_ix(_tp.peripheral_names,
                                                           joined.name_);
  std::optional<helpers::RowIndexContainer> row_indices;
  if (_tp.row_indices) {
    row_indices.emplace(_tp.row_indices->peripheral().at(ix),
                        _tp.row_indices->peripheral());
  }
  std::optional<helpers::WordIndexContainer> word_indices;
  if (_tp.word_indices) {
    word_indices.emplace(_tp.word_indices->peripheral().at(ix),
                         _tp.word_indices->peripheral());
  }
  return helpers::TableHolderParams{
      .feature_container =
          helpers::TableHolder::subcontainer(_tp.feature_container, _i),
      .colname_modifier = _tp.colname_modifier,
      .peripheral = _tp.peripheral,
      .peripheral_names = _tp.peripheral_names,
      .placeholder = joined,
      .population = helpers::TableHolder::make_output(_tp, _i, ix),
      .row_indices = row_indices,
      .word_indices = word_indices};
}

helpers::TableHolderParams DecisionTreeEnsemble::with_subfeatures(
    const helpers::TableHolderParams& _tp, const Subensembles& _avg,
    const Subensembles& _sum) const {
  const auto& joined = _tp.placeholder.joined_tables_;
  std::vector<std::vector<helpers::Column<double>>> columns(joined.size());
  bool any = false;
  for (size_t i = 0; i < joined.size() && i < _avg.size(); ++i) {
    if (!_avg[i]) {
      continue;
    }
    if (i >= _sum.size() || !_sum[i]) {
      throw std::runtime_error(
          "Quillan: an AVG sub-ensemble has no SUM sub-ensemble.");
    }
    const auto sub = sub_params(_tp, i);
    auto values = _avg[i]->features_for(sub);
    auto more = _sum[i]->features_for(sub);
    values.insert(values.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    const auto ix = helpers::TableHolder::find_peripheral_ix(
        _tp.peripheral_names, joined[i].name_);
    const auto nrows = _tp.peripheral.at(ix).nrows();
    const auto& rows = sub.population;
    for (size_t j = 0; j < values.size(); ++j) {
      // By row number of the joined table; rows its sub-ensembles do not
      // see are NULL.
      auto dense = std::make_shared<std::vector<double>>(
          nrows, std::numeric_limits<double>::quiet_NaN());
      for (size_t e = 0; e < rows.nrows() && e < values[j].size(); ++e) {
        if (rows.row(e) < nrows) {
          (*dense)[rows.row(e)] = values[j][e];
        }
      }
      columns[i].emplace_back(std::shared_ptr<const std::vector<double>>(dense),
                              learners::SubfeatureSQL::colname(i, j));
      any = true;
    }
  }
  if (!any) {
    return _tp;
  }
  helpers::FeatureContainer container;
  auto subcontainers =
      std::make_shared<std::vector<std::optional<helpers::FeatureContainer>>>(
          joined.size());
  const auto& old = _tp.feature_container;
  if (old) {
    container.features = old->features;
    for (size_t i = 0; old->subcontainers && i < old->subcontainers->size() &&
                       i < joined.size();
         ++i) {
      (*subcontainers)[i] = old->subcontainers->at(i);
    }
  }
  for (size_t i = 0; i < joined.size(); ++i) {
    if (columns[i].empty()) {
      continue;
    }
    auto features = std::make_shared<std::vector<helpers::Column<double>>>();
    auto& sub = (*subcontainers)[i];
    if (sub && sub->features) {
      for (const auto& c : *sub->features) {
        features->push_back(c);
      }
    }
    for (const auto& c : columns[i]) {
      features->push_back(c);
    }
    helpers::FeatureContainer next;
    next.features = features;
    next.subcontainers = sub ? sub->subcontainers : nullptr;
    sub = next;
  }
  container.subcontainers = subcontainers;
  return helpers::TableHolderParams{.feature_container = container,
                                    .colname_modifier = _tp.colname_modifier,
                                    .peripheral = _tp.peripheral,
                                    .peripheral_names = _tp.peripheral_names,
                                    .placeholder = _tp.placeholder,
                                    .population = _tp.population,
                                    .row_indices = _tp.row_indices,
                                    .word_indices = _tp.word_indices};
}

std::vector<std::vector<double>> DecisionTreeEnsemble::features_for(
    const helpers::TableHolderParams& _tp) const {
  const helpers::TableHolder holder(
      with_subfeatures(_tp, subensembles_avg_, subensembles_sum_));
  std::vector<std::vector<double>> result;
  for (const auto& tree : trees_) {
    const auto p = tree.peripheral();
    result.push_back(tree.transform(holder.main_tables_.at(p),
                                    holder.peripheral_tables_.at(p)));
  }
  return result;
}

std::vector<DecisionTree> DecisionTreeEnsemble::build_candidates(
    const helpers::TableHolder& _holder,
    const std::vector<descriptors::SameUnits>& _same_units,
    const size_t _feature, std::mt19937* _rng, learners::Communicator* _comm,
    const size_t _worker) const {
  const auto& hp = hyperparameters();
  const auto& tree_hp = hp.tree_hyperparameters_;
  std::vector<DecisionTree> candidates;
  for (size_t n = 0; n < _holder.peripheral_tables_.size(); ++n) {
    if (n < _holder.propositionalization_.size() &&
        _holder.propositionalization_[n]) {
      continue;
    }
    const auto& df = _holder.peripheral_tables_[n];
    for (const auto& name : hp.aggregation_) {
      if (name == "COUNT") {
        candidates.emplace_back(name, DataUsed::not_applicable, 0, n, tree_hp);
        continue;
      }
      if ((name == "FIRST" || name == "LAST") && df.time_stamps.empty()) {
        continue;
      }
      if (aggregations::counts_categories(name)) {
        for (size_t i = 0; i < df.categoricals.size(); ++i) {
          if (df.categoricals[i].unit.find("comparison only") ==
              std::string::npos) {
            candidates.emplace_back(name, DataUsed::categorical_input, i, n,
                                    tree_hp);
          }
        }
      }
      for (size_t i = 0; i < df.numericals.size(); ++i) {
        if (!comparison_only(df.numericals[i])) {
          candidates.emplace_back(name, DataUsed::numerical_input, i, n,
                                  tree_hp);
        }
      }
      for (size_t i = 0; i < df.discretes.size(); ++i) {
        if (!comparison_only(df.discretes[i])) {
          candidates.emplace_back(name, DataUsed::discrete_input, i, n,
                                  tree_hp);
        }
      }
      // The differences of same-unit pairs, in their time-stamp form where
      // the pair compares time stamps; the distinct counts take none.
      if (!aggregations::counts_categories(name) && n < _same_units.size() &&
          n < _holder.main_tables_.size()) {
        const auto& su = _same_units[n];
        const auto& pop =
            static_cast<const helpers::DataFrame&>(_holder.main_tables_[n]);
        const auto add_pairs =
            [&](const std::vector<descriptors::SameUnitPair>& _pairs,
                const DataUsed _kind, const DataUsed _kind_ts) {
              for (size_t i = 0; i < _pairs.size(); ++i) {
                const auto kind =
                    descriptors::SameUnits::is_ts(pop, df, _pairs, i) ? _kind_ts
                                                                      : _kind;
                candidates.emplace_back(name, kind, i, n, tree_hp);
              }
            };
        add_pairs(su.numerical_, DataUsed::same_units_numerical,
                  DataUsed::same_units_numerical_ts);
        add_pairs(su.discrete_, DataUsed::same_units_discrete,
                  DataUsed::same_units_discrete_ts);
      }
    }
  }
  if (candidates.empty()) {
    throw std::runtime_error(
        "No candidate features: no aggregation in 'aggregation_' applies to "
        "the data model.");
  }
  if (hp.round_robin_) {
    auto kept = candidates.at(_feature % candidates.size());
    candidates.clear();
    candidates.push_back(std::move(kept));
    return candidates;
  }
  if (!(hp.share_aggregations_ >= 0.0)) {
    return candidates;
  }
  const auto c = candidates.size();
  const auto keep = static_cast<size_t>(std::min(
      hp.share_aggregations_ * static_cast<double>(c), static_cast<double>(c)));
  if (keep <= 1) {
    const auto k = broadcast_position(_comm, _worker, draw(_rng, 0, c - 1));
    auto kept = candidates.at(k);
    candidates.clear();
    candidates.push_back(std::move(kept));
    return candidates;
  }
  while (candidates.size() > keep) {
    const auto k = broadcast_position(_comm, _worker,
                                      draw(_rng, 0, candidates.size() - 1));
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return candidates;
}

void DecisionTreeEnsemble::fit(const helpers::FitParams& _params) {
  if (!trees_.empty()) {
    throw std::runtime_error("Quillan model has already been fitted!");
  }
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  check_targets(_params.population);
  check_aggregations();
  placeholder();

  const auto population_schema =
      std::make_shared<const helpers::Schema>(_params.population.to_schema());
  auto peripheral_schema = std::make_shared<Schemas>();
  for (const auto& df : _params.peripheral) {
    peripheral_schema->push_back(df.to_schema());
  }

  const auto n = learners::ThreadDriver::num_workers(
      static_cast<int>(hyperparameters().num_threads_));
  const auto [threads, distinct] = thread_numbers(_params.population, n);
  const auto d = std::max<size_t>(std::min(n, distinct), 1);
  std::vector<Level> levels(d);
  std::atomic<bool> failed = false;
  learners::Communicator comm(d, failed);
  learners::ThreadDriver::run(
      d,
      [&](const size_t _k, const std::atomic<bool>&) {
        const helpers::DataFrameView view(_params.population,
                                          rows_of(threads, _k));
        fit_worker(_params, view, &comm, _k, &levels[_k]);
      },
      &failed);

  // Only a fit that succeeded in every worker changes the learner.
  population_schema_ = population_schema;
  peripheral_schema_ = peripheral_schema;
  targets_ = {_params.population.targets.at(0).name};
  trees_ = std::move(levels[0].trees);
  subensembles_avg_ = std::move(levels[0].avg);
  subensembles_sum_ = std::move(levels[0].sum);
}

void DecisionTreeEnsemble::fit_worker(const helpers::FitParams& _params,
                                      const helpers::DataFrameView& _population,
                                      learners::Communicator* _comm,
                                      const size_t _worker,
                                      Level* _level) const {
  optimizationcriteria::RSquaredCriterion criterion(hyperparameters_,
                                                    _population, _comm);
  fit_level(make_holder_params(_params, _population), _params.logger,
            &criterion, nullptr, hyperparameters().num_features_,
            "Quillan: Training features...", _comm, _worker, _level);
}

void DecisionTreeEnsemble::fit_level(
    const helpers::TableHolderParams& _tp,
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    optimizationcriteria::RSquaredCriterion* _criterion,
    const learners::RowMap* _map, const size_t _num_features,
    const std::string& _message, learners::Communicator* _comm,
    const size_t _worker, Level* _level) const {
  const auto& hp = hyperparameters();
  const auto& ph = placeholder();

  // The sub-ensembles: all AVG ones, then all SUM ones, judged at the
  // population through the row maps; each leaves the criterion's
  // predictions at 0 and its residuals recomputed.
  {
    const helpers::TableHolder plain(_tp);
    const auto m = plain.subtables_.size();
    _level->avg.assign(m, nullptr);
    _level->sum.assign(m, nullptr);
    for (const bool avg : {true, false}) {
      for (size_t i = 0; i < m; ++i) {
        if (!plain.subtables_[i] || i >= ph.joined_tables_.size() ||
            !learners::has_subensembles(ph.joined_tables_[i])) {
          continue;
        }
        const auto sub = sub_params(_tp, i);
        const auto own_map = learners::RowMap::make(
            plain.main_tables_.at(i), plain.peripheral_tables_.at(i),
            plain.subtables_[i]->main_tables_.at(0), avg);
        // Composed with the level's own map below the population.
        const auto composed = _map ? own_map.then(*_map) : learners::RowMap();
        const auto& map = _map ? composed : own_map;
        DecisionTreeEnsemble child(
            hyperparameters_, peripheral_,
            std::make_shared<const helpers::Placeholder>(ph.joined_tables_[i]));
        Level level;
        _criterion->set_map(&map);
        child.fit_level(sub, _logger, _criterion, &map, hp.num_subfeatures_,
                        "Quillan: Training subfeatures...", _comm, _worker,
                        &level);
        _criterion->set_map(_map);
        _criterion->reset_yhat_old();
        child.population_schema_ =
            std::make_shared<const helpers::Schema>(sub.population.to_schema());
        auto schemas = std::make_shared<Schemas>();
        for (const auto& df : _tp.peripheral) {
          schemas->push_back(df.to_schema());
        }
        child.peripheral_schema_ = schemas;
        child.targets_ = targets_;
        child.trees_ = std::move(level.trees);
        child.subensembles_avg_ = std::move(level.avg);
        child.subensembles_sum_ = std::move(level.sum);
        (avg ? _level->avg : _level->sum)[i] =
            std::make_shared<const DecisionTreeEnsemble>(std::move(child));
      }
    }
  }

  const helpers::TableHolder holder(
      with_subfeatures(_tp, _level->avg, _level->sum));
  const auto& mains = holder.main_tables_;
  const auto& peripherals = holder.peripheral_tables_;
  if (mains.empty()) {
    throw std::runtime_error("You need to provide a population table!");
  }
  const auto& population = mains.at(0);
  auto& criterion = *_criterion;
  auto* _trees = &_level->trees;

  // The same-unit pairs of every peripheral table.
  const auto same_units = descriptors::SameUnits::identify(
      peripherals, static_cast<const helpers::DataFrame&>(mains.at(0)));

  const auto workspace =
      std::make_shared<aggregations::Workspace>(population.nrows());
  std::vector<double> weights(population.nrows(), 1.0);
  std::mt19937 rng(hp.seed_);

  // The matches of every row that the sample weights keep.
  std::vector<std::vector<containers::Match>> matches(peripherals.size());
  const auto make_matches = [&] {
    std::vector<learners::Match> found;
    for (size_t i = 0; i < peripherals.size() && i < mains.size(); ++i) {
      matches[i].clear();
      for (size_t j = 0; j < mains[i].nrows(); ++j) {
        if (weights[j] <= 0.0) {
          continue;
        }
        learners::Matchmaker::make_matches(mains[i], peripherals[i],
                                           mains[i].row(j), &found);
        for (const auto& f : found) {
          containers::Match m;
          m.ix_peripheral_row = f.ix_input;
          m.ix_population_row = j;
          matches[i].push_back(m);
        }
      }
    }
  };
  const bool sampling = hp.sampling_factor_ > 0.0;
  if (!sampling) {
    make_matches();
  }

  log(_logger, _worker, _message);

  const auto total = _num_features;
  for (size_t f = 0; f < total; ++f) {
    if (sampling) {
      weights = criterion.make_sample_weights(population.nrows());
      make_matches();
    }
    criterion.init(weights);
    auto candidates =
        build_candidates(holder, same_units, f, &rng, _comm, _worker);
    std::vector<double> scores;
    for (auto& tree : candidates) {
      const auto p = tree.peripheral();
      tree.set_same_units(same_units.at(p));
      auto& ms = matches.at(p);
      tree.set_values(mains.at(p), peripherals.at(p), &ms);
      std::vector<containers::Match*> ptrs;
      ptrs.reserve(ms.size());
      for (auto& m : ms) {
        ptrs.push_back(&m);
      }
      auto first = ptrs.begin();
      if (tree.aggregation() != "COUNT") {
        // Matches without a value take no part in the aggregation.
        first = std::stable_partition(ptrs.begin(), ptrs.end(),
                                      [](const containers::Match* _m) {
                                        return containers::is_null(_m->value);
                                      });
      }
      const auto aggregation = tree.make_aggregation(workspace, &criterion);
      const decisiontrees::TreeContext ctx{.aggregation = aggregation.get(),
                                           .comm = _comm,
                                           .hp = hp.tree_hyperparameters_.get(),
                                           .rng = &rng,
                                           .worker = _worker,
                                           .same_units = &same_units.at(p)};
      tree.fit(ctx, mains.at(p), peripherals.at(p), first, ptrs.end());
      scores.push_back(criterion.value());
      criterion.reset();
    }

    // The best score wins; ties (within the rounding of sums over the
    // workers) keep the earlier candidate, NaN comes last.
    size_t best = 0;
    for (size_t i = 1; i < scores.size(); ++i) {
      if (std::isnan(scores[best])
              ? !std::isnan(scores[i])
              : scores[i] >
                    scores[best] +
                        optimizationcriteria::RSquaredCriterion::tolerance(
                            scores[best])) {
        best = i;
      }
    }
    auto& tree = candidates.at(best);
    const auto p = tree.peripheral();
    tree.set_schemas(peripherals.at(p).to_schema(), mains.at(p).to_schema());
    if (hp.shrinkage_ > 0.0) {
      criterion.update_yhat_old(tree.transform(mains.at(p), peripherals.at(p)));
    }
    _trees->push_back(std::move(tree));
    log(_logger, _worker,
        "Trained FEATURE_" + std::to_string(f + 1) +
            ". Progress: " + std::to_string((f + 1) * 100 / total) + "%.");
  }
}

helpers::Features DecisionTreeEnsemble::transform(
    const helpers::TransformParams& _params) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  for (const auto ix : _params.index) {
    if (ix >= trees_.size()) {
      throw std::runtime_error("Feature " + std::to_string(ix + 1) +
                               " has not been fitted.");
    }
  }
  if (peripheral_schema_ &&
      _params.peripheral.size() < peripheral_schema_->size()) {
    throw std::runtime_error(
        "The number of peripheral tables does not match the number of "
        "peripheral placeholders.");
  }
  helpers::Features result(_params.population.nrows(), _params.index.size(),
                           _params.temp_dir);
  const auto n = learners::ThreadDriver::num_workers(
      static_cast<int>(hyperparameters().num_threads_));
  const auto [threads, distinct] = thread_numbers(_params.population, n);
  const auto d = std::max<size_t>(std::min(n, distinct), 1);
  const helpers::FitParams fit_params{
      .feature_container = _params.feature_container,
      .logger = _params.logger,
      .peripheral = _params.peripheral,
      .population = _params.population,
      .row_indices = helpers::RowIndexContainer(_params.word_indices),
      .temp_dir = _params.temp_dir,
      .word_indices = _params.word_indices};
  log(_params.logger, 0, "Quillan: Building features...");
  learners::ThreadDriver::run(
      d, [&](const size_t _k, const std::atomic<bool>& _failed) {
        const auto rows = rows_of(threads, _k);
        const helpers::DataFrameView view(_params.population, rows);
        const auto holder = make_table_holder(fit_params, view);
        for (size_t c = 0; c < _params.index.size(); ++c) {
          if (_failed) {
            return;
          }
          const auto& tree = trees_[_params.index[c]];
          const auto p = tree.peripheral();
          const auto values = tree.transform(holder.main_tables_.at(p),
                                             holder.peripheral_tables_.at(p));
          auto* out = result[c].data();
          for (size_t j = 0; j < rows->size(); ++j) {
            out[(*rows)[j]] = values[j];
          }
          log(_params.logger, _k,
              "Built FEATURE_" + std::to_string(_params.index[c] + 1) +
                  ". Progress: " +
                  std::to_string((c + 1) * 100 / _params.index.size()) + "%.");
        }
      });
  return result;
}

Poco::JSON::Object::Ptr DecisionTreeEnsemble::to_json_obj(
    const bool _schema_only) const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", "Quillan");
  obj->set("hyperparameters_", hyperparameters().to_json_obj());
  obj->set("peripheral_", JSON::vector_to_array_ptr(peripheral()));
  obj->set("placeholder_", placeholder().to_json_obj());
  if (population_schema_) {
    if (!peripheral_schema_) {
      throw std::runtime_error(
          "Model has no peripheral schema - did you maybe forget to fit it?");
    }
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& s : *peripheral_schema_) {
      arr->add(s.to_json_obj());
    }
    obj->set("peripheral_schema_", arr);
    obj->set("population_schema_", population_schema_->to_json_obj());
  }
  if (_schema_only) {
    return obj;
  }
  obj->set("allow_http_", false);
  Poco::JSON::Array::Ptr features(new Poco::JSON::Array());
  for (const auto& t : trees_) {
    features->add(t.to_json_obj());
  }
  obj->set("features_", features);
  obj->set("targets_", JSON::vector_to_array_ptr(targets_));
  std::vector<learners::SubensembleJSON::Pair> subensembles;
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    if (subensembles_avg_[i] && i < subensembles_sum_.size() &&
        subensembles_sum_[i]) {
      subensembles.emplace_back(subensembles_avg_[i]->to_json_obj(false),
                                subensembles_sum_[i]->to_json_obj(false));
    } else {
      subensembles.emplace_back(nullptr, nullptr);
    }
  }
  learners::SubensembleJSON::write(placeholder_.get(), subensembles, obj.get());
  return obj;
}

}  // namespace ensemble
}  // namespace quillan
