#ifndef MONITOR_DATA_HYPEROPTVIEW_HPP_
#define MONITOR_DATA_HYPEROPTVIEW_HPP_

// The table of a project's hyperparameter searches.

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The table of a project's hyperparameter searches.
namespace monitor::data::hyperoptview {

/// One row per search that has a best score, or was cancelled: name,
/// metric, best score (4 significant digits; "" before the first
/// evaluation), best pipeline ("--" when the engine cannot load it), its
/// note ("running", "cancelled" or "").
struct HyperoptTable {
  std::vector<std::vector<std::string>> data_;
  helpers::JsonValue to_json() const { return helpers::data_rows(data_); }
};

/// The searches that run now, each as its record with the evaluations
/// made so far: the monitor runs every search, so it knows them before
/// the engine posts their records at the end.
class RunningSearches {
 public:
  /// The one registry of the monitor.
  static RunningSearches& instance();

  void started(const std::string& _project, api::commands::Hyperopt _cmd);
  /// One more evaluation ({"evaluation": {...}, "pipeline_name": ...}).
  void evaluated(const std::string& _project, const std::string& _name,
                 const Poco::JSON::Object& _evaluation);
  /// A search that ends well ends while its record is stored, under the
  /// project's lock for writing (post_hyperopt): see `searches_now`.
  void ended(const std::string& _project, const std::string& _name);

  /// The running searches of the project, by name; each record's
  /// evaluations are its own copies.
  std::map<std::string, api::commands::Hyperopt> of(
      const std::string& _project) const;

 private:
  struct Entry {
    api::commands::Hyperopt cmd_;
    std::vector<std::string> evaluations_;
  };
  mutable std::mutex mtx_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

/// What a project knows of its searches at one moment: its stored records
/// and its running searches, by name.
struct Searches {
  std::map<std::string, api::structs::Hyperopt> stored_;
  std::map<std::string, api::commands::Hyperopt> running_;
};

/// The project's searches, both halves read under the project's lock for
/// reading: a search that ends hands over from running to stored under
/// that lock for writing, so it is always in one of the two, never in
/// neither. Tables are then made without the lock, because loading a
/// pipeline makes the engine post notices that take it for writing.
Searches searches_now(const StandardVariables& _vars,
                      const std::string& _project);

/// The table of the searches, asking the engine on `_port` (the project's)
/// for every best pipeline. The filters are not applied. Never fails: a
/// search that cannot be read or scored is left out, unless it runs: a
/// running search is listed with "running" as its note, with the best
/// score and pipeline of its evaluations so far (empty before the first),
/// and a cancelled one with "cancelled", its best of the evaluations made
/// until the cancel.
HyperoptTable new_hyperopt_table(
    const std::vector<std::string>& _filters,
    const std::map<std::string, api::structs::Hyperopt>& _searches, int _port,
    const std::map<std::string, api::commands::Hyperopt>& _running = {});

/// A search's evaluations as the search page shows them: {"score":
/// metric, "running": bool, "cancelled": bool, "space": the parameter
/// space, "evaluations":
/// [{"evaluation": {"point": [{"name", "value", ...}], "score"},
/// "pipeline_name"}]}, scores as stored (negated for the metrics where
/// higher is better). Of a running search its evaluations so far; nothing
/// for a search that is neither stored nor running.
std::optional<std::string> new_search_evaluations(
    const std::string& _name,
    const std::map<std::string, api::structs::Hyperopt>& _searches,
    const std::map<std::string, api::commands::Hyperopt>& _running);

}  // namespace monitor::data::hyperoptview

#endif  // MONITOR_DATA_HYPEROPTVIEW_HPP_
