// The ensemble of Quillan features: settings, tables, transform, JSON.
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/Scatterer.hpp"
#include "learners/Subensembles.hpp"
#include "fibers/ThreadDriver.hpp"
#include "quillan/ensemble/WorkerLog.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace quillan {
namespace ensemble {
namespace {

using decisiontrees::DecisionTree;
using decisiontrees::enums::DataUsed;
using jsonutils::JSON;

}  // namespace

DecisionTreeEnsemble::DecisionTreeEnsemble(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder)
    : hyperparameters_(_hyperparameters),
      peripheral_(_peripheral),
      placeholder_(_placeholder) {
  // Both pointers are tested before check_data_model dereferences them. The hyperparameters are
  // not tested here; a null one shows up at the first call of hyperparameters().
  if (!placeholder_) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  if (!peripheral_) {
    debug::Assert::throw_exception("Model has no peripheral tables.");
  }
  placeholder_->check_data_model(*peripheral_, true);
}

// Delegates first, so the data model is checked before anything else is read. The schemas and the
// trees are optional: an object without "features_" gives an ensemble with no trees, targets or
// sub-ensembles.
DecisionTreeEnsemble::DecisionTreeEnsemble(const Poco::JSON::Object& _obj)
    : DecisionTreeEnsemble(std::make_shared<const Hyperparameters>(
                               *JSON::get_object(_obj, "hyperparameters_")),
                           std::make_shared<const std::vector<std::string>>(
                               JSON::array_to_vector<std::string>(
                                   JSON::get_array(_obj, "peripheral_"))),
                           std::make_shared<const helpers::Placeholder>(
                               *JSON::get_object(_obj, "placeholder_"))) {
  // The population's schema stands for both, since to_json_obj writes the two schemas together or
  // not at all.
  if (_obj.has("population_schema_")) {
    population_schema_ =
        std::make_shared<const schema::Schema>(schema::Schema::from_json(
            *JSON::get_object(_obj, "population_schema_")));
    Schemas schemas;
    const auto arr = JSON::get_object_array(_obj, "peripheral_schema_");
    for (size_t i = 0; i < arr->size(); ++i) {
      schemas.push_back(
          schema::Schema::from_json(*arr->getObject(static_cast<unsigned>(i))));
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
    // Position i in both vectors is the number of the join in the placeholder, not of a peripheral
    // table. A join without sub-ensembles keeps null in both, which with_subfeatures skips.
    subensembles_avg_.assign(subensembles.size(), nullptr);
    subensembles_sum_.assign(subensembles.size(), nullptr);
    for (size_t i = 0; i < subensembles.size(); ++i) {
      if (!subensembles[i].first) {
        continue;
      }
      // Calls this same constructor, so a sub-ensemble reads and checks its own sub-ensembles in
      // turn, down to the joins that have none.
      auto avg =
          std::make_shared<const DecisionTreeEnsemble>(*subensembles[i].first);
      auto sum =
          std::make_shared<const DecisionTreeEnsemble>(*subensembles[i].second);
      // A sub-ensemble treats the joined table as its population, so the root of its placeholder
      // has to carry that table's name. Otherwise its trees would be run on a table they were not
      // stored for.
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
  // A fitted learner is checked against its own data model before it is
  // used. A tree names a join, not a peripheral table: one table joined
  // several times has one schema and several joins.
  for (const auto& tree : trees_) {
    if (tree.peripheral() >= placeholder_->joined_tables_.size()) {
      throw std::runtime_error(
          "The stored feature learner names a join its data model does not "
          "hold.");
    }
  }
}

const DecisionTreeEnsemble::Hyperparameters&
DecisionTreeEnsemble::hyperparameters() const {
  // The constructor takes the pointer unchecked, so this is where a missing one is caught.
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

// Two passes over the targets: finite values are demanded for every loss, and the values 0 and 1
// only where the loss is not the square loss. A NaN fails the first pass and so gets the message
// about NULL.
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
  // Any other name counts as classification here, even an unknown one; check_aggregations is the
  // method that refuses unknown names.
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

// The parsed kind is dropped, as the call is made only for the error a bad name raises. The loss
// function's name is checked here as well.
void DecisionTreeEnsemble::check_aggregations() const {
  for (const auto& name : hyperparameters().aggregation_) {
    aggregations::parse_kind(name);
  }
  const auto& hp = hyperparameters();
  if (hp.loss_function_ != "SquareLoss" &&
      hp.loss_function_ != "CrossEntropyLoss") {
    throw std::runtime_error("Loss Function of type '" + hp.loss_function_ +
                             "' not known!");
  }
}

// The first part holds a worker number for each population row, as rows_of reads it; the second is
// the count by which transform limits its workers. The rows are dealt by their join keys.
std::pair<std::vector<size_t>, size_t> DecisionTreeEnsemble::thread_numbers(
    const helpers::DataFrame& _population, const size_t _num_threads) {
  return learners::Scatterer::deal(_population.join_keys, _num_threads);
}

// The row numbers come out ascending: with _threads {0, 1, 0}, worker 0 gets {0, 2} and worker 1
// gets {1}. The transform uses the same vector to build a worker's view and to put its values
// back, so position j means the same row in both.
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

// The sub-ensembles' features have to be in the parameters before the holder is built from them,
// as the trees read their columns from the holder's tables.
helpers::TableHolder DecisionTreeEnsemble::make_table_holder(
    const helpers::FitParams& _params,
    const helpers::DataFrameView& _population) const {
  return helpers::TableHolder(
      with_subfeatures(make_holder_params(_params, _population),
                       subensembles_avg_, subensembles_sum_));
}

// The names and the placeholder come from the ensemble, the tables from the caller. The tables
// therefore have to stand in the order of peripheral(), because a position found among the names
// is used to index them.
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

// Turns the parameters of this level into those of join _i, whose table becomes the population one
// level down. Two numbers are in play: _i counts joins and ix counts peripheral tables. With the
// tables A, B and the joins B, A, B, join 2 has ix 1.
helpers::TableHolderParams DecisionTreeEnsemble::sub_params(
    const helpers::TableHolderParams& _tp, const size_t _i) const {
  // As the table holder makes its subtables.
  const auto& joined = _tp.placeholder.joined_tables_.at(_i);
  const auto ix = helpers::TableHolder::find_peripheral_ix(_tp.peripheral_names,
                                                           joined.name_);
  // The joined table's own indices take the place of the population's, while the list of the
  // peripheral tables is passed on whole, because deeper joins look their tables up in it by the
  // same ix.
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

// Runs each join's sub-ensembles on its joined table and returns parameters whose feature
// container also holds their output as columns. _tp itself stays as it is. Since features_for
// calls this method again with its own sub-ensembles, the deepest joins are worked out first.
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
    // The SUM features follow the AVG ones. With three of each, j is 0 to 2 for AVG and 3 to 5 for
    // SUM; the column's name is made from i and j, so another order would give the names to other
    // features.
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
      // Spreads the values from the view's rows to the table's rows. For a table of 5 rows and a
      // view of rows 1 and 3 with the values 0.5 and 0.7, the column becomes NaN, 0.5, NaN, 0.7,
      // NaN.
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
  // Also reached where sub-ensembles exist but have no trees. The container the caller gave is
  // then passed on unchanged.
  if (!any) {
    return _tp;
  }
  helpers::FeatureContainer container;
  // One slot per join, so that a slot's position stays the join's number; joins with nothing to
  // add stay empty unless the old container fills them below.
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
    // A new vector rather than an addition to the old one: the container holds its features by
    // shared pointer, and the workers of a transform all start from the same container. Features
    // already there keep their place in front of the new columns.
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
    // Has to come before the assignment to sub, which refers to the slot itself and would lose the
    // deeper levels of the old container.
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

// Called on a sub-ensemble by with_subfeatures of the ensemble above it. The outer index of the
// result is the tree, the inner one the row of the population view in _tp, not the row of the
// table beneath.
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

// Checks the request, deals the population's rows to workers and lets each build all requested
// features for its own rows. Column c of the result belongs to _params.index[c], so the caller's
// order is kept and a feature named twice is built twice.
helpers::Features DecisionTreeEnsemble::transform(
    const helpers::TransformParams& _params) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  // Done before any worker starts, as the workers index trees_ without a check. The index counts
  // from 0 and the message from 1: with 4 trees, index 4 is reported as feature 5.
  for (const auto ix : _params.index) {
    if (ix >= trees_.size()) {
      throw std::runtime_error("Feature " + std::to_string(ix + 1) +
                               " has not been fitted.");
    }
  }
  // Tested only where a schema is stored. Tables beyond those of the schema are let through.
  if (peripheral_schema_ &&
      _params.peripheral.size() < peripheral_schema_->size()) {
    throw std::runtime_error(
        "The number of peripheral tables does not match the number of "
        "peripheral placeholders.");
  }
  helpers::Features result(_params.population.nrows(), _params.index.size(),
                           _params.temp_dir);
  // As the fit: no more workers than the rows give work to.
  const auto n = fibers::ThreadDriver::num_workers_for_rows(
      _params.population.nrows(),
      fibers::ThreadDriver::num_workers(
          static_cast<int>(hyperparameters().num_threads_)));
  const auto [threads, distinct] = thread_numbers(_params.population, n);
  // With 8 workers to be had and a distinct count of 3, three are run, and at least one always is.
  // The workers are numbered 0 to d - 1, and a row dealt to a higher number would stay unwritten.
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
  fibers::ThreadDriver::run(
      d, [&](const size_t _k, const std::atomic<bool>& _failed) {
        const auto rows = rows_of(threads, _k);
        // Each worker builds its own view and holder, sub-ensemble features included, over its own
        // rows; only the inputs are shared.
        const helpers::DataFrameView view(_params.population, rows);
        const auto holder = make_table_holder(fit_params, view);
        for (size_t c = 0; c < _params.index.size(); ++c) {
          // Looked at once per feature, so a worker stops before its next feature when the run has
          // failed elsewhere, and leaves the remaining columns of its rows unwritten.
          if (_failed) {
            return;
          }
          const auto& tree = trees_[_params.index[c]];
          const auto p = tree.peripheral();
          const auto values = tree.transform(holder.main_tables_.at(p),
                                             holder.peripheral_tables_.at(p));
          auto* out = result[c].data();
          for (size_t j = 0; j < rows->size(); ++j) {
            // Values come by position in the view and go to the population's row number: with the
            // rows {0, 2}, values[1] lands in out[2]. Every row belongs to one worker, so the
            // workers write to the same column without a lock.
            out[(*rows)[j]] = values[j];
          }
          // The percentage is of this worker's own features, in whole numbers: after the second of
          // three it is 200 / 3 = 66.
          log(_params.logger, _k,
              "Built FEATURE_" + std::to_string(_params.index[c] + 1) +
                  ". Progress: " +
                  std::to_string((c + 1) * 100 / _params.index.size()) + "%.");
        }
      });
  return result;
}

// Writes what the JSON constructor reads. With _schema_only the trees, targets and sub-ensembles
// are left out, and reading the result back gives an ensemble without trees.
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
  // Joins without a full pair are written as a null pair rather than skipped, since the position
  // is all that ties a pair to its join. Of three joins where only the middle one has
  // sub-ensembles, the list is null, pair, null.
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    if (subensembles_avg_[i] && i < subensembles_sum_.size() &&
        subensembles_sum_[i]) {
      subensembles.emplace_back(subensembles_avg_[i]->to_json_obj(false),
                                subensembles_sum_[i]->to_json_obj(false));
    } else {
      subensembles.emplace_back(nullptr, nullptr);
    }
  }
  // Goes into the same object as the features, because the constructor looks for the sub-ensembles
  // there whenever "features_" is present.
  learners::SubensembleJSON::write(placeholder_.get(), subensembles, obj.get());
  return obj;
}

}  // namespace ensemble
}  // namespace quillan
