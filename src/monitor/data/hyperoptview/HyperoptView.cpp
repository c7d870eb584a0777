/*
 * Turns stored hyperparameter searches into table rows, and loads, cleans up or deletes a search
 * by sending commands to the engine on a given port. Scoring rests on one rule, that the lowest
 * stored score wins; the best score and the best pipeline's name both derive from that evaluation
 * and put their own prefix before any error. The table catches those errors and leaves out the row
 * or shows a placeholder, whereas the clean-up lets them reach its caller. No state is kept
 * between calls: records are copied from the project first, and the rest works on what it is
 * passed.
 */
#include "monitor/data/hyperoptview/HyperoptView.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/Conversation.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::hyperoptview {

namespace {

namespace comm = api::communication;
namespace json = api::commands::json;

/// The metrics a search may optimise; those that grow with quality are
/// stored negated, so that every search minimises.
bool is_stored_negated(const std::string& _metric) {
  return _metric == "auc" || _metric == "accuracy" || _metric == "rsquared";
}

bool is_known_metric(const std::string& _metric) {
  return is_stored_negated(_metric) || _metric == "mae" || _metric == "rmse" ||
         _metric == "cross_entropy";
}

// Returns the score as stored, so still negated for metrics that grow with quality. Each missing
// or mistyped level throws its own message.
double stored_score(const Poco::JSON::Object& _entry) {
  if (!_entry.has("evaluation")) {
    throw std::runtime_error("Attribute 'evaluation' not found");
  }
  const auto& evaluation = _entry.get("evaluation");
  // The type is tested first because extract throws Poco's own exception on a mismatch; a null
  // pointer of the right type is caught by the second test.
  if (evaluation.type() != typeid(Poco::JSON::Object::Ptr) ||
      evaluation.extract<Poco::JSON::Object::Ptr>().isNull()) {
    throw std::runtime_error("Attribute 'evaluation' is not an object");
  }
  const auto obj = evaluation.extract<Poco::JSON::Object::Ptr>();
  if (!obj->has("score")) {
    throw std::runtime_error("Attribute 'score' not found");
  }
  const auto& score = obj->get("score");
  if (score.isEmpty() || !score.isNumeric()) {
    throw std::runtime_error("Attribute 'score' is not float64");
  }
  return score.convert<double>();
}

std::string pipeline_name_of(const Poco::JSON::Object& _entry) {
  if (!_entry.has("pipeline_name")) {
    throw std::runtime_error("'pipeline_name' not found");
  }
  const auto& name = _entry.get("pipeline_name");
  if (!name.isString()) {
    throw std::runtime_error("'pipeline_name' is not a string");
  }
  return name.extract<std::string>();
}

// The reference points into _search and lives no longer than it. A null entry is reported like one
// without an evaluation.
const Poco::JSON::Object& entry(const api::commands::Hyperopt& _search,
                                const std::size_t _i) {
  const auto& e = _search.evaluations_.at(_i);
  if (e.isNull()) {
    throw std::runtime_error("Attribute 'evaluation' not found");
  }
  return *e;
}

}  // namespace

std::map<std::string, structs::Hyperopt> copy_searches(
    const StandardVariables& _vars) {
  return _vars.hyperopts_map_ ? *_vars.hyperopts_map_
                              : std::map<std::string, structs::Hyperopt>();
}

BestEvaluation find_best_evaluation(const api::commands::Hyperopt& _search) {
  if (_search.evaluations_.empty()) {
    throw std::runtime_error("The hyperopt has not been fitted");
  }
  BestEvaluation best;
  // Starting at infinity lets the first finite score take the lead.
  best.stored_score_ = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < _search.evaluations_.size(); ++i) {
    // A single evaluation without a numeric score throws here, so the whole search then counts as
    // one without a best score.
    const double score = stored_score(entry(_search, i));
    // Strictly lower only: of equal scores the earlier evaluation stays.
    if (score < best.stored_score_) {
      // With "auc" stored as -0.7, -0.9, -0.9 the result is index 1 and -0.9, which best_score
      // turns back into 0.9.
      best.stored_score_ = score;
      best.index_ = i;
    }
  }
  return best;
}

double best_score(const api::commands::Hyperopt& _search) {
  try {
    const auto best = find_best_evaluation(_search);
    // Checked after the evaluations, so a search that was never fitted reports that cause even if
    // its metric is unknown too.
    if (!is_known_metric(_search.score_)) {
      throw std::runtime_error("Unknown scores.Metric: '" + _search.score_ +
                               "'");
    }
    return is_stored_negated(_search.score_) ? -best.stored_score_
                                             : best.stored_score_;
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("Could not retrieve best score: ") +
                             ex.what());
  }
}

std::string best_pipeline_name(const api::commands::Hyperopt& _search) {
  try {
    const auto best = find_best_evaluation(_search);
    return pipeline_name_of(entry(_search, best.index_));
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("Could not retrieve best pipeline: ") +
                             ex.what());
  }
}

HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& /*_filters*/,
    const std::map<std::string, structs::Hyperopt>& _searches,
    const int _port) {
  HyperoptTable table;
  for (const auto& [key, record] : _searches) {
    const auto& search = record.cmd_;
    // Searches of other types are left out without a message.
    if (search.type_ != "GaussianHyperparameterSearch") {
      continue;
    }
    double score = 0.0;
    try {
      score = best_score(search);
    } catch (const std::exception&) {
      continue;
    }
    // Stays in the row when the best evaluation has no usable pipeline name or when the load
    // throws.
    std::string pipeline = "--";
    try {
      pipeline =
          api::pipeline::load(best_pipeline_name(search), {_port}).name();
    } catch (const std::exception&) {
      // A best pipeline that is gone still leaves the search's row.
    }
    table.data_.push_back({search.name_, search.score_,
                           helpers::round_general(score), pipeline, ""});
  }
  // Rows are ordered by the search's own name in byte order, which need not be the order of the
  // map's keys.
  std::sort(table.data_.begin(), table.data_.end(),
            [](const auto& _a, const auto& _b) { return _a[0] < _b[0]; });
  return table;
}

api::commands::Hyperopt load_search(const std::string& _name, const int _port) {
  const auto names = comm::converse(_port, [](Poco::Net::StreamSocket& _s) {
    api::commands::BasicCommand("", "list_hyperopts").send(_s);
    // The status text comes before the list on the connection and has to be read first.
    comm::expect(comm::recv_string(_s), "Success!");
    const auto obj = json::parse_object(comm::recv_string(_s));
    std::vector<std::string> list;
    json::get(*obj, "names", &list);
    return list;
  });
  // Loading happens only for a search the engine does not list, and it must succeed before the
  // refresh below asks for the record.
  if (std::find(names.begin(), names.end(), _name) == names.end()) {
    api::commands::send_command_expect_success(
        api::commands::BasicCommand(_name, "Hyperopt.load"), _port);
  }
  const auto text = comm::converse(_port, [&](Poco::Net::StreamSocket& _s) {
    api::commands::BasicCommand(_name, "Hyperopt.refresh").send(_s);
    return comm::recv_string(_s);
  });
  // The reply is either the record as a JSON object or an error text, told apart by the first
  // byte; the text becomes the exception's message.
  if (text.empty() || text.front() != '{') {
    throw std::runtime_error(text);
  }
  return api::commands::Hyperopt::from_json(*json::parse_object(text));
}

void clean_up(const api::commands::Hyperopt& _search, const int _port) {
  // Found before anything is removed, so a search without evaluations or with an unreadable score
  // throws while all its pipelines still exist.
  const auto best = best_pipeline_name(_search);
  for (std::size_t i = 0; i < _search.evaluations_.size(); ++i) {
    const auto name = pipeline_name_of(entry(_search, i));
    // Compared by name and not by position: another evaluation that shares the best one's pipeline
    // does not get it deleted.
    if (name != best) {
      // Skips pipelines the engine no longer holds.
      api::pipeline::remove(name, {_port});
    }
  }
}

void delete_search(const std::string& _name, const int _port) {
  api::commands::send_command_expect_success(
      api::commands::BasicCommand(_name, "Hyperopt.delete"), _port);
}

}  // namespace monitor::data::hyperoptview
