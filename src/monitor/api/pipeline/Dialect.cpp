// The names of the SQL dialects the engine writes.
#include "monitor/api/pipeline/Dialect.hpp"

namespace monitor::api::pipeline::dialect {

const std::vector<Type> ALL = {"bigquery", "human-readable sql", "mysql",
                               "postgres", "spark sql",          "sqlite3",
                               "tsql"};

}  // namespace monitor::api::pipeline::dialect
