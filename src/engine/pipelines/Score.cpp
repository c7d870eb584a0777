// The numbers a client reads back about a fitted pipeline: metrics of its
// predictions, statistics of its features, feature and column importances.

#include "engine/pipelines/Score.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "schema/ColumnDescription.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"
#include "metrics/Summarizer.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace pipelines {

namespace {

using Map = std::map<schema::ColumnDescription, double>;

/// One inner array per entry of the first list, holding that entry of every
/// list.
Poco::JSON::Array::Ptr transpose(const std::vector<std::vector<double>>& _v) {
  // {{1, 2, 3}, {4, 5, 6}} becomes [[1, 4], [2, 5], [3, 6]]. There must be at least one list, and
  // none shorter than the first, or at() throws.
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (std::size_t k = 0; k < _v.at(0).size(); ++k) {
    std::vector<double> column;
    for (const auto& list : _v) {
      column.push_back(list.at(k));
    }
    arr->add(jsonutils::JSON::vector_to_array_ptr(column));
  }
  return arr;
}

FloatFeatures targets_of(const containers::DataFrame& _population) {
  FloatFeatures targets;
  for (const auto& col : _population.targets()) {
    targets.emplace_back(col.data_ptr());
  }
  return targets;
}

}  // namespace

void Score::check_targets(const FittedPipeline& _fitted,
                          const containers::DataFrame& _population,
                          const std::string& _name) {
  const std::vector<std::string> fitted =
      _fitted.population_schema_ ? _fitted.population_schema_->targets_
                                 : std::vector<std::string>();
  // Only the counts decide; names serve the message alone. The minimum of 1 means that a frame
  // without targets is refused even when the fitted schema is null or lists none.
  if (_population.num_targets() >= std::max<std::size_t>(fitted.size(), 1)) {
    return;
  }
  // Fitted on "a" and "b" with only "a" in the frame, this becomes 'b'. It stays empty when every
  // fitted name is found or none was recorded, and the message then drops that clause.
  std::string missing;
  for (const auto& name : fitted) {
    const bool found =
        std::any_of(_population.targets().begin(), _population.targets().end(),
                    [&](const auto& _col) { return _col.name() == name; });
    if (!found) {
      missing += (missing.empty() ? "'" : ", '") + name + "'";
    }
  }
  throw std::runtime_error(
      "The data frame '" + _name + "' holds " +
      std::to_string(_population.num_targets()) +
      " target column(s), so its predictions cannot be scored: the pipeline "
      "was fitted on " +
      std::to_string(fitted.size()) + " target(s)" +
      (missing.empty() ? std::string() : ", and the frame lacks " + missing) +
      ". To score it, load the frame with its target column(s) in the role "
      "target (targets=[...]); for the predictions alone, call predict().");
}

std::pair<fct::Ref<const metrics::Scores>, Poco::JSON::Object> Score::score(
    const Pipeline& _pipeline, const FittedPipeline& _fitted,
    const containers::DataFrame& _population, const std::string& _name,
    const FloatFeatures& _predictions) {
  const auto targets = targets_of(_population);
  // Predictions and targets are paired by position, so both the number of columns and the rows in
  // each column have to agree before the scorer runs.
  if (_predictions.size() != targets.size()) {
    throw std::runtime_error(
        "Number of columns in predictions and targets do not match! Number "
        "of columns in predictions: " +
        std::to_string(_predictions.size()) +
        ". Number of columns in targets: " + std::to_string(targets.size()) +
        ".");
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (_predictions[i].size() != targets[i].size()) {
      throw std::runtime_error(
          "Number of rows in predictions and targets do not match! Number of "
          "rows in predictions: " +
          std::to_string(_predictions[i].size()) +
          ". Number of rows in targets: " + std::to_string(targets[i].size()) +
          ".");
    }
  }
  auto obj = metrics::Scorer::score(_fitted.is_classification(), _predictions,
                                    targets);
  // The order matters: the name must be in obj before from_json_obj reads it, and to_history runs
  // last so that it works on the new metrics.
  obj.set("set_used_", _name);
  // Works on a copy, since the pipeline's scores are shared with other copies of it. The pipeline
  // itself is not updated; Pipeline::with_scores makes one that holds the result.
  auto scores = fct::Ref<metrics::Scores>::make(*_pipeline.scores());
  scores->from_json_obj(obj);
  scores->to_history();
  return {scores, metrics::Scorer::get_metrics(obj)};
}

// Aims at 30 rows per bin, held between 10 and 30 bins: 299 rows give 10, 600 give 20, 899 give 29
// and 900 give 30. The steps meet at 300 and 900 without a jump.
std::size_t Score::num_bins(const std::size_t _nrows) {
  if (_nrows < 300) {
    return 10;
  }
  if (_nrows < 900) {
    return _nrows / 30;
  }
  return 30;
}

std::shared_ptr<const metrics::Scores> Score::calculate_feature_stats(
    const Pipeline& _pipeline, const FittedPipeline& _fitted,
    const FloatFeatures& _features, const containers::DataFrame& _population) {
  // Must come first, as the row count below is read from the first feature.
  if (_features.empty()) {
    return nullptr;
  }
  const auto nrows = _features[0].size();
  const auto ncols = _features.size();
  // These point into the population's columns, so they are used only within this call, while the
  // frame is alive.
  std::vector<const double*> targets;
  for (const auto& col : _population.targets()) {
    targets.push_back(col.data());
  }
  auto scores = std::make_shared<metrics::Scores>(*_pipeline.scores());
  scores->from_json_obj(metrics::Summarizer::calculate_feature_correlations(
      _features, nrows, ncols, targets));
  scores->from_json_obj(metrics::Summarizer::calculate_feature_plots(
      _features, nrows, ncols, num_bins(nrows), targets));
  scores->from_json_obj(feature_names_as_obj(_fitted));
  return scores;
}

// Adds up the importances of a target's predictors position by position, then divides by their
// number: 0.2 and 0.4 for one feature give 0.3.
std::vector<std::vector<double>> Score::feature_importances(
    const Predictors& _predictors) {
  const auto n = _predictors.num_features();
  std::vector<std::vector<double>> result;
  for (const auto& set : _predictors.predictors_) {
    std::vector<double> sums(n, 0.0);
    for (const auto& p : set) {
      const auto imps = p->feature_importances(n);
      for (std::size_t i = 0; i < n; ++i) {
        sums[i] += imps.at(i);
      }
    }
    // A target without predictors keeps its zeros; dividing by a size of 0 would turn them into
    // NaN.
    if (!set.empty()) {
      for (auto& s : sums) {
        s /= static_cast<double>(set.size());
      }
    }
    result.push_back(std::move(sums));
  }
  return result;
}

Poco::JSON::Object Score::feature_importances_as_obj(
    const FittedPipeline& _fitted) {
  Poco::JSON::Object obj;
  const auto imps = feature_importances(_fitted.predictors_);
  // transpose reads the first list, so it must not be called without targets.
  if (!imps.empty()) {
    obj.set("feature_importances_", transpose(imps));
  }
  return obj;
}

Poco::JSON::Object Score::feature_names_as_obj(const FittedPipeline& _fitted) {
  Poco::JSON::Object obj;
  obj.set("feature_names_", jsonutils::JSON::vector_to_array_ptr(
                                _fitted.predictors_.all_feature_names()));
  return obj;
}

// Traces each target's feature importances back to the columns behind them. Importances of
// generated features are spread over source columns by their learner, while plain population
// columns keep their own. The names are then made readable and the targets brought to one common
// list of columns.
Poco::JSON::Object Score::column_importances_as_obj(
    const Pipeline& _pipeline, const FittedPipeline& _fitted) {
  Poco::JSON::Object obj;
  const auto& predictors = _fitted.predictors_;
  if (predictors.predictors_.empty()) {
    return obj;
  }
  const auto imps = feature_importances(predictors);
  const auto& impl = *predictors.impl_;
  std::vector<schema::ImportanceMaker> maps(imps.size());

  for (std::size_t t = 0; t < imps.size(); ++t) {
    // What the learners make of their autofeatures' importances.
    std::size_t d = 0;
    // d is the running position in imps[t], which holds the selected features of each learner in
    // turn, then the numerical and then the categorical columns. With learners of 2 and 3 selected
    // features, d starts at 0, then 2, and reaches 5 at the first plain column.
    for (std::size_t k = 0; k < _fitted.feature_learners_.size(); ++k) {
      const auto& learner = _fitted.feature_learners_[k];
      const auto& indices = impl.autofeatures_.at(k);
      // The learner expects one factor for each feature it has, selected or not. With indices {4,
      // 0} and importances 0.3 and 0.1, factors[4] is 0.3, factors[0] is 0.1 and the rest stay 0.
      std::vector<double> factors(learner->num_features(), 0.0);
      for (std::size_t j = 0; j < indices.size(); ++j) {
        factors.at(indices[j]) = imps[t].at(d + j);
      }
      maps[t].merge(learner->column_importances(factors));
      d += indices.size();
    }
    // The plain columns of the population.
    const auto table = *_pipeline.parse_population();
    // Numerical before categorical is the order of the importances; swapping the lists would
    // credit values to the wrong columns.
    for (const auto* names :
         {&impl.numerical_colnames_, &impl.categorical_colnames_}) {
      for (const auto& name : *names) {
        maps[t].add_to_importances(
            schema::ColumnDescription("[POPULATION]", table, name),
            imps[t].at(d++));
      }
    }
  }

  const transpilation::HumanReadableSQLGenerator generator;
  // Renaming comes before the maps are aligned, so that they are compared by their final names.
  for (auto& m : maps) {
    m = schema::Macros::modify_column_importances(
        m,
        [&generator](const std::string& _colname, const std::string& _alias) {
          return generator.make_staging_table_column(_colname, _alias);
        });
  }

  // Every map holds every description.
  for (std::size_t t = 1; t < maps.size(); ++t) {
    // The first pass collects all descriptions in maps[0], the second hands them back to the
    // others. Adding 0.0 creates a missing entry and leaves an existing value alone: with {a, b}
    // and {b, c}, both end up with a, b and c.
    for (const auto& [desc, _] : maps[t].importances()) {
      maps[0].add_to_importances(desc, 0.0);
    }
  }
  for (std::size_t t = 1; t < maps.size(); ++t) {
    for (const auto& [desc, _] : maps[0].importances()) {
      maps[t].add_to_importances(desc, 0.0);
    }
  }

  Poco::JSON::Array::Ptr descriptions(new Poco::JSON::Array());
  for (const auto& [desc, _] : maps[0].importances()) {
    descriptions->add(desc.to_json_obj());
  }
  // Values are stored without their names, so position alone ties them to descriptions. That holds
  // because all maps now have the same keys.
  std::vector<std::vector<double>> values;
  for (const auto& m : maps) {
    std::vector<double> v;
    for (const auto& [_, value] : m.importances()) {
      v.push_back(value);
    }
    values.push_back(std::move(v));
  }
  obj.set("column_descriptions_", descriptions);
  obj.set("column_importances_",
          values.at(0).empty() ? Poco::JSON::Array::Ptr(new Poco::JSON::Array())
                               : transpose(values));
  return obj;
}

}  // namespace pipelines
}  // namespace engine
