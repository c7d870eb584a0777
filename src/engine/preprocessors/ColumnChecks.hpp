#ifndef ENGINE_PREPROCESSORS_COLUMNCHECKS_HPP_
#define ENGINE_PREPROCESSORS_COLUMNCHECKS_HPP_

// The checks of one column before a fit and the texts of their warnings: too
// many nulls, all values equal, too many distinct categories.

#include <cstdint>
#include <string>

#include "engine/communication/Warner.hpp"
#include "engine/containers/Column.hpp"

namespace engine {
namespace preprocessors {

/// The checks of one column before a fit and the texts of their warnings:
/// too many nulls, all values equal, too many distinct categories. The
/// data-model check runs them on every frame; preprocessors run them on the
/// columns they make. Stateless; all operations are static.
class ColumnChecks {
 public:
  using FloatColumn = containers::Column<double>;
  using IntColumn = containers::Column<std::int32_t>;

  static void check_categorical_column(const IntColumn& _col,
                                       const std::string& _df_name,
                                       communication::Warner* _warner);

  static void check_float_column(const FloatColumn& _col,
                                 const std::string& _df_name,
                                 communication::Warner* _warner);

  static bool is_all_equal(const FloatColumn& _col);

  static std::string might_take_long();

  static std::string modify_df_name(const std::string& _df_name);

  static std::string modify_colname(const std::string& _colname);

  static void warn_too_many_nulls(const bool _is_float, const double _share,
                                  const std::string& _colname,
                                  const std::string& _df_name,
                                  communication::Warner* _warner);

  static void warn_all_equal(const bool _is_float, const std::string& _colname,
                             const std::string& _df_name,
                             communication::Warner* _warner);

  static void warn_too_many_unique(const double _num_distinct,
                                   const std::string& _colname,
                                   const std::string& _df_name,
                                   communication::Warner* _warner);

  static void warn_unique_share_too_high(const double _unique_share,
                                         const std::string& _colname,
                                         const std::string& _df_name,
                                         communication::Warner* _warner);

  /// A share as a percentage with six decimals (0.95 gives 95.000000).
  static std::string percent(const double _share);
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_COLUMNCHECKS_HPP_
