#ifndef ENGINE_DATAMODELCHECK_DATAMODELCHECKER_HPP_
#define ENGINE_DATAMODELCHECK_DATAMODELCHECKER_HPP_

// Looks at a data model and its frames before a fit: refuses models that cannot
// be fitted (by throwing) and collects the warnings the client shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/communication/Warner.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/preprocessors/ColumnChecks.hpp"
#include "engine/preprocessors/ProgressLogger.hpp"
#include "helpers/Placeholder.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace datamodelcheck {

/// Looks at a data model and its frames before a fit: refuses models that
/// cannot be fitted (by throwing) and collects the warnings the client
/// shows. Stateless; all operations are static and only read their inputs.
class DataModelChecker : public preprocessors::ColumnChecks {
 public:
  using FeatureLearners =
      std::vector<std::shared_ptr<featurelearners::AbstractFeatureLearner>>;

  /// The match statistics of one join.
  struct MatchStats {
    std::vector<double> peripheral_weights;
    std::uint64_t num_not_found = 0;
    double expected_matches = 0.0;
    std::uint64_t num_matches = 0;
    bool is_many_to_one = true;
  };

  /// Upper time stamp and time stamp of the joined frame, time stamp of the
  /// parent frame.
  using TimeStamps =
      std::tuple<std::optional<FloatColumn>, std::optional<FloatColumn>,
                 std::optional<FloatColumn>>;

  /// The entry: the hard checks, then the frame, column and join warnings.
  /// Progress goes to the logger (may be null).
  static communication::Warner check(
      const std::shared_ptr<const helpers::Placeholder>& _placeholder,
      const std::shared_ptr<const std::vector<std::string>>& _peripheral_names,
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral,
      const FeatureLearners& _feature_learners,
      const std::shared_ptr<const logging::AbstractLogger>& _logger);

  static std::uint64_t calc_num_joins(const helpers::Placeholder& _placeholder);

  static bool find_feature_learner(const FeatureLearners& _feature_learners,
                                   const std::string& _type);

  static MatchStats check_matches(const std::string& _join_key,
                                  const std::string& _other_join_key,
                                  const std::string& _time_stamp,
                                  const std::string& _other_time_stamp,
                                  const std::string& _upper_time_stamp,
                                  const containers::DataFrame& _population,
                                  const containers::DataFrame& _peripheral,
                                  const std::vector<double>& _weights);

  static TimeStamps find_time_stamps(const std::string& _time_stamp,
                                     const std::string& _other_time_stamp,
                                     const std::string& _upper_time_stamp,
                                     const containers::DataFrame& _population,
                                     const containers::DataFrame& _peripheral);

  /// The share of the parent frame's rows (of up to kOwnRowsSample of them,
  /// spread evenly) that are among their own matches: a joined row with the
  /// same key that matches in time and holds the parent row's values in
  /// every column of the same name (numericals, targets and time stamps of
  /// the parent; at least one that is not a time stamp). High in a table
  /// joined to itself with a horizon of 0.
  static double share_of_own_rows(const std::string& _join_key,
                                  const std::string& _other_join_key,
                                  const std::string& _time_stamp,
                                  const std::string& _other_time_stamp,
                                  const std::string& _upper_time_stamp,
                                  const containers::DataFrame& _population,
                                  const containers::DataFrame& _peripheral);

  /// The warnings of the joins (at every depth) whose rows find themselves
  /// among their matches; the fit logs them.
  static std::vector<std::string> own_rows_warnings(
      const helpers::Placeholder& _placeholder,
      const std::vector<std::string>& _peripheral_names,
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral);

  /// The warnings of the joins marked many-to-one or one-to-one whose
  /// merged columns hold the row's own values: the staged frames' names
  /// tell the merged joins, and a merged table's columns are the receiving
  /// row's numericals, targets and time stamps of the same name (a time
  /// stamp and a value among them) for at least half of the rows (of up to
  /// kOwnRowsSample of them, spread evenly; a row that found no row to merge
  /// counts as another). The predictors read merged columns, so these are
  /// given with or without feature learners; the check and the fit give
  /// them.
  static std::vector<std::string> merged_own_rows_warnings(
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral);

  static constexpr std::size_t kOwnRowsSample = 1000;

  // ---- Display names and warning texts -----------------------------------

  /// A table as the user named it, in single quotes: without the markers
  /// and the staging number that the pipeline adds.
  static std::string user_df_name(const std::string& _df_name);

  /// The learner of that type makes _found candidates, fewer than the
  /// _wanted features it was asked for.
  static void warn_few_candidates(const std::string& _type,
                                  const std::size_t _found,
                                  const std::size_t _wanted,
                                  communication::Warner* _warner);

  /// Of the frames' names, as user_df_name shows them.
  static void warn_own_rows(const double _share, const std::string& _join_key,
                            const std::string& _other_join_key,
                            const std::string& _population_name,
                            const std::string& _peripheral_name,
                            communication::Warner* _warner);

  /// The same of a join marked many-to-one or one-to-one, whose table is
  /// merged into the parent's columns and to which no horizon applies.
  static void warn_merged_own_rows(const double _share,
                                   const std::string& _join_key,
                                   const std::string& _other_join_key,
                                   const std::string& _population_name,
                                   const std::string& _peripheral_name,
                                   const bool _one_to_one,
                                   communication::Warner* _warner);

  static std::string modify_join_key_name(const std::string& _jk_name);

  static void warn_is_empty(const std::string& _df_name,
                            communication::Warner* _warner);
  static void warn_too_many_columns_quillan(const std::uint64_t _num_columns,
                                            const std::string& _df_name,
                                            communication::Warner* _warner);
  static void warn_too_many_columns_vesko(const std::uint64_t _num_columns,
                                          const std::string& _population_name,
                                          const std::string& _peripheral_name,
                                          communication::Warner* _warner);

  static void warn_no_matches(const std::string& _join_key,
                              const std::string& _other_join_key,
                              const containers::DataFrame& _population,
                              const containers::DataFrame& _peripheral,
                              communication::Warner* _warner);
  static void warn_many_to_one(const std::string& _join_key,
                               const std::string& _other_join_key,
                               const containers::DataFrame& _population,
                               const containers::DataFrame& _peripheral,
                               communication::Warner* _warner);
  static void warn_too_many_matches(const std::uint64_t _num_matches,
                                    const std::string& _join_key,
                                    const std::string& _other_join_key,
                                    const containers::DataFrame& _population,
                                    const containers::DataFrame& _peripheral,
                                    communication::Warner* _warner);
  static void warn_propositionalization_with_vesko(
      const std::string& _join_key, const std::string& _other_join_key,
      const containers::DataFrame& _population,
      const containers::DataFrame& _peripheral, communication::Warner* _warner);
  static void warn_not_found(const double _share, const std::string& _join_key,
                             const std::string& _other_join_key,
                             const containers::DataFrame& _population,
                             const containers::DataFrame& _peripheral,
                             communication::Warner* _warner);

 private:
  static void check_relational(
      const std::vector<containers::DataFrame>& _peripheral,
      const FeatureLearners& _feature_learners);

  static void check_peripheral_size(
      const std::vector<std::string>& _peripheral_names,
      const std::vector<containers::DataFrame>& _peripheral);

  static void check_all_propositionalization(
      const helpers::Placeholder& _placeholder,
      const FeatureLearners& _feature_learners);

  static void check_data_frames(
      const containers::DataFrame& _population,
      const std::vector<containers::DataFrame>& _peripheral,
      const FeatureLearners& _feature_learners,
      engine::preprocessors::ProgressLogger* _progress,
      communication::Warner* _warner);

  static void check_df(const containers::DataFrame& _df,
                       const bool _check_num_columns_quillan,
                       communication::Warner* _warner);

  static void check_num_columns_vesko(const containers::DataFrame& _population,
                                      const containers::DataFrame& _peripheral,
                                      communication::Warner* _warner);

  static void check_join(const helpers::Placeholder& _placeholder,
                         const std::vector<std::string>& _peripheral_names,
                         const containers::DataFrame& _population,
                         const std::vector<containers::DataFrame>& _peripheral,
                         const std::vector<double>& _weights,
                         const FeatureLearners& _feature_learners,
                         engine::preprocessors::ProgressLogger* _progress,
                         communication::Warner* _warner);

  static void raise_join_warnings(
      const bool _uses_propositionalization,
      const bool _propositionalization_with_vesko, const bool _is_many_to_one,
      const std::uint64_t _num_matches, const double _expected_matches,
      const std::uint64_t _num_not_found, const std::string& _join_key,
      const std::string& _other_join_key,
      const containers::DataFrame& _population,
      const containers::DataFrame& _peripheral, communication::Warner* _warner);
};

}  // namespace datamodelcheck
}  // namespace engine

#endif  // ENGINE_DATAMODELCHECK_DATAMODELCHECKER_HPP_
