#ifndef ENGINE_PIPELINES_DATAMODEL_HPP_
#define ENGINE_PIPELINES_DATAMODEL_HPP_

// The typed tree of a pipeline's data model that the staging of the data
// frames reads: tables, their joins, keys, time stamps, horizons, memories.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/pipelines/Deferred.hpp"

namespace engine {
namespace pipelines {

/// One table of a data model and the tables joined to it, with the keys
/// the staging of the data frames reads ("joined_tables_", "name_", the
/// join keys, time stamps, horizons and memories of its joins), read once.
/// A key that is missing or malformed fails where the staging reads it.
struct DataModel {
  /// Reads _obj and every table joined below it.
  static std::shared_ptr<const DataModel> parse(const Poco::JSON::Object& _obj);

  /// The number of joins ("joined_tables_", required).
  Deferred<std::size_t> num_joined_;

  /// "name_", the table's name.
  Deferred<std::string> name_;

  /// One per join.
  Deferred<std::vector<double>> horizon_;
  Deferred<std::vector<std::string>> join_keys_used_;
  Deferred<std::vector<double>> memory_;
  Deferred<std::vector<std::string>> other_join_keys_used_;
  Deferred<std::vector<std::string>> other_time_stamps_used_;
  Deferred<std::vector<std::string>> time_stamps_used_;
  Deferred<std::vector<std::string>> upper_time_stamps_used_;

  /// The joined tables, one per join; null where an element of
  /// "joined_tables_" is no object.
  std::vector<std::shared_ptr<const DataModel>> joined_tables_;
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_DATAMODEL_HPP_
