// The request of the search form, checked before anything is registered: its
// keys, their types and the ranges of the space against the bounds of the
// records they search.

#include "monitor/views/SearchRequest.hpp"

#include <cmath>
#include <set>
#include <stdexcept>

#include "monitor/api/RecordDefaults.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Metric.hpp"
#include "monitor/tuning/HyperOptRun.hpp"

namespace monitor::views {

namespace {

namespace json = api::commands::json;
using Var = Poco::Dynamic::Var;

bool is_text(const Var& _v) { return !_v.isEmpty() && _v.isString(); }

bool is_number(const Var& _v) {
  return !_v.isEmpty() && !_v.isString() && !_v.isBoolean() && _v.isNumeric();
}

std::string text(const Poco::JSON::Object& _obj, const std::string& _key,
                 const std::string& _default = "") {
  if (!_obj.has(_key) || _obj.get(_key).isEmpty()) return _default;
  const auto v = _obj.get(_key);
  if (!is_text(v)) {
    throw std::runtime_error("'" + _key + "' of the search must be a text.");
  }
  return v.extract<std::string>();
}

std::string join(const std::vector<std::string>& _parts,
                 const std::string& _sep) {
  std::string out;
  for (const auto& p : _parts) out += (out.empty() ? "" : _sep) + p;
  return out;
}

std::string number_text(double _d) {
  if (std::isinf(_d)) return _d > 0 ? "infinity" : "-infinity";
  if (_d == std::floor(_d) && std::fabs(_d) < 1e15) {
    return std::to_string(static_cast<long long>(_d));
  }
  return std::to_string(_d);
}

}  // namespace

namespace {

/// The request in the decoded body.
SearchRequest read_request(const Poco::JSON::Object::Ptr& obj) {
  static const std::set<std::string> keys = {"project",
                                             "pipeline",
                                             "n_iter",
                                             "score",
                                             "population_training",
                                             "population_validation",
                                             "peripheral",
                                             "space"};
  for (const auto& [key, _] : *obj) {
    if (keys.count(key) == 0) {
      throw std::runtime_error(
          "Unknown key '" + key +
          "' in the search; the keys are project, pipeline, n_iter, score, "
          "population_training, population_validation, peripheral and "
          "space.");
    }
  }
  SearchRequest r;
  r.project_ = text(*obj, "project");
  r.pipeline_ = text(*obj, "pipeline");
  r.score_ = text(*obj, "score", "rmse");
  if (r.score_.empty()) r.score_ = "rmse";
  r.population_training_ = text(*obj, "population_training");
  r.population_validation_ = text(*obj, "population_validation");

  const auto n_iter = obj->has("n_iter") ? obj->get("n_iter") : Var();
  if (!is_number(n_iter) ||
      n_iter.convert<double>() != std::floor(n_iter.convert<double>())) {
    throw std::runtime_error(
        "'n_iter' of the search must be a whole number from " +
        std::to_string(MIN_SEARCH_ITERATIONS) + " to " +
        std::to_string(MAX_SEARCH_ITERATIONS) + ".");
  }
  const auto iterations = n_iter.convert<double>();
  if (iterations < static_cast<double>(MIN_SEARCH_ITERATIONS) ||
      iterations > static_cast<double>(MAX_SEARCH_ITERATIONS)) {
    throw std::runtime_error(
        "The number of iterations must be at least " +
        std::to_string(MIN_SEARCH_ITERATIONS) + " and at most " +
        std::to_string(MAX_SEARCH_ITERATIONS) + ", got " +
        number_text(iterations) +
        (iterations >= 1 && iterations < MIN_SEARCH_ITERATIONS
             ? ": a search first evaluates at least 2 points at random "
               "before its model guides it; give n_iter 2 or more."
             : "."));
  }
  r.n_iter_ = static_cast<std::int64_t>(iterations);

  if (obj->has("peripheral") && !obj->get("peripheral").isEmpty()) {
    const auto list = json::as_array(obj->get("peripheral"), "peripheral");
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (!is_text(list->get(static_cast<unsigned>(i)))) {
        throw std::runtime_error(
            "'peripheral' of the search must be a list of frame names.");
      }
      r.peripheral_.push_back(
          list->get(static_cast<unsigned>(i)).extract<std::string>());
    }
  }

  try {
    api::hyperopt::Metric::from_string(r.score_);
  } catch (const std::exception& ex) {
    throw std::runtime_error("Unknown score '" + r.score_ +
                             "' of the search: " + ex.what());
  }

  if (!obj->has("space") || obj->get("space").isEmpty()) {
    throw std::runtime_error(
        "The search needs a space: an object with the lists "
        "'feature_learners_' and 'predictors_' of parameter ranges.");
  }
  const auto space = json::as_object(obj->get("space"), "space");
  static const std::set<std::string> lists = {
      "feature_learners_", "feature_selectors_", "predictors_"};
  for (const auto& [key, value] : *space) {
    if (lists.count(key) == 0) {
      throw std::runtime_error(
          "Unknown list '" + key +
          "' in the search's space; the lists are feature_learners_, "
          "feature_selectors_ and predictors_.");
    }
    if (value.isEmpty()) continue;
    const auto list = json::as_array(value, key);
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto element = list->get(static_cast<unsigned>(i));
      if (element.isEmpty()) continue;
      json::as_object(element, key);
    }
  }
  r.space_ = api::commands::Space::from_json(*space);
  return r;
}

}  // namespace

SearchRequest parse_search_request(const std::string& _body) {
  Poco::JSON::Object::Ptr obj;
  try {
    obj = json::parse_object(_body);
  } catch (const std::exception& ex) {
    throw BadSearchRequest(
        "The body of a search must be a JSON object such as {\"project\": "
        "..., \"pipeline\": ..., \"n_iter\": 10, \"space\": {...}} (" +
        std::string(ex.what()) + "); send the search's settings as JSON.");
  }
  try {
    return read_request(obj);
  } catch (const std::exception& ex) {
    throw BadSearchRequest(ex.what());
  }
}

void check_space(const api::commands::Space& _space,
                 const api::commands::Pipeline& _base) {
  std::vector<std::string> faults;
  const struct {
    const char* name_;
    const std::vector<api::commands::Subspace>* subspaces_;
    const std::vector<api::commands::Var>* records_;
  } lists[] = {
      {"feature_learners_", &_space.feature_learners_,
       &_base.feature_learners_},
      {"feature_selectors_", &_space.feature_selectors_,
       &_base.feature_selectors_},
      {"predictors_", &_space.predictors_, &_base.predictors_},
  };
  for (const auto& list : lists) {
    if (list.subspaces_->size() > list.records_->size()) {
      faults.push_back("'" + std::string(list.name_) + "' holds " +
                       std::to_string(list.subspaces_->size()) +
                       " ranges, but the pipeline has " +
                       std::to_string(list.records_->size()) + " of them");
      continue;
    }
    for (std::size_t i = 0; i < list.subspaces_->size(); ++i) {
      const auto& subspace = (*list.subspaces_)[i];
      if (!subspace) continue;
      const auto& record = (*list.records_)[i];
      std::string type;
      if (!record.isEmpty()) {
        try {
          const auto obj = json::as_object(record, list.name_);
          json::get(*obj, "type_", &type);
        } catch (const std::exception&) {
          type.clear();
        }
      }
      const auto where = std::string(list.name_) + "[" + std::to_string(i) +
                         "] (" + (type.empty() ? "?" : type) + ")";
      for (const auto& [key, value] : *subspace) {
        const api::defaults::NumericKey* rule = nullptr;
        for (const auto& k : api::defaults::numeric_keys) {
          if (k.type_ == type && k.key_ == key) rule = &k;
        }
        if (rule == nullptr) {
          faults.push_back("'" + key + "' is no numeric hyperparameter of " +
                           where);
          continue;
        }
        if (!json::is_array(value) || json::as_array(value, key)->size() != 2) {
          faults.push_back("the range of '" + key + "' of " + where +
                           " must be two numbers [low, high]");
          continue;
        }
        const auto range = json::as_array(value, key);
        const auto low = range->get(0);
        const auto high = range->get(1);
        if (!is_number(low) || !is_number(high) ||
            !std::isfinite(low.convert<double>()) ||
            !std::isfinite(high.convert<double>())) {
          faults.push_back("the range of '" + key + "' of " + where +
                           " must be two numbers [low, high], got " +
                           json::stringify(value));
          continue;
        }
        const auto lo = low.convert<double>();
        const auto hi = high.convert<double>();
        if (lo > hi) {
          faults.push_back("the range of '" + key + "' of " + where +
                           " must name the low end first, got " +
                           json::stringify(value));
          continue;
        }
        if (lo < rule->min_ || hi > rule->max_) {
          faults.push_back("the range of '" + key + "' of " + where +
                           " must lie within " + number_text(rule->min_) +
                           " and " + number_text(rule->max_) + ", got " +
                           json::stringify(value));
          continue;
        }
        if (rule->integer_ && (lo != std::floor(lo) || hi != std::floor(hi))) {
          faults.push_back("the range of '" + key + "' of " + where +
                           " must be whole numbers, got " +
                           json::stringify(value));
        }
      }
    }
  }
  if (faults.empty()) {
    // What the search itself makes of the ranges (it knows which keys it
    // can vary).
    try {
      tuning::hyperoptrun::convert_space(_space);
    } catch (const std::exception& ex) {
      faults.push_back(ex.what());
    }
  }
  if (!faults.empty()) {
    throw BadSearchRequest("The search's space does not fit the pipeline: " +
                           join(faults, "; ") + ".");
  }
}

}  // namespace monitor::views
