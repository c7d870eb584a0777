#ifndef MONITOR_DATA_FEATUREVIEW_HPP_
#define MONITOR_DATA_FEATUREVIEW_HPP_

// The records of the feature page and the SQL files that the engine writes into
// a pipeline's folder (pipelines/<name>/SQL/<i>.sql and dependencies.json).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Records.hpp"

/// The records of the feature page and the SQL files that the engine
/// writes into a pipeline's folder (pipelines/<name>/SQL/<i>.sql and
/// dependencies.json). The caller holds the project's lock for reading.
namespace monitor::data::featureview {

/// SQL texts of this size or more are not shown.
inline constexpr std::size_t OVERSIZE_THRESHOLD = 50000;

struct Dependencies {
  std::vector<std::int64_t> dependencies_;
  std::string file_name_;
  std::string table_name_;
};

struct FeatureData {
  std::vector<Dependencies> dependencies_;
  std::vector<std::string> features_;
  std::vector<std::string> targets_;
  helpers::JsonValue to_json() const;
};

/// Plots of one feature: numbers against numbers.
struct FeaturePlot {
  std::vector<double> data_;
  std::vector<double> labels_;
  helpers::JsonValue to_json() const;
};

/// The SQL folder of a pipeline of the project.
std::string sql_folder(const std::string& _pipeline,
                       const StandardVariables& _vars);

/// The list of dependencies.json in the folder; throws.
std::vector<Dependencies> new_dependencies_from_file(
    const std::string& _folder);

/// The SQL text of each feature: the first name's file index i0 from
/// dependencies.json, then i0 + j for the j-th name. Throws.
std::vector<std::string> load_feature_sql(
    const std::string& _pipeline, const std::vector<std::string>& _names,
    const StandardVariables& _vars);

/// The same, with an empty list when the files cannot be read.
std::vector<std::string> load_feature_sql_or_none(
    const std::string& _pipeline, const std::vector<std::string>& _names,
    const StandardVariables& _vars);

/// The notice that replaces a text of OVERSIZE_THRESHOLD bytes or more.
std::string overwrite_oversized_features(const std::string& _sql);

FeatureData new_feature_data(const std::string& _pipeline,
                             const StandardVariables& _vars);
FeaturePlot new_feature_densities(const std::string& _pipeline,
                                  std::int64_t _feature_ix,
                                  const StandardVariables& _vars);
FeaturePlot new_average_targets(const std::string& _pipeline,
                                std::int64_t _feature_ix,
                                std::int64_t _target_ix,
                                const StandardVariables& _vars);

/// The SQL of feature `_feature_ix`; empty unless the project holds the
/// pipeline and the file can be read.
std::string new_sql_code(const std::string& _pipeline, std::int64_t _feature_ix,
                         const StandardVariables& _vars);

ListItems new_sidebar_data(const std::string& _pipeline,
                           std::int64_t _target_ix,
                           const std::vector<std::string>& _filters,
                           const StandardVariables& _vars);

}  // namespace monitor::data::featureview

#endif  // MONITOR_DATA_FEATUREVIEW_HPP_
