#include "monitor/api/pipeline/dialect/Dialect.hpp"

namespace monitor::api::pipeline::dialect {

const std::vector<Type> ALL = {"bigquery", "human-readable sql", "mysql",
                               "postgres", "spark sql",          "sqlite3",
                               "tsql"};

}  // namespace monitor::api::pipeline::dialect
