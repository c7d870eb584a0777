#include "dravik/ensemble/DecisionTreeEnsemble.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "debug/Assert.hpp"
#include "dravik/lossfunctions/LossFunction.hpp"
#include "dravik/utils/DataFrameScatterer.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/BoostingCandidates.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/ModelJSON.hpp"
#include "learners/ThreadDriver.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace dravik {
namespace ensemble {
namespace {

using decisiontrees::DecisionTree;

std::string staging_colname(const std::string& _name) {
  return transpilation::HumanReadableSQLGenerator().make_staging_table_colname(
      _name);
}

/// The view of the population rows of worker _k.
helpers::DataFrameView scatter(const helpers::DataFrame& _population,
                               const std::vector<size_t>& _thread_nums,
                               const size_t _k) {
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < _thread_nums.size(); ++i) {
    if (_thread_nums[i] == _k) {
      rows->push_back(i);
    }
  }
  return helpers::DataFrameView(_population, rows);
}

/// A log line of worker 0; every worker meets the others there, so that a
/// logger that fails stops all of them at the same point.
void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
         const size_t _k, learners::Communicator* _comm,
         const std::string& _msg) {
  if (_k == 0 && _logger) {
    _logger->log(_msg);
  }
  _comm->barrier();
}

using Candidate = learners::BoostingCandidate<DecisionTree>;

}  // namespace

DecisionTreeEnsemble::DecisionTreeEnsemble(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder)
    : hyperparameters_(_hyperparameters),
      peripheral_(_peripheral),
      placeholder_(_placeholder) {
  if (!hyperparameters_) {
    debug::Assert::throw_exception("Model has no hyperparameters.");
  }
  loss_function_ = hyperparameters_->loss_function_;
  // Fails for an unknown name.
  lossfunctions::LossFunctionParser::parse(
      loss_function_, hyperparameters_,
      std::make_shared<std::vector<double>>());
  if (placeholder_) {
    if (!peripheral_) {
      debug::Assert::throw_exception(
          "Model has no peripheral - did you maybe forget to fit it?");
    }
    check_placeholder(*placeholder_, *peripheral_);
    placeholder_->check_data_model(*peripheral_, true);
  }
}

DecisionTreeEnsemble::DecisionTreeEnsemble(const Poco::JSON::Object& _obj)
    : DecisionTreeEnsemble(
          std::make_shared<const Hyperparameters>(
              *jsonutils::JSON::get_object(_obj, "hyperparameters_")),
          _obj.has("peripheral_")
              ? std::make_shared<const std::vector<std::string>>(
                    jsonutils::JSON::array_to_vector<std::string>(
                        jsonutils::JSON::get_array(_obj, "peripheral_")))
              : nullptr,
          _obj.has("placeholder_")
              ? std::make_shared<const helpers::Placeholder>(
                    *jsonutils::JSON::get_object(_obj, "placeholder_"))
              : nullptr) {
  initial_prediction_ =
      jsonutils::JSON::get_value<double>(_obj, "initial_prediction_");
  if (_obj.has("population_schema_")) {
    population_schema_ =
        std::make_shared<const helpers::Schema>(helpers::Schema::from_json(
            *jsonutils::JSON::get_object(_obj, "population_schema_")));
    peripheral_schema_ = helpers::Schema::from_json(
        *jsonutils::JSON::get_array(_obj, "peripheral_schema_"));
  }
  allow_http_ = _obj.has("allow_http_")
                    ? jsonutils::JSON::get_value<bool>(_obj, "allow_http_")
                    : false;
  const auto trees = jsonutils::JSON::get_array(_obj, "trees_");
  for (size_t i = 0; i < trees->size(); ++i) {
    const auto t = trees->getObject(static_cast<unsigned int>(i));
    if (!t) {
      throw std::runtime_error("Dravik: tree " + std::to_string(i + 1) +
                               " of the stored learner is not an object.");
    }
    trees_.emplace_back(hyperparameters_, *t);
  }
  const auto subensembles =
      learners::SubensembleJSON::read(_obj, placeholder_.get(), "Dravik");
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
      if (!sub->placeholder_ || sub->placeholder_->name_ != name) {
        throw std::runtime_error(
            "The stored Dravik learner holds a sub-ensemble of another table "
            "than '" +
            name + "'.");
      }
    }
    if (avg->num_features() != sum->num_features()) {
      throw std::runtime_error(
          "The stored Dravik learner holds AVG and SUM sub-ensembles of "
          "different sizes.");
    }
    subensembles_avg_[i] = avg;
    subensembles_sum_[i] = sum;
  }
  for (const auto& t : trees_) {
    t.check_subfeatures(num_subfeatures(t.peripheral_used()));
  }
  if (!trees_.empty()) {
    // What the trees name must exist in the stored data model.
    if (!population_schema_ || !peripheral_schema_ || !placeholder_) {
      throw std::runtime_error(
          "The stored Dravik learner has trees but no schemas.");
    }
    for (const auto& t : trees_) {
      if (t.peripheral_used() >= placeholder_->joined_tables_.size() &&
          t.peripheral_used() >= peripheral_schema_->size()) {
        throw std::runtime_error(
            "The stored Dravik learner has a tree on a peripheral table that "
            "its data model does not hold.");
      }
    }
  }
}

void DecisionTreeEnsemble::check_placeholder(
    const helpers::Placeholder& _placeholder,
    const std::vector<std::string>& _peripheral) {
  for (const auto& joined : _placeholder.joined_tables_) {
    if (std::find(_peripheral.begin(), _peripheral.end(), joined.name_) ==
        _peripheral.end()) {
      throw std::runtime_error("Table  named '" + joined.name_ +
                               "' not among peripheral tables!");
    }
    check_placeholder(joined, _peripheral);
  }
}

const Hyperparameters& DecisionTreeEnsemble::hyperparameters() const {
  if (!hyperparameters_) {
    debug::Assert::throw_exception("Model has no hyperparameters.");
  }
  return *hyperparameters_;
}

const std::vector<std::string>& DecisionTreeEnsemble::peripheral() const {
  if (!peripheral_) {
    debug::Assert::throw_exception(
        "Model has no peripheral - did you maybe forget to fit it?");
  }
  return *peripheral_;
}

const helpers::Placeholder& DecisionTreeEnsemble::placeholder() const {
  if (!placeholder_) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  return *placeholder_;
}

void DecisionTreeEnsemble::check_plausibility_of_targets(
    const helpers::DataFrame& _population) const {
  if (_population.targets.empty()) {
    throw std::runtime_error(
        "The population table must have at least one target column!");
  }
  for (const auto& col : _population.targets) {
    for (size_t i = 0; i < col.nrows; ++i) {
      if (!std::isfinite(col[i])) {
        throw std::runtime_error("Target values can not be NULL or infinite!");
      }
    }
  }
  if (loss_function_ == "SquareLoss") {
    return;
  }
  for (const auto& col : _population.targets) {
    for (size_t i = 0; i < col.nrows; ++i) {
      if (col[i] != 0.0 && col[i] != 1.0) {
        throw std::runtime_error(
            "Target values for a classification problem have to be 0.0 or "
            "1.0!");
      }
    }
  }
}

std::pair<size_t, std::vector<size_t>> DecisionTreeEnsemble::calc_thread_nums(
    const helpers::DataFrame& _population) const {
  const auto requested = utils::DataFrameScatterer::requested_threads(
      hyperparameters().num_threads_, std::thread::hardware_concurrency());
  auto [nums, available] = utils::DataFrameScatterer::build_thread_nums(
      _population.join_keys, requested);
  return {std::max<size_t>(1, std::min(requested, available)), nums};
}

helpers::TableHolder DecisionTreeEnsemble::make_table_holder(
    const std::optional<const helpers::FeatureContainer>& _container,
    const std::vector<helpers::DataFrame>& _peripheral,
    const helpers::DataFrameView& _population,
    const std::optional<helpers::RowIndexContainer>& _row_indices,
    const std::optional<helpers::WordIndexContainer>& _word_indices) const {
  return helpers::TableHolder(
      helpers::TableHolderParams{.feature_container = _container,
                                 .colname_modifier = staging_colname,
                                 .peripheral = _peripheral,
                                 .peripheral_names = peripheral(),
                                 .placeholder = placeholder(),
                                 .population = _population,
                                 .row_indices = _row_indices,
                                 .word_indices = _word_indices});
}

void DecisionTreeEnsemble::fit(const helpers::FitParams& _params) {
  if (!trees_.empty()) {
    throw std::runtime_error("Dravik model has already been fitted!");
  }
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "The population table needs to contain at least some data!");
  }
  check_plausibility_of_targets(_params.population);
  placeholder();
  peripheral();

  const auto workers = calc_thread_nums(_params.population);
  const auto num_workers = workers.first;
  const auto& thread_nums = workers.second;

  auto schemas = std::make_shared<Schemas>();
  for (const auto& df : _params.peripheral) {
    schemas->push_back(df.to_schema());
  }
  const std::shared_ptr<const Schemas> peripheral_schema = schemas;

  std::atomic<bool> failed = false;
  learners::Communicator comm(num_workers, failed);
  Level level;
  double initial_prediction = 0.0;

  learners::ThreadDriver::run(
      num_workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        Level own;
        double own_initial = 0.0;
        fit_worker(_params, peripheral_schema, thread_nums, _k, &comm, &own,
                   &own_initial);
        if (_k == 0) {
          level = std::move(own);
          initial_prediction = own_initial;
        }
      },
      &failed);

  // Only a complete fit changes the learner; it then holds exactly what
  // its JSON holds.
  DecisionTreeEnsemble fitted(*this);
  fitted.population_schema_ =
      std::make_shared<const helpers::Schema>(_params.population.to_schema());
  fitted.peripheral_schema_ = peripheral_schema;
  fitted.initial_prediction_ = initial_prediction;
  fitted.trees_ = std::move(level.trees);
  fitted.subensembles_avg_ = std::move(level.avg);
  fitted.subensembles_sum_ = std::move(level.sum);
  *this = DecisionTreeEnsemble(*fitted.to_json_obj(false));
}

void DecisionTreeEnsemble::fit_worker(
    const helpers::FitParams& _params,
    const std::shared_ptr<const Schemas>& _peripheral_schema,
    const std::vector<size_t>& _thread_nums, const size_t _k,
    learners::Communicator* _comm, Level* _level,
    double* _initial_prediction) const {
  const auto& hp = hyperparameters();
  const auto population = scatter(_params.population, _thread_nums, _k);

  auto targets = std::make_shared<std::vector<double>>(population.nrows());
  for (size_t i = 0; i < population.nrows(); ++i) {
    (*targets)[i] = _params.population.targets.at(0)[population.row(i)];
  }
  const auto loss = lossfunctions::LossFunctionParser::parse(
      loss_function_, hyperparameters_, targets);
  loss->set_comm(_comm);

  std::vector<double> sums = {
      std::accumulate(targets->begin(), targets->end(), 0.0),
      static_cast<double>(targets->size())};
  loss->reduce(&sums);
  double initial = sums[0] / sums[1];
  loss->apply_inverse(&initial);
  *_initial_prediction = initial;

  loss->init_yhat_old(initial);
  loss->calc_gradients();
  loss->calc_sampling_rate(hp.sampling_factor_);

  const auto holder =
      make_table_holder(_params.feature_container, _params.peripheral,
                        population, _params.row_indices, _params.word_indices);

  const Run run{.loss = loss.get(),
                .initial_prediction = initial,
                .peripheral_schema = _peripheral_schema,
                .logger = _params.logger,
                .worker = _k,
                .comm = _comm};
  if (hp.num_features_ < 0 || hp.num_subfeatures_ < 0) {
    throw std::runtime_error(
        "Dravik: the numbers of features and subfeatures can not be "
        "negative.");
  }
  fit_level(run, holder, nullptr, static_cast<size_t>(hp.num_features_),
            "Dravik: Training features...", _level);
}

void DecisionTreeEnsemble::fit_level(const Run& _run,
                                     const helpers::TableHolder& _holder,
                                     const learners::RowMap* _map,
                                     const size_t _num_features,
                                     const std::string& _message,
                                     Level* _level) const {
  // The sub-ensembles first: each is fitted against the loss and leaves it
  // as it found it.
  learners::SubensembleFit::fit(*this, _run, _holder, _map, "Dravik", _level);

  const auto subfeatures = make_subfeatures(
      _level->avg, _level->sum, _holder, _run.logger, _run.worker, _run.comm);

  log(_run.logger, _run.worker, _run.comm, _message);

  while (_level->trees.size() < _num_features) {
    fit_iteration(_run, _holder, _map, subfeatures, _num_features,
                  &_level->trees);
    log(_run.logger, _run.worker, _run.comm,
        "Trained new features. Progress: " +
            std::to_string(_level->trees.size() * 100 / _num_features) + "%.");
  }
}

void DecisionTreeEnsemble::fit_iteration(
    const Run& _run, const helpers::TableHolder& _holder,
    const learners::RowMap* _map, const learners::Subfeatures& _subfeatures,
    const size_t _num_features, std::vector<DecisionTree>* _trees) const {
  const auto& hp = hyperparameters();
  auto* loss = _run.loss;
  loss->make_sample_weights();
  const auto mapped_weights = _map
                                  ? _map->sample_weights(loss->sample_weights())
                                  : std::vector<double>();
  const auto& weights = _map ? mapped_weights : loss->sample_weights();

  std::vector<Candidate> candidates;
  for (size_t n = 0; n < _holder.main_tables_.size(); ++n) {
    if (n < _holder.propositionalization_.size() &&
        _holder.propositionalization_[n]) {
      continue;
    }
    const auto& pop = _holder.main_tables_.at(n);
    const auto& per = _holder.peripheral_tables_.at(n);
    const auto* sf = n < _subfeatures.size() && _subfeatures[n].size() > 0
                         ? &_subfeatures[n]
                         : nullptr;

    std::vector<containers::Match> matches;
    std::vector<learners::Match> found;
    for (size_t pos = 0; pos < pop.nrows(); ++pos) {
      if (weights[pos] <= 0.0) {
        continue;
      }
      learners::Matchmaker::make_matches(pop, per, pop.row(pos), &found);
      for (const auto& m : found) {
        matches.push_back(
            containers::Match{.ix_input = m.ix_input, .ix_output = pos});
      }
    }

    for (const auto kind : {aggregations::Aggregation::Kind::avg,
                            aggregations::Aggregation::Kind::sum}) {
      DecisionTree tree(hyperparameters_, aggregations::Aggregation(kind), n);
      auto own_matches = matches;
      tree.fit(pop, per, sf, &own_matches, loss, _map);
      auto predictions = tree.transform(pop, per, sf);
      if (_map) {
        predictions = _map->apply(predictions);
      }
      for (auto& p : predictions) {
        p += tree.intercept();
      }
      tree.set_update_rate(loss->calc_update_rate(predictions));
      const double value =
          loss->calc_loss(tree.update_rate(), 0.0, predictions);
      candidates.push_back(
          Candidate{std::move(tree), value, std::move(predictions)});
    }
  }

  learners::keep_best_candidates(&candidates, _num_features, hp.shrinkage_,
                                 "Dravik", loss, _trees);
}

learners::Subfeatures DecisionTreeEnsemble::make_subfeatures(
    const Subensembles& _avg, const Subensembles& _sum,
    const helpers::TableHolder& _holder,
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const size_t _k, learners::Communicator* _comm) {
  return learners::SubensembleFit::predict(_avg, _sum, _holder, _logger, _k,
                                           _comm, "Dravik");
}

void DecisionTreeEnsemble::predict(
    const helpers::TableHolder& _holder,
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const size_t _k, learners::Communicator* _comm,
    std::vector<std::shared_ptr<const std::vector<double>>>* _out) const {
  learners::SubensembleFit::predict_all(
      *this, _holder, _logger, _k, _comm, "Dravik",
      [&](const std::string& _msg) { log(_logger, _k, _comm, _msg); }, _out);
}

size_t DecisionTreeEnsemble::num_subfeatures(const size_t _p) const {
  return learners::SubensembleFit::num_subfeatures(subensembles_avg_,
                                                   subensembles_sum_, _p);
}

helpers::Features DecisionTreeEnsemble::transform(
    const helpers::TransformParams& _params) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  for (const auto f : _params.index) {
    if (f >= trees_.size()) {
      throw std::runtime_error("Dravik: the learner has no feature number " +
                               std::to_string(f + 1) + ".");
    }
  }
  helpers::Features features(_params.population.nrows(), _params.index.size(),
                             _params.temp_dir);

  const auto workers = calc_thread_nums(_params.population);
  const auto num_workers = workers.first;
  const auto& thread_nums = workers.second;
  std::atomic<bool> failed = false;
  learners::Communicator comm(num_workers, failed);
  learners::ThreadDriver::run(
      num_workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        transform_worker(_params, thread_nums, _k, &comm, &features);
      },
      &failed);
  return features;
}

void DecisionTreeEnsemble::transform_worker(
    const helpers::TransformParams& _params,
    const std::vector<size_t>& _thread_nums, const size_t _k,
    learners::Communicator* _comm, helpers::Features* _features) const {
  const auto population = scatter(_params.population, _thread_nums, _k);
  const auto holder =
      make_table_holder(_params.feature_container, _params.peripheral,
                        population, std::nullopt, _params.word_indices);

  const auto subfeatures = make_subfeatures(
      subensembles_avg_, subensembles_sum_, holder, _params.logger, _k, _comm);

  log(_params.logger, _k, _comm, "Dravik: Building features...");

  learners::SubensembleFit::apply(
      *this, holder, subfeatures, _params.index,
      [&](const std::string& _msg) { log(_params.logger, _k, _comm, _msg); },
      [&](const size_t _j, const auto& _pop,
          const std::vector<double>& _values) {
        auto* out = (*_features)[_j].data();
        for (size_t i = 0; i < _values.size(); ++i) {
          out[_pop.row(i)] = _values[i];
        }
      });
}

Poco::JSON::Object::Ptr DecisionTreeEnsemble::to_json_obj(
    const bool _schema_only) const {
  Poco::JSON::Object::Ptr obj = learners::model_json_head(
      "Dravik", hyperparameters().to_json_obj(), peripheral_, placeholder_,
      population_schema_, peripheral_schema_);
  if (_schema_only) {
    return obj;
  }
  obj->set("allow_http_", allow_http_);
  obj->set("initial_prediction_", initial_prediction_);
  Poco::JSON::Array::Ptr trees(new Poco::JSON::Array());
  for (const auto& t : trees_) {
    trees->add(t.to_json_obj());
  }
  obj->set("trees_", trees);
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

void DecisionTreeEnsemble::subfeatures_to_sql(
    const helpers::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, std::vector<std::string>* _sql) const {
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    if (!subensembles_avg_[i]) {
      continue;
    }
    const auto& avg = *subensembles_avg_[i];
    const auto& sum = *subensembles_sum_.at(i);
    const auto& subtrees = _vocabulary.subtrees();
    const auto& vocabulary =
        i < subtrees.size() && subtrees[i] ? *subtrees[i] : _vocabulary;
    const auto prefix = learners::SubfeatureSQL::sub_prefix(_prefix, i);
    for (const auto& [sub, offset] :
         {std::make_pair(&avg, size_t(0)),
          std::make_pair(&sum, avg.num_features())}) {
      const auto sql =
          sub->to_sql(_categories, vocabulary, _dialect, prefix, offset, true);
      _sql->insert(_sql->end(), sql.begin(), sql.end());
    }
    const auto n = avg.num_features() + sum.num_features();
    if (n > 0) {
      if (!peripheral_schema_) {
        debug::Assert::throw_exception(
            "Model has no peripheral schema - did you maybe forget to fit "
            "it?");
      }
      _sql->push_back(learners::SubfeatureSQL::table(
          *_dialect,
          learners::SubfeatureSQL::staging_table(
              *peripheral_schema_, avg.placeholder().name_, "Dravik"),
          _prefix, i, n));
    }
  }
}

std::vector<std::string> DecisionTreeEnsemble::to_sql(
    const helpers::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset,
    const bool _subfeatures) const {
  const auto& ph = placeholder();
  const auto& flags = ph.propositionalization_;
  const bool population_props =
      std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
  std::vector<std::string> result;
  if (_subfeatures) {
    subfeatures_to_sql(_categories, _vocabulary, _dialect, _prefix, &result);
  }
  for (size_t i = 0; i < trees_.size(); ++i) {
    const auto p = trees_[i].peripheral_used();
    bool peripheral_props = false;
    if (p < ph.joined_tables_.size()) {
      const auto& sub = ph.joined_tables_[p].propositionalization_;
      peripheral_props =
          std::any_of(sub.begin(), sub.end(), [](bool b) { return b; });
    }
    result.push_back(trees_[i].to_sql(_categories, _vocabulary, _dialect,
                                      _prefix, std::to_string(_offset + i + 1),
                                      population_props, peripheral_props,
                                      num_subfeatures(p) > 0));
  }
  return result;
}

std::map<helpers::ColumnDescription, double>
DecisionTreeEnsemble::column_importances(
    const std::vector<double>& _factors,
    const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
        _container,
    const bool _subfeatures) const {
  helpers::ImportanceMaker total;
  for (size_t i = 0; i < trees_.size(); ++i) {
    const double factor = _factors.at(i);
    if (factor == 0.0) {
      continue;
    }
    const auto p = trees_[i].peripheral_used();
    const auto a = p < subensembles_avg_.size() && subensembles_avg_[p]
                       ? subensembles_avg_[p]->num_features()
                       : size_t(0);
    helpers::ImportanceMaker maker(a, num_subfeatures(p) - a);
    trees_[i].column_importances(&maker);
    if (a + maker.importance_factors2().size() > 0) {
      // A subfeature's share goes to the columns its sub-ensemble uses.
      const auto& subs = _container ? _container->subcontainers() : nullptr;
      const auto sub_container =
          subs && p < subs->size() ? subs->at(p) : nullptr;
      maker.merge(subensembles_avg_[p]->column_importances(
          maker.importance_factors1(), sub_container, true));
      maker.merge(subensembles_sum_.at(p)->column_importances(
          maker.importance_factors2(), sub_container, true));
    }
    if (_container) {
      handle_kite_span_importances(trees_[i], *_container, _subfeatures,
                                   &maker);
    }
    maker.normalize();
    maker.multiply(factor);
    total.merge(maker.importances());
  }
  if (_subfeatures) {
    total.transfer_population();
  }
  return total.importances();
}

void DecisionTreeEnsemble::handle_kite_span_importances(
    const DecisionTree& _tree,
    const kitespan::subfeatures::KiteSpanContainer& _container,
    const bool _subfeatures, helpers::ImportanceMaker* _maker) const {
  _container.pass_on_importances(_tree.output().get(), _tree.input().get(),
                                 _tree.peripheral_used(), _subfeatures, _maker);
}

}  // namespace ensemble
}  // namespace dravik
