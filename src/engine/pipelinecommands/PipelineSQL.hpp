#ifndef ENGINE_PIPELINECOMMANDS_PIPELINESQL_HPP_
#define ENGINE_PIPELINECOMMANDS_PIPELINESQL_HPP_

// The SQL export of a pipeline as the client asks for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/pipelinecommands/PipelineCommands.hpp"
#include "learners/SharedStatements.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace engine {
namespace pipelinecommands {

/// How the client wants the SQL of a pipeline.
struct SQLRequest {
  /// Whether staging tables, preprocessors and subfeatures are written.
  bool subfeatures_ = true;

  /// The longest feature statement written out; empty: no limit.
  std::optional<std::uint64_t> size_threshold_;

  /// Whether the population's targets reach the result.
  bool targets_ = true;

  transpilation::TranspilationParams transpilation_params_;

  /// Shared statements (the script's speed) or each feature computed by a
  /// statement of its own.
  learners::Sharing sharing_ = learners::Sharing::shared;
};

/// A script and what the client should know about it.
struct SQLExport {
  std::string sql_;

  /// Where the script may not reproduce the engine's features.
  std::vector<std::string> warnings_;
};

/// The SQL script of the fitted pipeline _name, made under the read lock
/// ("Could not transpile the pipeline to SQL, because it has not been
/// fitted." for a pipeline that was never fitted).
SQLExport pipeline_to_sql(const PipelineStore& _store, const std::string& _name,
                          const SQLRequest& _request);

/// The script that a pipeline's save stores: "sqlite3", with staging
/// tables, subfeatures and targets, no size threshold, and every feature
/// computed by a statement of its own, which the monitor shows as the
/// feature's SQL.
std::string pipeline_to_saved_sql(const PipelineStore& _store,
                                  const pipelines::Pipeline& _pipeline);

}  // namespace pipelinecommands
}  // namespace engine

#endif  // ENGINE_PIPELINECOMMANDS_PIPELINESQL_HPP_
