// The checks of single columns that the data-model check and the
// preprocessors share, and the texts of their warnings.

#include "engine/preprocessors/ColumnChecks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "helpers/Aggregations.hpp"
#include "schema/Macros.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace preprocessors {
namespace {

const char* const kColumnShouldBeUnused = "WARNING [COLUMN SHOULD BE UNUSED]: ";

// Continues a sentence that ends in a role name, hence the leading space and the closing full
// stop.
const char* const kComparisonOnly =
    " or using it for comparison only (you can do the latter by setting a "
    "unit that contains 'comparison only').";

// A plain, case-sensitive substring search: a unit such as "id, comparison only" matches,
// "Comparison Only" does not.
bool is_comparison_only(const std::string& _unit) {
  return _unit.find("comparison only") != std::string::npos;
}

/// The number of distinct codes that are not null: by flags when the codes
/// are dense, as category codes are.
double count_distinct_codes(const std::int32_t* _data, const std::size_t _n) {
  // Starting at -1 means that a column of nulls alone needs no flags and yields zero.
  std::int32_t max_code = -1;
  for (std::size_t i = 0; i < _n; ++i) {
    max_code = std::max(max_code, _data[i]);
  }
  // Bounds the flag vector by the number of rows, so that one huge code cannot force a huge
  // allocation. With 1000 rows the limit is 5024 flags, so a largest code of 5023 still uses them
  // and 5024 does not. For -1 the unsigned cast wraps and adding one gives 0, which also takes the
  // flag path.
  if (static_cast<std::uint64_t>(max_code) + 1 > 4 * _n + 1024) {
    return helpers::Aggregations::count_distinct(_data, _data + _n);
  }
  std::vector<bool> seen(static_cast<std::size_t>(max_code + 1), false);
  double distinct = 0.0;
  for (std::size_t i = 0; i < _n; ++i) {
    if (_data[i] >= 0 && !seen[static_cast<std::size_t>(_data[i])]) {
      seen[static_cast<std::size_t>(_data[i])] = true;
      distinct += 1.0;
    }
  }
  return distinct;
}

}  // namespace

// Expects a fraction, not a percentage, and leaves out the percent sign, which the callers append
// themselves.
std::string ColumnChecks::percent(const double _share) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", _share * 100.0);
  return buf;
}

std::string ColumnChecks::might_take_long() {
  return "INFO [MIGHT TAKE LONG]: ";
}

std::string ColumnChecks::modify_df_name(const std::string& _df_name) {
  return transpilation::SQLGenerator::make_staging_table_name(_df_name);
}

// Wraps the single name in a list because the macro translation works on lists, then takes the one
// result back out. The dialect is fixed, so the warnings read the same whatever SQL dialect a
// project targets.
std::string ColumnChecks::modify_colname(const std::string& _colname) {
  const transpilation::HumanReadableSQLGenerator dialect;
  const auto names = schema::Macros::modify_colnames(
      {_colname}, [&dialect](const std::string& _name) {
        return dialect.make_staging_table_colname(_name);
      });
  return names.at(0);
}

// Codes below zero count as null. The null check comes first and applies to every column; the
// checks on distinct values need at least one non-null entry and are skipped for comparison-only
// units. One column can raise several warnings. EMailDomain drops a new column on any of them, so
// changing a threshold here also changes which columns it produces.
void ColumnChecks::check_categorical_column(const IntColumn& _col,
                                            const std::string& _df_name,
                                            communication::Warner* _warner) {
  const auto nrows = _col.nrows();
  const double rows = static_cast<double>(nrows);
  double non_null = 0.0;
  for (std::size_t i = 0; i < nrows; ++i) {
    if (_col[i] >= 0) {
      non_null += 1.0;
    }
  }

  // With no rows this is 0/0, a NaN, which fails the comparison below, so an empty column raises
  // no warning. With 1000 rows and 50 non-null codes the share is 0.95 and the warning is raised.
  const double null_share = 1.0 - non_null / rows;
  if (null_share > 0.9) {
    warn_too_many_nulls(false, null_share, _col.name(), _df_name, _warner);
  }

  // Protects the division by non_null further down.
  if (non_null == 0.0) {
    return;
  }

  const double distinct = count_distinct_codes(_col.data(), nrows);

  if (is_comparison_only(_col.unit())) {
    return;
  }

  // Both bounds are exclusive of the normal range: 1000 distinct codes pass, 1001 do not.
  if (distinct == 1.0) {
    warn_all_equal(false, _col.name(), _df_name, _warner);
  } else if (distinct > 1000.0) {
    warn_too_many_unique(distinct, _col.name(), _df_name, _warner);
  }

  // Measured against the non-null rows, not all rows: 3 distinct codes in 10 non-null entries give
  // 0.3 and a warning, however many nulls surround them. A single non-null entry gives 1.0 and so
  // is reported here as well as being all equal.
  const double unique_share = distinct / non_null;
  if (unique_share > 0.25) {
    warn_unique_share_too_high(unique_share, _col.name(), _df_name, _warner);
  }
}

// Nulls are NaN here. Distinct values are not counted, since many different numbers are normal in
// a numerical column.
void ColumnChecks::check_float_column(const FloatColumn& _col,
                                      const std::string& _df_name,
                                      communication::Warner* _warner) {
  const auto nrows = _col.nrows();
  double non_null = 0.0;
  for (std::size_t i = 0; i < nrows; ++i) {
    if (!std::isnan(_col[i])) {
      non_null += 1.0;
    }
  }

  const double null_share = 1.0 - non_null / static_cast<double>(nrows);
  if (null_share > 0.9) {
    warn_too_many_nulls(true, null_share, _col.name(), _df_name, _warner);
  }

  if (!is_comparison_only(_col.unit()) && is_all_equal(_col)) {
    warn_all_equal(true, _col.name(), _df_name, _warner);
  }
}

// Skips leading NaNs to find a reference value, then stops at the first value that differs from
// it. NaN, 2, NaN, 2 gives true; NaN, 2, 3 gives false. A column without any non-null value counts
// as all equal.
bool ColumnChecks::is_all_equal(const FloatColumn& _col) {
  const auto nrows = _col.nrows();
  std::size_t i = 0;
  while (i < nrows && std::isnan(_col[i])) {
    ++i;
  }
  if (i == nrows) {
    return true;
  }
  const double first = _col[i];
  for (++i; i < nrows; ++i) {
    const double v = _col[i];
    // NaN compares unequal to everything, so without the isnan test each null would pass for a
    // different value.
    if (!std::isnan(v) && v != first) {
      return false;
    }
  }
  return true;
}

// Offers no comparison-only alternative, because that unit does not silence the null check.
void ColumnChecks::warn_too_many_nulls(const bool _is_float,
                                       const double _share,
                                       const std::string& _colname,
                                       const std::string& _df_name,
                                       communication::Warner* _warner) {
  _warner->add(std::string(kColumnShouldBeUnused) + percent(_share) +
               "% of all entries in column '" + modify_colname(_colname) +
               "' in " + modify_df_name(_df_name) +
               " are NULL values. You should consider setting its role to " +
               (_is_float ? "unused_float" : "unused_string") + ".");
}

void ColumnChecks::warn_all_equal(const bool _is_float,
                                  const std::string& _colname,
                                  const std::string& _df_name,
                                  communication::Warner* _warner) {
  _warner->add(
      std::string(kColumnShouldBeUnused) + "All non-NULL entries in column '" +
      modify_colname(_colname) + "' in " + modify_df_name(_df_name) +
      " are equal to each other. You should consider setting its "
      "role to " +
      (_is_float ? "unused_float" : "unused_string") + kComparisonOnly);
}

void ColumnChecks::warn_too_many_unique(const double _num_distinct,
                                        const std::string& _colname,
                                        const std::string& _df_name,
                                        communication::Warner* _warner) {
  _warner->add(might_take_long() + "The number of unique entries in column '" +
               modify_colname(_colname) + "' in " + modify_df_name(_df_name) +
               " is " +
               std::to_string(static_cast<std::int32_t>(_num_distinct)) +
               ". This might take a long time to fit. You should consider "
               "setting its role to unused_string" +
               kComparisonOnly);
}

void ColumnChecks::warn_unique_share_too_high(const double _unique_share,
                                              const std::string& _colname,
                                              const std::string& _df_name,
                                              communication::Warner* _warner) {
  _warner->add(std::string(kColumnShouldBeUnused) +
               "The ratio of unique entries to non-NULL entries in column '" +
               modify_colname(_colname) + "' in data frame " +
               modify_df_name(_df_name) + " is " + percent(_unique_share) +
               "%. You should consider setting its role to unused_string" +
               kComparisonOnly);
}

}  // namespace preprocessors
}  // namespace engine
