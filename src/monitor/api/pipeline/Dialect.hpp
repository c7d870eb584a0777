// The names of the SQL dialects the engine writes.
#ifndef MONITOR_API_PIPELINE_DIALECT_HPP_
#define MONITOR_API_PIPELINE_DIALECT_HPP_

#include <string>
#include <vector>

namespace monitor::api::pipeline::dialect {

/// The name of an SQL dialect.
using Type = std::string;

/// The dialects the engine can write SQL for (transpilation::dialects()).
extern const std::vector<Type> ALL;

}  // namespace monitor::api::pipeline::dialect

#endif  // MONITOR_API_PIPELINE_DIALECT_HPP_
