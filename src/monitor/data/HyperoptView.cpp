// The table of a project's hyperparameter searches.

#include "monitor/data/HyperoptView.hpp"

#include <algorithm>
#include <shared_mutex>
#include <sstream>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::hyperoptview {

namespace json = api::commands::json;

// The static local is built on the first call, and C++ guarantees that this happens once even when
// several threads arrive together.
RunningSearches& RunningSearches::instance() {
  static RunningSearches registry;
  return registry;
}

void RunningSearches::started(const std::string& _project,
                              api::commands::Hyperopt _cmd) {
  const std::lock_guard<std::mutex> lock(mtx_);
  Entry entry;
  // The evaluations of an earlier run come first, as texts of their own.
  for (const auto& e : _cmd.evaluations_) {
    // Keeping texts rather than the parsed objects means that the registry shares no object with
    // the caller, whose pointers are reference counted.
    if (e) entry.evaluations_.push_back(json::stringify(json::Var(e)));
  }
  // `of` appends the parsed texts to the stored record's list, so evaluations left in the record
  // would appear twice.
  _cmd.evaluations_.clear();
  // The name has to be copied before the record is moved from on the next line, because it is part
  // of the key.
  const auto name = _cmd.name_;
  entry.cmd_ = std::move(_cmd);
  // Starting a search again under the same project and name replaces the earlier entry together
  // with its evaluations.
  entries_[{_project, name}] = std::move(entry);
}

void RunningSearches::evaluated(const std::string& _project,
                                const std::string& _name,
                                const Poco::JSON::Object& _evaluation) {
  // The text is made before the mutex is taken, so other threads do not wait for it.
  std::ostringstream text;
  _evaluation.stringify(text);
  const std::lock_guard<std::mutex> lock(mtx_);
  const auto it = entries_.find({_project, _name});
  // An evaluation for a search that is not registered, for instance because it has already ended,
  // is dropped and does not create an entry.
  if (it != entries_.end()) it->second.evaluations_.push_back(text.str());
}

void RunningSearches::ended(const std::string& _project,
                            const std::string& _name) {
  const std::lock_guard<std::mutex> lock(mtx_);
  // Erasing a key that is not there does nothing, so a second call does no harm.
  entries_.erase({_project, _name});
}

std::map<std::string, api::commands::Hyperopt> RunningSearches::of(
    const std::string& _project) const {
  const std::lock_guard<std::mutex> lock(mtx_);
  std::map<std::string, api::commands::Hyperopt> out;
  for (const auto& [key, entry] : entries_) {
    if (key.first != _project) continue;
    // The stored record holds no evaluations, so its copy starts empty and is filled from the
    // texts in the order in which they were made. Each call parses them anew.
    auto cmd = entry.cmd_;
    for (const auto& text : entry.evaluations_) {
      cmd.evaluations_.push_back(json::parse_object(text));
    }
    out.emplace(key.second, std::move(cmd));
  }
  return out;
}

Searches searches_now(const StandardVariables& _vars,
                      const std::string& _project) {
  Searches out;
  const std::shared_lock<ProjectLock> lock(*_vars.lock_);
  if (_vars.hyperopts_map_) out.stored_ = *_vars.hyperopts_map_;
  // The registry's mutex is taken while the project's lock is held. The registry's own methods
  // never take a project's lock, and must not start to, or the two orders could deadlock.
  out.running_ = RunningSearches::instance().of(_project);
  return out;
}

namespace {

/// The best stored score and its pipeline among the evaluations, with the
/// sign of the metrics stored negated turned back; nothing without one.
std::optional<std::pair<double, std::string>> best_of(
    const api::commands::Hyperopt& _cmd) {
  std::optional<std::pair<double, std::string>> best;
  for (const auto& e : _cmd.evaluations_) {
    if (!e) continue;
    const auto evaluation = e->getObject("evaluation");
    if (!evaluation || !evaluation->has("score")) continue;
    const auto score = evaluation->get("score");
    if (!score.isNumeric()) continue;
    const double v = score.convert<double>();
    // Stored scores are better when lower, and on a tie the earlier evaluation stays. For "auc",
    // the scores -0.8, -0.9, -0.9 select the second one, returned as 0.9.
    if (best && !(v < best->first)) continue;
    std::string pipeline;
    // An evaluation without a pipeline name still counts for the best score; its pipeline is then
    // an empty text.
    if (e->has("pipeline_name") && e->get("pipeline_name").isString()) {
      pipeline = e->get("pipeline_name").extract<std::string>();
    }
    best = std::make_pair(v, pipeline);
  }
  // The sign may be turned only after the loop, since the comparisons there need the stored
  // values.
  if (best && (_cmd.score_ == "auc" || _cmd.score_ == "accuracy" ||
               _cmd.score_ == "rsquared")) {
    best->first = -best->first;
  }
  return best;
}

}  // namespace

HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& /*_filters*/,
    const std::map<std::string, api::structs::Hyperopt>& _searches,
    const int _port,
    const std::map<std::string, api::commands::Hyperopt>& _running) {
  HyperoptTable table;
  for (const auto& [key, cmd] : _running) {
    const auto best = best_of(cmd);
    table.data_.push_back(
        {cmd.name_, cmd.score_,
         best ? helpers::round_general(best->first) : std::string(),
         best ? best->second : std::string(), "running"});
  }
  for (const auto& [key, record] : _searches) {
    // A search that is run again may still have a stored record from before. Its running row
    // replaces that one, so the name is not listed twice.
    if (_running.count(record.cmd_.name_) > 0) continue;
    const std::string note = record.cancelled_ ? "cancelled" : "";
    std::shared_ptr<api::hyperopt::HyperparameterOptimization> search;
    double score = 0.0;
    try {
      search = api::hyperopt::parse(api::commands::command_var(record.cmd_),
                                    {_port});
      score = search->best_score();
    } catch (const std::exception&) {
      // Not fitted, no numeric score or an unknown metric: not listed,
      // unless it was cancelled (before its first evaluation ended).
      if (record.cancelled_) {
        table.data_.push_back(
            {record.cmd_.name_, record.cmd_.score_, "", "", note});
      }
      continue;
    }
    std::string pipeline = "--";
    // A separate attempt, because the score is already known here: a failure costs only the
    // pipeline's name, which stays "--", and not the row.
    try {
      pipeline = search->best_pipeline().name();
    } catch (const std::exception&) {
      // A best pipeline that is gone still leaves the search's row.
    }
    table.data_.push_back({record.cmd_.name_, record.cmd_.score_,
                           helpers::round_general(score), pipeline, note});
  }
  // Running and stored searches are mixed by name here. The comparison is by bytes, so "Zeta"
  // comes before "alpha".
  std::sort(table.data_.begin(), table.data_.end(),
            [](const auto& _a, const auto& _b) { return _a[0] < _b[0]; });
  return table;
}

std::optional<std::string> new_search_evaluations(
    const std::string& _name,
    const std::map<std::string, api::structs::Hyperopt>& _searches,
    const std::map<std::string, api::commands::Hyperopt>& _running) {
  const api::commands::Hyperopt* cmd = nullptr;
  bool cancelled = false;
  // A running search takes precedence over a stored record of the same name. `cancelled` then
  // stays false, even if that earlier run was cancelled.
  const auto running = _running.find(_name);
  if (running != _running.end()) {
    cmd = &running->second;
  } else {
    // The name inside the record decides, not the key of the map, hence the walk through all
    // records. `cmd` points into the caller's map, so nothing is copied.
    for (const auto& [key, record] : _searches) {
      if (record.cmd_.name_ != _name) continue;
      cmd = &record.cmd_;
      cancelled = record.cancelled_;
    }
  }
  if (cmd == nullptr) return std::nullopt;
  Poco::JSON::Object out;
  out.set("score", cmd->score_);
  out.set("running", running != _running.end());
  out.set("cancelled", cancelled);
  out.set("space", cmd->param_space_.to_json());
  Poco::JSON::Array::Ptr evaluations(new Poco::JSON::Array());
  for (const auto& e : cmd->evaluations_) {
    // Null entries are skipped, so the list may be shorter than the record's.
    if (e) evaluations->add(e);
  }
  out.set("evaluations", evaluations);
  std::ostringstream text;
  out.stringify(text);
  return text.str();
}

}  // namespace monitor::data::hyperoptview
