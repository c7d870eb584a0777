#ifndef ENGINE_PIPELINES_DATAFRAMEMODIFIER_HPP_
#define ENGINE_PIPELINES_DATAFRAMEMODIFIER_HPP_

// Adds to the staging copies of the data frames the columns that the data model
// names but the data lacks: row-number time stamps ("rowid"), time stamps
// shifted by horizons and memories, the constant join key of joins without one
// and the composite keys of joins over several keys.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/pipelines/DataModel.hpp"

namespace engine {
namespace pipelines {

/// Adds to the staging copies of the data frames the columns that the data
/// model names but the data lacks: row-number time stamps ("rowid"),
/// time stamps shifted by horizons and memories, the constant join key of
/// joins without one and the composite keys of joins over several keys.
class DataFrameModifier {
 public:
  /// The time stamps of the whole tree below _model.
  static void add_time_stamps(const DataModel& _model,
                              const std::vector<std::string>& _names,
                              containers::DataFrame* _df,
                              std::vector<containers::DataFrame>* _peripheral);

  /// The same, of a data model's JSON.
  static void add_time_stamps(const Poco::JSON::Object& _obj,
                              const std::vector<std::string>& _names,
                              containers::DataFrame* _df,
                              std::vector<containers::DataFrame>* _peripheral);

  /// The join keys of the whole tree below _model; one encoding of
  /// composite keys serves the whole tree (null: a new one in memory).
  static void add_join_keys(const DataModel& _model,
                            const std::vector<std::string>& _names,
                            containers::DataFrame* _df,
                            std::vector<containers::DataFrame>* _peripheral,
                            std::shared_ptr<containers::Encoding> _encoding);

  /// The same, of a data model's JSON.
  static void add_join_keys(const Poco::JSON::Object& _obj,
                            const std::vector<std::string>& _names,
                            containers::DataFrame* _df,
                            std::vector<containers::DataFrame>* _peripheral,
                            std::shared_ptr<containers::Encoding> _encoding);

 private:
  static void add_rowid(containers::DataFrame* _df);

  static void add_jk(containers::DataFrame* _df);

  static void add_ts(const std::string& _ts_name,
                     const std::string& _upper_ts_name, double _horizon,
                     double _memory, containers::DataFrame* _df);

  static void concat_join_keys(const std::string& _name,
                               containers::Encoding* _encoding,
                               containers::DataFrame* _df);

  static containers::DataFrame* find_data_frame(
      const DataModel& _joined, const std::vector<std::string>& _names,
      std::vector<containers::DataFrame>* _peripheral);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_DATAFRAMEMODIFIER_HPP_
