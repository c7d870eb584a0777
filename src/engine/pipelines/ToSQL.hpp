#ifndef ENGINE_PIPELINES_TOSQL_HPP_
#define ENGINE_PIPELINES_TOSQL_HPP_

// The SQL export of a fitted pipeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <map>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/Pipeline.hpp"
#include "learners/SharedStatements.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace engine {
namespace pipelines {

/// What the SQL export of a fitted pipeline needs.
struct ToSQLParams {
  /// The strings of the engine's categories, by category code.
  schema::StringIterator categories_;

  FittedPipeline fitted_;

  /// Whether the staging tables, the preprocessors and the learners'
  /// subfeatures are written.
  bool subfeatures_ = true;

  /// The definition; only its placeholder is used.
  Pipeline pipeline_;

  /// The longest statement of the learners that is written out.
  std::optional<std::uint64_t> size_threshold_;

  /// Whether the population's targets reach the staging table and FEATURES.
  bool targets_ = true;

  transpilation::TranspilationParams transpilation_params_;

  /// Whether features that read one join under the same conditions share a
  /// statement (the script's speed) or each feature's statement computes it
  /// alone (one feature's SQL, as the client and the monitor show it).
  learners::Sharing sharing_ = learners::Sharing::shared;
};

/// Turns a fitted pipeline into one SQL script. Stateless: it reads only
/// the const data of its parameters and writes nothing.
struct ToSQL {
  using Dialect = transpilation::SQLDialectGenerator;

  /// The whole script: staging tables, preprocessors, the learners'
  /// features that the predictors use, and the dialect's FEATURES table.
  static std::string to_sql(const ToSQLParams& _params);

  /// The statements of the learners: each learner's leading (subfeature)
  /// statements and then its features that the predictors use.
  static std::vector<std::string> feature_learners_to_sql(
      const ToSQLParams& _params,
      const std::shared_ptr<const Dialect>& _dialect);

  /// "feature_<learner>_<feature>" of the features the predictors use.
  static std::vector<std::string> make_autofeature_names(
      const FittedPipeline& _fitted);

  /// The schemata the staging tables are built from: the modified schemata
  /// with their split text fields restored, without the tables that the
  /// text-field splitter makes.
  static std::pair<schema::Schema, std::vector<schema::Schema>>
  make_staging_schemata(const FittedPipeline& _fitted);

  /// Every statement longer than the threshold is replaced by a comment
  /// that says so and an empty table of the same name.
  static std::vector<std::string> overwrite_oversized_features(
      const Dialect& _dialect, const std::vector<std::string>& _sql,
      const std::optional<std::uint64_t>& _size_threshold);

  /// The upper-cased name of the table that the statement drops and
  /// creates; empty when the statement holds no DROP statement.
  static std::string parse_feature_name(const Dialect& _dialect,
                                        const std::string& _sql);

  /// The statements of the fitted preprocessors, in their order.
  static std::vector<std::string> preprocessors_to_sql(
      const ToSQLParams& _params,
      const std::shared_ptr<const Dialect>& _dialect);

  /// One warning for every categorical column of the staging tables whose
  /// longest value (in characters, as the databases count them) exceeds the
  /// length that the dialect's type for categories keeps, which would cut
  /// it silently; none for a dialect whose type keeps any length. The
  /// values are read from the frames the pipeline was fitted with, found by
  /// the names their fingerprints record; a frame that is no longer at hand
  /// is not checked.
  static std::vector<std::string> warn_long_categories(
      const FittedPipeline& _fitted,
      const std::map<std::string, containers::DataFrame>& _data_frames,
      const containers::Encoding& _categories, const Dialect& _dialect);

  /// The statements of the staging tables, the population's first; with
  /// _windows, a peripheral table read through one window only is staged
  /// with only the rows that the window reaches, where the dialect can.
  static std::vector<std::string> staging_to_sql(const ToSQLParams& _params,
                                                 const Dialect& _dialect,
                                                 bool _windows);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_TOSQL_HPP_
