#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "debug/Assert.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/ModelJSON.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/Scatterer.hpp"
#include "learners/ThreadDriver.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "vesko/lossfunctions/LossFunction.hpp"

namespace vesko {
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

/// A progress line of worker 0; all workers meet there, so that a logger
/// that fails ends every worker at the same point.
void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
         const size_t _k, learners::Communicator* _comm,
         const std::string& _msg) {
  if (_k == 0 && _logger) {
    try {
      _logger->log(_msg);
    } catch (const std::exception&) {
      throw std::runtime_error("Interrupted.");
    }
  }
  _comm->barrier();
}

struct Candidate {
  DecisionTree tree;
  double score;
  std::vector<double> predictions;
};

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
  // Fails for an unknown name.
  lossfunctions::LossFunction::parse(hyperparameters_->loss_function_,
                                     hyperparameters_, nullptr);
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
  }
  if (_obj.has("peripheral_schema_")) {
    peripheral_schema_ = helpers::Schema::from_json(
        *jsonutils::JSON::get_object_array(_obj, "peripheral_schema_"));
  }
  allow_http_ = _obj.has("allow_http_")
                    ? jsonutils::JSON::get_value<bool>(_obj, "allow_http_")
                    : false;
  const auto trees = jsonutils::JSON::get_array(_obj, "trees_");
  for (size_t i = 0; i < trees->size(); ++i) {
    const auto t = trees->getObject(static_cast<unsigned int>(i));
    if (!t) {
      throw std::runtime_error("Tree " + std::to_string(i) +
                               " is not a valid JSON object!");
    }
    trees_.emplace_back(hyperparameters_, *t);
  }
  // This build trains no sub-ensembles: every slot must be empty.
  for (const auto* key : {"subfeatures1_", "subfeatures2_"}) {
    const auto arr = jsonutils::JSON::get_array(_obj, key);
    for (size_t i = 0; i < arr->size(); ++i) {
      if (!arr->isNull(static_cast<unsigned int>(i))) {
        throw std::runtime_error(
            "The stored Vesko learner holds sub-ensembles, which this build "
            "can not read.");
      }
    }
  }
  if (!trees_.empty()) {
    if (!population_schema_ || !peripheral_schema_ || !placeholder_) {
      throw std::runtime_error(
          "The stored Vesko learner has trees but no schemas.");
    }
    for (const auto& t : trees_) {
      if (t.peripheral_used() >= placeholder_->joined_tables_.size()) {
        throw std::runtime_error(
            "The stored Vesko learner has a tree on a peripheral table that "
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
  if (hyperparameters().loss_function_ == "SquareLoss") {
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
  const auto setting = hyperparameters().num_threads_;
  const auto hw = std::thread::hardware_concurrency();
  const size_t requested = setting > 0 ? static_cast<size_t>(setting)
                           : hw <= 5   ? 2
                                       : hw / 2;
  const auto n = _population.nrows();
  if (_population.join_keys.empty()) {
    return {1, std::vector<size_t>(n, 0)};
  }
  // The join key with the fewest distinct keys decides.
  size_t best = 0;
  size_t fewest = std::numeric_limits<size_t>::max();
  for (size_t j = 0; j < _population.join_keys.size(); ++j) {
    const auto& col = _population.join_keys[j];
    const std::unordered_set<std::int32_t> keys(col.begin(), col.end());
    if (keys.size() < fewest) {
      fewest = keys.size();
      best = j;
    }
  }
  const auto workers = std::max<size_t>(1, std::min(requested, fewest));
  const auto& col = _population.join_keys[best];
  const std::vector<std::int32_t> keys(col.begin(), col.end());
  return {workers, learners::Scatterer::scatter(keys, workers)};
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
    throw std::runtime_error("Vesko model has already been fitted!");
  }
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  check_plausibility_of_targets(_params.population);
  placeholder();
  peripheral();

  const auto [num_workers, thread_nums] = calc_thread_nums(_params.population);

  std::atomic<bool> failed = false;
  learners::Communicator comm(num_workers, failed);
  std::vector<DecisionTree> trees;
  double initial_prediction = 0.0;

  learners::ThreadDriver::run(
      num_workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        std::vector<DecisionTree> own;
        double own_initial = 0.0;
        fit_worker(_params, thread_nums, _k, &comm, &own, &own_initial);
        if (_k == 0) {
          trees = std::move(own);
          initial_prediction = own_initial;
        }
      },
      &failed);

  // Only a complete fit changes the learner; it then holds exactly what
  // its JSON holds.
  DecisionTreeEnsemble fitted(*this);
  fitted.population_schema_ =
      std::make_shared<const helpers::Schema>(_params.population.to_schema());
  auto schemas = std::make_shared<Schemas>();
  for (const auto& df : _params.peripheral) {
    schemas->push_back(df.to_schema());
  }
  fitted.peripheral_schema_ = schemas;
  fitted.initial_prediction_ = initial_prediction;
  fitted.trees_ = std::move(trees);
  *this = DecisionTreeEnsemble(*fitted.to_json_obj(false));
}

void DecisionTreeEnsemble::fit_worker(const helpers::FitParams& _params,
                                      const std::vector<size_t>& _thread_nums,
                                      const size_t _k,
                                      learners::Communicator* _comm,
                                      std::vector<DecisionTree>* _trees,
                                      double* _initial_prediction) const {
  const auto& hp = hyperparameters();
  const auto population = scatter(_params.population, _thread_nums, _k);

  auto targets = std::make_shared<std::vector<double>>(population.nrows());
  for (size_t i = 0; i < population.nrows(); ++i) {
    (*targets)[i] = _params.population.targets.at(0)[population.row(i)];
  }
  const auto loss = lossfunctions::LossFunction::parse(
      hp.loss_function_, hyperparameters_, targets);
  loss->set_comm(_comm);
  loss->set_worker(_k);

  std::vector<double> sums = {
      std::accumulate(targets->begin(), targets->end(), 0.0),
      static_cast<double>(targets->size())};
  _comm->all_reduce_sum(&sums);
  double initial = sums[0] / sums[1];
  loss->apply_inverse(&initial);
  *_initial_prediction = initial;

  loss->init_yhat_old(initial);
  loss->calc_gradients();
  loss->calc_sampling_rate(hp.sampling_factor_);

  const auto holder =
      make_table_holder(_params.feature_container, _params.peripheral,
                        population, _params.row_indices, _params.word_indices);

  log(_params.logger, _k, _comm, "Vesko: Training features...");

  const auto num_features = static_cast<size_t>(hp.num_features_);
  while (_trees->size() < num_features) {
    const auto weights = loss->make_sample_weights();
    loss->calc_sums();

    std::vector<Candidate> candidates;
    for (size_t n = 0; n < holder.main_tables_.size(); ++n) {
      if (n < holder.propositionalization_.size() &&
          holder.propositionalization_[n]) {
        continue;
      }
      const auto& pop = holder.main_tables_.at(n);
      const auto& per = holder.peripheral_tables_.at(n);

      std::vector<containers::Match> matches;
      std::vector<learners::Match> found;
      for (size_t pos = 0; pos < pop.nrows(); ++pos) {
        if (weights[pos] <= 0.0) {
          continue;
        }
        learners::Matchmaker::make_matches(pop.df(), per, pop.row(pos), &found);
        for (const auto& m : found) {
          matches.push_back(
              containers::Match{.input_row = m.ix_input, .output_pos = pos});
        }
      }

      // The scalers of both tables, over the matched rows of all workers.
      std::set<size_t> out_rows;
      std::set<size_t> in_rows;
      for (const auto& m : matches) {
        out_rows.insert(m.output_pos);
        in_rows.insert(m.input_row);
      }
      auto out_scaler = std::make_shared<utils::StandardScaler>();
      auto in_scaler = std::make_shared<utils::StandardScaler>();
      const auto out_rescaled = out_scaler->fit_transform(
          DecisionTree::columns_of(pop.df(), pop.rows),
          std::vector<size_t>(out_rows.begin(), out_rows.end()), pop.nrows(),
          _comm);
      const auto in_rescaled = in_scaler->fit_transform(
          DecisionTree::columns_of(per, nullptr),
          std::vector<size_t>(in_rows.begin(), in_rows.end()), per.nrows(),
          _comm);

      std::vector<aggregations::Kind> kinds;
      if (hp.allow_avg_) {
        kinds.push_back(aggregations::Kind::avg);
      }
      kinds.push_back(aggregations::Kind::sum);
      for (const auto kind : kinds) {
        DecisionTree tree(hyperparameters_, kind, n, out_scaler, in_scaler);
        auto own_matches = matches;
        tree.fit(loss.get(), pop, per, out_rescaled, in_rescaled, &own_matches);
        auto predictions = tree.transform(pop, per);
        for (auto& p : predictions) {
          p += tree.intercept();
        }
        tree.set_update_rate(loss->calc_update_rate(predictions));
        const double score =
            loss->calc_loss(tree.update_rate(), 0.0, predictions);
        candidates.push_back(
            Candidate{std::move(tree), score, std::move(predictions)});
      }
    }

    if (candidates.empty()) {
      throw std::runtime_error(
          "Vesko: no peripheral table is left to train features on (every "
          "join is marked for propositionalization).");
    }

    // Ascending by score, NaN last, equal scores in listing order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& _a, const Candidate& _b) {
                       if (std::isnan(_b.score)) {
                         return !std::isnan(_a.score);
                       }
                       return _a.score < _b.score;
                     });
    const auto keep =
        std::min(candidates.size(), num_features - _trees->size());
    for (size_t i = 0; i < keep; ++i) {
      auto& c = candidates[i];
      loss->update_yhat_old(c.tree.update_rate() * hp.shrinkage_,
                            c.predictions);
      loss->calc_gradients();
      _trees->push_back(std::move(c.tree));
    }

    log(_params.logger, _k, _comm,
        "Trained new features. Progress: " +
            std::to_string(_trees->size() * 100 / num_features) + "%.");
  }
}

helpers::Features DecisionTreeEnsemble::transform(
    const helpers::TransformParams& _params) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  for (const auto f : _params.index) {
    if (f >= trees_.size()) {
      throw std::runtime_error("Vesko: the learner has no feature number " +
                               std::to_string(f + 1) + ".");
    }
  }
  helpers::Features features(_params.population.nrows(), _params.index.size(),
                             _params.temp_dir);

  const auto [num_workers, thread_nums] = calc_thread_nums(_params.population);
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

  log(_params.logger, _k, _comm, "Vesko: Building features...");

  for (size_t j = 0; j < _params.index.size(); ++j) {
    const auto f = _params.index[j];
    const auto& tree = trees_.at(f);
    const auto p = tree.peripheral_used();
    const auto& pop = holder.main_tables_.at(p);
    const auto values = tree.transform(pop, holder.peripheral_tables_.at(p));
    auto* out = (*_features)[j].data();
    for (size_t i = 0; i < values.size(); ++i) {
      out[pop.row(i)] = values[i];
    }
    log(_params.logger, _k, _comm,
        "Built FEATURE_" + std::to_string(f + 1) + ". Progress: " +
            std::to_string((j + 1) * 100 / _params.index.size()) + "%.");
  }
}

Poco::JSON::Object::Ptr DecisionTreeEnsemble::to_json_obj(
    const bool _schema_only) const {
  Poco::JSON::Object::Ptr obj = learners::model_json_head(
      "Vesko", hyperparameters().to_json_obj(), peripheral_, placeholder_,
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
  // One empty slot per joined table: this build trains no sub-ensembles.
  learners::set_no_subfeatures(placeholder_.get(), obj.get());
  return obj;
}

std::vector<std::string> DecisionTreeEnsemble::to_sql(
    const helpers::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset, const bool) const {
  std::vector<std::string> result;
  if (trees_.empty()) {
    return result;
  }
  const auto& ph = placeholder();
  const auto& flags = ph.propositionalization_;
  const bool population_props =
      std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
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
                                      population_props, peripheral_props));
  }
  return result;
}

std::map<helpers::ColumnDescription, double>
DecisionTreeEnsemble::column_importances(
    const std::vector<double>& _importances,
    const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
        _container,
    const bool _subfeatures) const {
  helpers::ImportanceMaker total;
  for (size_t i = 0; i < trees_.size(); ++i) {
    const double x = _importances.at(i);
    if (x == 0.0) {
      continue;
    }
    helpers::ImportanceMaker maker;
    trees_[i].column_importances(&maker);
    if (_container) {
      handle_kite_span_importances(trees_[i], *_container, _subfeatures,
                                   &maker);
    }
    maker.normalize();
    maker.multiply(x);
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
  const std::string marker = learners::GeneratedNames::kite_span_feature();
  const auto pass_on = [&](const helpers::Schema& _schema,
                           const std::string& _role, const auto& _model) {
    std::vector<helpers::ColumnDescription> descs;
    for (const auto& name : _schema.numerical_) {
      if (name.find(marker) != std::string::npos) {
        descs.emplace_back(_role, _schema.name_, name);
      }
    }
    const auto importances = _maker->retrieve_kite_span(descs);
    _maker->merge(_model->column_importances(importances, _subfeatures));
  };
  if (_container.kite_span() && _tree.output()) {
    pass_on(*_tree.output(), "[POPULATION]", _container.kite_span());
  }
  const auto& subs = _container.subcontainers();
  const auto p = _tree.peripheral_used();
  if (subs && p < subs->size() && subs->at(p) && subs->at(p)->kite_span() &&
      _tree.input()) {
    pass_on(*_tree.input(), "[PERIPHERAL]", subs->at(p)->kite_span());
  }
}

}  // namespace ensemble
}  // namespace vesko
