#ifndef MONITOR_DATA_FEATUREFILTERS_HPP_
#define MONITOR_DATA_FEATUREFILTERS_HPP_

// The filters of a pipeline's feature tables.

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/api/Structs.hpp"

/// The filters of a pipeline's feature tables: "correlation>=0.5",
/// "importance<0.1", "name LIKE feature_", "sql NOT LIKE SUM", judged for
/// one feature and one target. A filter that cannot be understood passes.
namespace monitor::data::featurefilters {

/// Whether feature `_ix` passes every filter for target `_target_ix`;
/// `_sql` is the feature's SQL code, empty when the caller has none.
bool include(const api::structs::Pipeline& _pipe, const std::string& _sql,
             std::int64_t _ix, std::int64_t _target_ix,
             const std::vector<std::string>& _filters);

bool apply_filter(const api::structs::Pipeline& _pipe, const std::string& _sql,
                  std::int64_t _ix, std::int64_t _target_ix,
                  const std::string& _filter);

/// The default filters: thinned correlations and importances of the
/// features that pass, and six fixed texts, sorted as texts.
std::vector<std::string> make_default(
    const api::structs::Pipeline& _pipe,
    const std::vector<std::string>& _feature_sql, std::int64_t _target_ix,
    const std::vector<std::string>& _filters);

}  // namespace monitor::data::featurefilters

#endif  // MONITOR_DATA_FEATUREFILTERS_HPP_
