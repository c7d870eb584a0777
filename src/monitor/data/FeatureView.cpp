// The records of the feature page and the SQL files that the engine writes into
// a pipeline's folder (pipelines/<name>/SQL/<i>.sql and dependencies.json).

#include "monitor/data/FeatureView.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/FeatureFilters.hpp"
#include "monitor/data/helpers/Tables.hpp"

namespace monitor::data::featureview {

using helpers::JsonValue;
namespace json = api::commands::json;

// The inner keys are the ones that `new_dependencies_from_file` reads, with their trailing
// underscore, while the outer ones are capitalised. An empty record still yields all three keys,
// each with an empty list.
JsonValue FeatureData::to_json() const {
  JsonValue::Array deps;
  for (const auto& d : dependencies_) {
    deps.emplace_back(
        JsonValue::Object{{"dependencies_", helpers::integers(d.dependencies_)},
                          {"file_name_", d.file_name_},
                          {"table_name_", d.table_name_}});
  }
  return JsonValue(
      JsonValue::Object{{"Dependencies", JsonValue(std::move(deps))},
                        {"Features", JsonValue::strings(features_)},
                        {"Targets", JsonValue::strings(targets_)}});
}

// The two lists belong together by index: `data_[i]` is the value drawn at `labels_[i]`.
JsonValue FeaturePlot::to_json() const {
  return JsonValue(JsonValue::Object{{"data", helpers::numbers(data_)},
                                     {"labels", helpers::numbers(labels_)}});
}

namespace {

/// A name that stays one path element.
bool safe_name(const std::string& _name) {
  // Both dot names are free of separators and would pass the loop below, yet they would lead to
  // the folder itself or to its parent.
  if (_name.empty() || _name == "." || _name == "..") return false;
  for (const char c : _name) {
    // Where `char` is signed, the bytes of a non-ASCII UTF-8 character are negative and would
    // count as below 0x20. The cast keeps such names valid while control characters are still
    // refused.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Checks the name before any path is built and throws for one such as "a/b" or "..", so functions
// that go through here need no check of their own. Whether the folder exists is not tested.
std::string sql_folder(const std::string& _pipeline,
                       const StandardVariables& _vars) {
  // The name may come from a URL: it must stay one folder below
  // pipelines/.
  if (!safe_name(_pipeline)) {
    throw std::runtime_error("'" + _pipeline + "' is no pipeline name.");
  }
  return _vars.config_->project_directory_ + "/" +
         *_vars.current_project_name_ + "/pipelines/" + _pipeline + "/SQL";
}

namespace {

std::string read_whole_file(const std::string& _path) {
  std::ifstream in(_path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("open " + _path + ": " + std::strerror(errno));
  }
  std::ostringstream out;
  // An empty file inserts no characters, which sets the fail bit of `out` but not of `in`. That
  // bit is not looked at, so the result is an empty text and no error.
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("read " + _path + ": read error");
  return out.str();
}

/// Present unless the file system says it does not exist.
bool present(const std::string& _path) {
  struct stat st {};
  if (::stat(_path.c_str(), &st) == 0) return true;
  // Other errors, such as a denied permission, count as present. `make_path` then settles on this
  // file and reading it reports the failure, instead of another file being taken silently.
  return errno != ENOENT && errno != ENOTDIR;
}

std::vector<Dependencies> load_dependencies(const std::string& _pipeline,
                                            const StandardVariables& _vars) {
  return new_dependencies_from_file(sql_folder(_pipeline, _vars));
}

// The result is the entry's position in dependencies.json, which doubles as the number of its SQL
// file. The first entry with a matching `table_name_` wins when there are several.
std::int64_t find_feature_ix(const std::string& _pipeline,
                             const std::string& _name,
                             const StandardVariables& _vars) {
  const auto deps = load_dependencies(_pipeline, _vars);
  for (std::size_t i = 0; i < deps.size(); ++i) {
    if (deps[i].table_name_ == _name) return static_cast<std::int64_t>(i);
  }
  throw std::runtime_error("feature '" + _name + "' not found!");
}

// Tries three files in turn: the given index, the position of the name in dependencies.json, and
// 0. With `_ix` 7, no 7.sql and the name at position 2, the result is 2.sql; if that is absent
// too, it is 0.sql. It throws only when none is present.
std::string make_path(const std::string& _pipeline, const std::string& _name,
                      std::int64_t _ix, const StandardVariables& _vars) {
  const auto folder = sql_folder(_pipeline, _vars);
  const auto candidate = [&folder](std::int64_t _k) {
    return folder + "/" + std::to_string(_k) + ".sql";
  };
  if (present(candidate(_ix))) return candidate(_ix);
  std::int64_t found = -1;
  // An unreadable dependencies.json is treated like an unknown name: neither may stop the last
  // attempt with 0.sql.
  try {
    found = find_feature_ix(_pipeline, _name, _vars);
  } catch (const std::exception&) {
    found = -1;
  }
  if (present(candidate(found))) return candidate(found);
  if (present(candidate(0))) return candidate(0);
  throw std::runtime_error("Could not find any SQL files");
}

std::string load_sql(const std::string& _pipeline, const std::string& _name,
                     std::int64_t _ix, const StandardVariables& _vars) {
  return read_whole_file(make_path(_pipeline, _name, _ix, _vars));
}

// The pointer is borrowed, not owned, so it must not be kept beyond the lock that the caller
// holds. The functions below test it for nullptr before use.
const api::structs::Pipeline* find(const std::string& _pipeline,
                                   const StandardVariables& _vars) {
  return helpers::get_pipeline(_pipeline, _vars);
}

}  // namespace

std::vector<Dependencies> new_dependencies_from_file(
    const std::string& _folder) {
  const auto obj =
      json::parse_object(read_whole_file(_folder + "/dependencies.json"));
  if (!obj->has("dependencies_")) {
    throw std::runtime_error(
        "A field name dependencies_ was not found in dependencies.json");
  }
  const auto arr = obj->getArray("dependencies_");
  std::vector<Dependencies> out;
  // `getArray` gives a null pointer for anything but a list. A JSON null is accepted as an empty
  // list, and any other value is an error, as is a missing field above.
  if (!arr) {
    if (obj->get("dependencies_").isEmpty()) return out;
    throw std::runtime_error("dependencies_ is no list");
  }
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto entry = arr->getObject(static_cast<unsigned>(i));
    if (!entry) throw std::runtime_error("dependencies_ holds a non-object");
    // Fields missing from an entry keep their defaults and the entry is still added. Dropping it
    // would shift all later positions, which `find_feature_ix` returns as file numbers.
    Dependencies d;
    if (entry->has("dependencies_") && !entry->get("dependencies_").isEmpty()) {
      json::read(entry->get("dependencies_"), "dependencies_",
                 &d.dependencies_);
    }
    if (entry->has("file_name_")) {
      json::read(entry->get("file_name_"), "file_name_", &d.file_name_);
    }
    if (entry->has("table_name_")) {
      json::read(entry->get("table_name_"), "table_name_", &d.table_name_);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> load_feature_sql(
    const std::string& _pipeline, const std::vector<std::string>& _names,
    const StandardVariables& _vars) {
  std::vector<std::string> out;
  if (_names.empty()) return out;
  // Only the first name is looked up, and the others are taken to follow it without gaps: if it
  // stands at position 3, three names read 3.sql, 4.sql and 5.sql. A name that is not found
  // throws, so nothing is loaded.
  const auto i0 = find_feature_ix(_pipeline, _names[0], _vars);
  out.reserve(_names.size());
  for (std::size_t j = 0; j < _names.size(); ++j) {
    // The j-th text belongs to the j-th name, an order on which the filters rely. The name goes
    // along so that `make_path` can look it up if the numbered file is absent.
    out.push_back(load_sql(_pipeline, _names[j],
                           i0 + static_cast<std::int64_t>(j), _vars));
  }
  return out;
}

// All or nothing: one unreadable file discards the texts already loaded. Callers must therefore
// compare an index with the size of the list before using it.
std::vector<std::string> load_feature_sql_or_none(
    const std::string& _pipeline, const std::vector<std::string>& _names,
    const StandardVariables& _vars) {
  try {
    return load_feature_sql(_pipeline, _names, _vars);
  } catch (const std::exception&) {
    return {};
  }
}

std::string overwrite_oversized_features(const std::string& _sql) {
  // A text of 49999 bytes is returned unchanged and one of 50000 is replaced. Each line of the
  // notice begins with "--", so it remains a valid SQL comment wherever SQL is displayed.
  if (_sql.size() < OVERSIZE_THRESHOLD) return _sql;
  return "-- The size of this code snippet is " + std::to_string(_sql.size()) +
         " characters,\n"
         "-- which is too large to be displayed!\n"
         "-- If you want to look at complicated code snippets like this,\n"
         "-- you can go to 'Pipelines' view and click on the code icon\n"
         "-- on the right-hand side of the 'Fitted pipelines' table\n"
         "-- to transpile the entire pipeline to SQL code.";
}

FeatureData new_feature_data(const std::string& _pipeline,
                             const StandardVariables& _vars) {
  const auto* pipe = find(_pipeline, _vars);
  if (pipe == nullptr) return FeatureData();
  FeatureData out;
  // Without readable dependencies the whole record stays empty, features and targets included, so
  // a caller never gets names without the entries that go with them.
  try {
    out.dependencies_ = load_dependencies(_pipeline, _vars);
  } catch (const std::exception&) {
    return FeatureData();
  }
  out.features_ = pipe->scores_.feature_names_;
  out.targets_ = pipe->targets_;
  return out;
}

FeaturePlot new_feature_densities(const std::string& _pipeline, std::int64_t _f,
                                  const StandardVariables& _vars) {
  const auto* pipe = find(_pipeline, _vars);
  if (pipe == nullptr || _f < 0) return FeaturePlot();
  const auto& s = pipe->scores_;
  const auto f = static_cast<std::size_t>(_f);
  // Labels and counts are read with the same index below, so lists of unequal length give an empty
  // plot.
  if (f >= s.feature_densities_.size() || f >= s.labels_.size() ||
      s.feature_densities_[f].size() != s.labels_[f].size()) {
    return FeaturePlot();
  }
  FeaturePlot out;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < s.labels_[f].size(); ++i) {
    const auto count = s.feature_densities_[f][i];
    // Empty bins are left out of both lists at once, which keeps them aligned. Counts 2, 0, 6 with
    // labels 1, 2, 3 give labels 1, 3 and, after the division below, data 0.25, 0.75.
    if (count <= 0) continue;
    out.labels_.push_back(s.labels_[f][i]);
    out.data_.push_back(static_cast<double>(count));
    sum += count;
  }
  // The sum is known only after the loop, hence the second pass, which turns the counts into
  // shares that add up to 1.
  if (sum != 0) {
    for (auto& v : out.data_) v /= static_cast<double>(sum);
  }
  return out;
}

FeaturePlot new_average_targets(const std::string& _pipeline, std::int64_t _f,
                                std::int64_t _t,
                                const StandardVariables& _vars) {
  const auto* pipe = find(_pipeline, _vars);
  if (pipe == nullptr || _f < 0 || _t < 0) return FeaturePlot();
  const auto& s = pipe->scores_;
  const auto f = static_cast<std::size_t>(_f);
  const auto t = static_cast<std::size_t>(_t);
  // The order of these tests matters: `_f` must be known to lie within all three lists before any
  // of them is indexed with it, and `_t` before the inner list's size is read. The averages are
  // stored by feature, target and bin, the densities by feature and bin.
  if (f >= s.average_targets_.size() || f >= s.labels_.size() ||
      f >= s.feature_densities_.size() || t >= s.average_targets_[f].size() ||
      s.labels_[f].size() != s.feature_densities_[f].size() ||
      s.labels_[f].size() != s.average_targets_[f][t].size()) {
    return FeaturePlot();
  }
  FeaturePlot out;
  for (std::size_t i = 0; i < s.labels_[f].size(); ++i) {
    // Skips the same bins as `new_feature_densities`, so both plots of a feature show the same
    // labels.
    if (s.feature_densities_[f][i] <= 0) continue;
    out.labels_.push_back(s.labels_[f][i]);
    out.data_.push_back(s.average_targets_[f][t][i]);
  }
  return out;
}

std::string new_sql_code(const std::string& _pipeline, std::int64_t _ix,
                         const StandardVariables& _vars) {
  // Only a pipeline that the project holds has a folder we read from; its
  // name came from the URL.
  if (find(_pipeline, _vars) == nullptr || !safe_name(_pipeline) || _ix < 0) {
    return "";
  }
  try {
    return overwrite_oversized_features(load_sql(_pipeline, "", _ix, _vars));
  } catch (const std::exception&) {
    return "";
  }
}

ListItems new_sidebar_data(const std::string& _pipeline,
                           std::int64_t _target_ix,
                           const std::vector<std::string>& _filters,
                           const StandardVariables& _vars) {
  ListItems items;
  const auto* pipe = find(_pipeline, _vars);
  if (pipe == nullptr) return items;
  const auto& s = pipe->scores_;
  // Names and importances are read with one shared index, so differing sizes leave the sidebar
  // empty.
  if (s.feature_importances_.size() != s.feature_names_.size()) return items;
  // The files are read once, ahead of the loop, whether or not a filter concerns SQL. If that
  // fails, the list is empty and the features are still shown unless an SQL filter is set.
  const auto sql = load_feature_sql_or_none(_pipeline, s.feature_names_, _vars);
  for (std::size_t i = 0; i < s.feature_names_.size(); ++i) {
    const auto ix = static_cast<std::int64_t>(i);
    if (!featurefilters::include(*pipe, i < sql.size() ? sql[i] : "", ix,
                                 _target_ix, _filters)) {
      continue;
    }
    const auto& row = s.feature_importances_[i];
    // A target outside the row does not remove the feature; it is listed with the value 0.
    const double value =
        _target_ix >= 0 && static_cast<std::size_t>(_target_ix) < row.size()
            ? row[static_cast<std::size_t>(_target_ix)]
            : 0.0;
    items.push_back(ListItem{"Importance", s.feature_names_[i], value});
  }
  items.sort();
  return items;
}

}  // namespace monitor::data::featureview
