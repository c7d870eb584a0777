// The aggregations of the server dialects, each as the engine defines it
// (nulls, ties, empty groups), and the outer aggregation and GROUP BY that
// a window form needs.
#include "transpilation/ServerGenerator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include "debug/Assert.hpp"
#include "schema/Macros.hpp"
#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/GenericMappingGenerator.hpp"
#include "transpilation/GenericTrimming.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ServerTrimming.hpp"
#include "transpilation/SparkSQLMapping.hpp"
#include "transpilation/SparkSQLTrimming.hpp"

#include "transpilation/ServerGeneratorSupport.hpp"

namespace transpilation {

using namespace server;  // NOLINT

// ---------------------------------------------------------------------------
// Aggregations

std::string ServerGenerator::make_ewma_aggregation(
    const double _half_life, const std::string& _value,
    const std::string& _time) const {
  // Below exp(-745.13) a double is zero: the weight is written as 0 there,
  // since some databases fail on the underflow. The weights sum only over
  // rows that have a value.
  const auto exponent =
      "( " + _time + " ) * " + traits_.ln_ + "( 0.5 ) / " + number(_half_life);
  // Where the newest row's weight is below exp(-700), every weight is
  // multiplied by exp(700), in the sum of the weights as in the weighted
  // sum: the weights of rows a thousand half-lives old are subnormal
  // doubles of few bits (a single value 8,889,420 came out as 7,654,153),
  // the scaled ones normal. (The newest row's own weight cannot scale them
  // here: an aggregate cannot be read inside another.)
  const auto newest = "MAX( CASE WHEN ( " + _value +
                      " ) IS NULL THEN NULL ELSE " + exponent + " END )";
  const auto scaled = [&](const std::string& _shift) {
    const auto shifted = _shift.empty() ? exponent : exponent + " + " + _shift;
    // Both forms are aggregated on every row: the scaled one leaves out
    // the rows that only the other counts, whose scaled weights overflow.
    const auto zero = exponent + " < -745.13" +
                      (_shift.empty() ? "" : " OR " + exponent + " >= -700");
    const auto weight =
        "CASE WHEN " + zero + " THEN 0 ELSE EXP( " + shifted + " ) END";
    const auto weights = "SUM( CASE WHEN ( " + _value +
                         " ) IS NULL THEN NULL ELSE " + weight + " END )";
    if (!is(Family::postgres)) {
      return "SUM( ( " + _value + " ) * " + weight + " ) / NULLIF( " + weights +
             ", 0 )";
    }
    // PostgreSQL also fails when an EXP(), a product or a quotient of
    // numbers other than zero comes out as zero. The weight is 0 where its
    // exponent alone underflows; a value times a weight below the smallest
    // double is 0, as the engine's product is; near that edge, where the
    // weight is no longer a normal number, the product is taken as one
    // exponential, which the database computes without loss; and a
    // weighted mean below the smallest double is 0.
    const auto log_term = shifted + " + LN( ABS( " + _value + " ) )";
    const auto term = "CASE WHEN ( " + _value + " ) IS NULL THEN NULL WHEN ( " +
                      _value + " ) = 0 OR " + zero + " THEN 0 WHEN " +
                      log_term + " < -745.13 THEN 0 WHEN " + log_term +
                      " < -700 THEN SIGN( " + _value + " ) * EXP( " + log_term +
                      " ) ELSE ( " + _value + " ) * EXP( " + shifted + " ) END";
    const auto terms = "SUM( " + term + " )";
    return "CASE WHEN " + weights + " IS NULL OR " + weights +
           " = 0 THEN NULL WHEN " + terms + " = 0 THEN 0 WHEN LN( ABS( " +
           terms + " ) ) - LN( " + weights + " ) < -745.13 THEN 0 ELSE " +
           terms + " / " + weights + " END";
  };
  return "CASE WHEN " + newest + " >= -700 THEN " + scaled("") + " ELSE " +
         scaled("700") + " END";
}

std::string ServerGenerator::make_moment_aggregation(const std::string& _value,
                                                     const int _power) const {
  const std::string var = is(Family::tsql) ? "VARP( " : "VAR_POP( ";
  const auto w = window();
  if (is(Family::mysql)) {
    // MariaDB computes each window function over a temporary table of the
    // joined rows, which goes to disk beyond 16 MiB, where its MIN, MAX and
    // VAR_POP windows read it row by row: the form below with five windows a
    // moment took minutes where a GROUP BY took seconds. Here each row
    // carries its deviation from the mean, divided by the mean magnitude
    // (two AVG windows, which MariaDB computes in one pass), and the outer
    // aggregation takes the moment of those deviations (outer_aggregate):
    // the quotient is the same whatever the scale, and the scale keeps the
    // fourth powers of large values finite.
    return " /* " + std::string(_power == 3 ? "skewness" : "kurtosis") +
           " */ ( " + _value + " - AVG( " + _value + " )" + w +
           " ) / GREATEST( AVG( ABS( " + _value + " ) )" + w + ", 1e-300 )";
  }
  // Over equal values the moment is 0: the variance the database computes
  // of them is not always 0, and the quotient of its rounding errors is not.
  return " /* " + std::string(_power == 3 ? "skewness" : "kurtosis") + " */ " +
         "CASE WHEN " + _value + " IS NULL THEN NULL WHEN MIN( " + _value +
         " )" + w + " < MAX( " + _value + " )" + w + " AND " + var + _value +
         " )" + w + " > 0 THEN POWER( ( " + _value + " - AVG( " + _value +
         " )" + w + " ) / SQRT( " + var + _value + " )" + w + " ), " +
         std::to_string(_power) + " ) ELSE 0 END";
}

std::string ServerGenerator::aggregation(
    const Aggregation& _agg, const std::string& _colname1,
    const std::optional<std::string>& _colname2) const {
  const auto w = window();
  const std::string var = is(Family::tsql) ? "VARP( " : "VAR_POP( ";

  // MySQL averages integers as decimals of four places: the statistics
  // read their value as a double.
  const bool statistic =
      _agg == Aggregation::avg || _agg == Aggregation::count_above_mean ||
      _agg == Aggregation::count_below_mean || _agg == Aggregation::kurtosis ||
      _agg == Aggregation::skew || _agg == Aggregation::stddev ||
      _agg == Aggregation::var || _agg == Aggregation::variation_coefficient ||
      _agg == Aggregation::trend || half_life(_agg) > 0.0 ||
      !quantile(_agg).empty();
  const auto v = statistic && is(Family::mysql)
                     ? "CAST( " + _colname1 + " AS DOUBLE )"
                     : _colname1;

  if (_agg == Aggregation::avg_time_between) {
    // No blank between MIN and its parenthesis: MySQL reads "MIN (" as a
    // call of a stored function of that name.
    const auto& x = _colname2.value();
    return "CASE WHEN COUNT( * ) > 1 THEN ( MAX( " + x + " ) - MIN( " + x +
           " ) ) / ( COUNT( * ) - 1 )  ELSE 0 END";
  }

  const auto b = _colname2 ? v + ", " + *_colname2 : v;

  if (const auto h = half_life(_agg); h > 0.0) {
    return make_ewma_aggregation(h, v, _colname2.value());
  }

  if (const auto q = quantile(_agg); !q.empty()) {
    switch (traits_.family_) {
      case Family::postgres:
        return "PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " + v +
               " )";
      case Family::bigquery:
        return "PERCENTILE_CONT( " + v + ", " + q +
               " ) OVER( PARTITION BY t1." + rowid() + " )";
      case Family::spark:
        return "PERCENTILE( " + v + ", " + q + " )";
      case Family::mysql:
        // MariaDB gives the window's result the type DOUBLE(18,10): values
        // of 1e8 and above (time stamps among them) come out as 1e8 and
        // digits below 1e-10 are lost, unless it is cast to a plain DOUBLE.
        return "CAST( PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " +
               v + " )" + w + " AS DOUBLE )";
      default:
        return "PERCENTILE_CONT( " + q + " ) WITHIN GROUP ( ORDER BY " + v +
               " )" + w;
    }
  }

  const auto partition = "PARTITION BY t1." + rowid();

  switch (_agg) {
    case Aggregation::count_distinct:
      return "COUNT( DISTINCT " + b + " )";

    case Aggregation::count_distinct_over_count:
      return "CASE WHEN COUNT( " + v +
             " ) = 0 THEN 0.0 ELSE CAST( COUNT( DISTINCT " + v + " ) AS " +
             traits_.float_type_ + " ) / CAST( COUNT( " + v + " ) AS " +
             traits_.float_type_ + " ) END";

    case Aggregation::count_minus_count_distinct:
      return "COUNT( " + b + " ) - COUNT( DISTINCT " + b + " )";

    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
      // Over equal values the count is 0, while the mean the database
      // computes may round to either side of the common value. A value
      // counts where it is farther from the mean than the rounding of a sum
      // can take it (1e-10 of the largest magnitudes), as in the engine:
      // the two sides sum in different orders.
      {
        const auto mean = "AVG( " + v + " )" + w;
        const auto distance = _agg == Aggregation::count_above_mean
                                  ? "( " + v + " - " + mean + " )"
                                  : "( " + mean + " - " + v + " )";
        if (is(Family::mysql)) {
          // MariaDB recomputes a MIN or MAX window over the whole partition
          // for every row of it (an AVG window it computes in one pass): on
          // 500,000 joined rows the counts' four such windows ran for more
          // than ten minutes. The extremes are the first and the last value
          // of the rows with a value ordered by it instead, one sort a
          // column; the rows without one count for neither side. Over equal
          // values no distance exceeds the margin (the mean's rounding is
          // far below it; for zeros both are 0), so that the engine's test
          // of equal values needs no windows of its own.
          const auto sorted = " OVER ( PARTITION BY t1." + rowid() + ", " + v +
                              " IS NULL ORDER BY " + v +
                              " ROWS BETWEEN UNBOUNDED PRECEDING AND "
                              "UNBOUNDED FOLLOWING )";
          return "CASE WHEN " + distance + " > 1e-10 * ( ABS( FIRST_VALUE( " +
                 v + " )" + sorted + " ) + ABS( LAST_VALUE( " + v + " )" +
                 sorted + " ) ) THEN 1 ELSE 0 END";
        }
        return "CASE WHEN MIN( " + v + " )" + w + " < MAX( " + v + " )" + w +
               " AND " + distance + " > 1e-10 * ( ABS( MIN( " + v + " )" + w +
               " ) + ABS( MAX( " + v + " )" + w + " ) ) THEN 1 ELSE 0 END";
      }

    case Aggregation::first:
    case Aggregation::last: {
      const auto& t = _colname2.value();
      const bool first = _agg == Aggregation::first;
      if (is(Family::spark)) {
        // Rows without a value take no part; ties in time are broken by the
        // peripheral row number, as in the engine.
        return std::string(first ? " /* FIRST*/ MIN_BY( "
                                 : " /* LAST*/ MAX_BY( ") +
               v + ", CASE WHEN " + v + " IS NULL THEN NULL ELSE STRUCT( " + t +
               ", t2." + rowid() + " ) END )";
      }
      // The first and the last row in the order of time and the peripheral
      // table's row number, as in the engine.
      const std::string direction = first ? " ASC" : " DESC";
      return "FIRST_VALUE( " + v + " ) OVER ( " + partition + " ORDER BY " +
             nulls_last(v) + t + direction + ", t2." + rowid() + direction +
             " )";
    }

    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum: {
      const auto& t = _colname2.value();
      const bool first = _agg == Aggregation::time_since_first_maximum ||
                         _agg == Aggregation::time_since_first_minimum;
      const bool minimum = _agg == Aggregation::time_since_first_minimum ||
                           _agg == Aggregation::time_since_last_minimum;
      // A row without a value is never an extreme: when no row has one,
      // the result is NULL.
      return "FIRST_VALUE( CASE WHEN " + v + " IS NULL THEN NULL ELSE " + t +
             " END ) OVER ( " + partition + " ORDER BY " + nulls_last(v) + v +
             (minimum ? " ASC" : " DESC") + ", " + t +
             (first ? " DESC" : " ASC") + " )";
    }

    case Aggregation::kurtosis:
      if (is(Family::spark)) {
        return "KURTOSIS( " + v + " ) + 3.0";
      }
      return make_moment_aggregation(v, 4);

    case Aggregation::skew:
      if (is(Family::spark)) {
        return "SKEWNESS( " + v + " )";
      }
      return make_moment_aggregation(v, 3);

    case Aggregation::mode:
      return "ROW_NUMBER() OVER ( " + partition + " ORDER BY " + nulls_last(b) +
             "COUNT(*) DESC, " + b + " ASC ) AS " + quote("sequence") +
             ",\n       " + b;

    case Aggregation::num_max:
    case Aggregation::num_min:
      return "CASE WHEN " + v + " = FIRST_VALUE( " + v + " ) OVER ( " +
             partition + " ORDER BY " + nulls_last(v) + v +
             (_agg == Aggregation::num_max ? " DESC" : " ASC") +
             " ) THEN 1 ELSE 0 END";

    // The variance of equal values is 0 exactly, as in the engine: the
    // databases' running sums leave a rounding error (PostgreSQL's of ten
    // times 0.1 is not 0).
    case Aggregation::stddev:
      return "CASE WHEN MIN( " + v + " ) < MAX( " + v + " ) THEN " +
             (is(Family::tsql) ? "SQRT( VARP( " + v + " ) )"
                               : "STDDEV_POP( " + v + " )") +
             " ELSE 0 END";

    case Aggregation::var:
      return "CASE WHEN MIN( " + v + " ) < MAX( " + v + " ) THEN " + var + v +
             " ) ELSE 0 END";

    case Aggregation::variation_coefficient:
      return "CASE WHEN AVG( " + v + " ) != 0 THEN CASE WHEN MIN( " + v +
             " ) < MAX( " + v + " ) THEN " + var + v + " ) / AVG( " + v +
             " ) ELSE 0 END ELSE NULL END";

    case Aggregation::trend: {
      const auto& t = _colname2.value();
      const auto t_mean = "AVG( CASE WHEN ( " + v + " ) IS NOT NULL THEN " + t +
                          " ELSE NULL END )";
      const auto v_mean = "AVG( CASE WHEN ( " + t + " ) IS NOT NULL THEN " + v +
                          " ELSE NULL END )";
      const auto n = "COUNT( ( " + t + " ) + ( " + v + " ) )";
      // The spread sums only over rows with a value, as the means do: a
      // row without a value takes no part in the line.
      const auto spread = "( SUM( CASE WHEN ( " + v + " ) IS NOT NULL THEN ( " +
                          t + " ) * ( " + t + " ) ELSE NULL END ) - " + t_mean +
                          " * " + t_mean + " * " + n + " )";
      const auto co = "( SUM( ( " + t + " ) * ( " + v + " ) ) - " + t_mean +
                      " * " + v_mean + " * " + n + " )";
      return " /* calculate linear trend and extrapolate */ CASE WHEN " +
             spread + " > 0 THEN " + v_mean + " - " + co + " / " + spread +
             " * " + t_mean + " ELSE AVG( " + v + " ) END";
    }

    // Written above (the time between rows, the EWMAs, the percentiles), or
    // by the name of their kind: AVG, COUNT, MAX, MIN, SUM. The trends have
    // no name and are never exported.
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::max:
    case Aggregation::median:
    case Aggregation::min:
    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
    case Aggregation::sum:
      break;
  }

  return schema::StringReplacer::replace_all(
             schema::enums::Parser<Aggregation>::to_str(_agg), " ", "_") +
         "( " + b + " )";
}

std::optional<std::string> ServerGenerator::make_outer_aggregation(
    const Aggregation& _agg) const {
  const bool bq = is(Family::bigquery);
  const bool spark = is(Family::spark);
  if (_agg == Aggregation::first || _agg == Aggregation::last) {
    if (spark) {
      return std::nullopt;
    }
    return bq ? "ANY_VALUE" : "MIN";
  }
  if (is_time_since(_agg)) {
    return bq ? "ANY_VALUE" : "MIN";
  }
  if (!quantile(_agg).empty()) {
    if (is(Family::postgres) || spark) {
      return std::nullopt;
    }
    return bq ? "ANY_VALUE" : "MIN";
  }
  switch (_agg) {
    case Aggregation::num_max:
    case Aggregation::num_min:
    case Aggregation::count_above_mean:
    case Aggregation::count_below_mean:
      return "SUM";
    case Aggregation::skew:
    case Aggregation::kurtosis:
      if (spark) {
        return std::nullopt;
      }
      return "AVG";
    // Answered above, or not aggregated again outside.
    case Aggregation::avg:
    case Aggregation::avg_time_between:
    case Aggregation::count:
    case Aggregation::count_distinct:
    case Aggregation::count_distinct_over_count:
    case Aggregation::count_minus_count_distinct:
    case Aggregation::ewma_1s:
    case Aggregation::ewma_1m:
    case Aggregation::ewma_1h:
    case Aggregation::ewma_1d:
    case Aggregation::ewma_7d:
    case Aggregation::ewma_30d:
    case Aggregation::ewma_90d:
    case Aggregation::ewma_365d:
    case Aggregation::ewma_trend_1s:
    case Aggregation::ewma_trend_1m:
    case Aggregation::ewma_trend_1h:
    case Aggregation::ewma_trend_1d:
    case Aggregation::ewma_trend_7d:
    case Aggregation::ewma_trend_30d:
    case Aggregation::ewma_trend_90d:
    case Aggregation::ewma_trend_365d:
    case Aggregation::first:
    case Aggregation::last:
    case Aggregation::max:
    case Aggregation::median:
    case Aggregation::min:
    case Aggregation::mode:
    case Aggregation::q1:
    case Aggregation::q5:
    case Aggregation::q10:
    case Aggregation::q25:
    case Aggregation::q75:
    case Aggregation::q90:
    case Aggregation::q95:
    case Aggregation::q99:
    case Aggregation::stddev:
    case Aggregation::sum:
    case Aggregation::time_since_first_maximum:
    case Aggregation::time_since_first_minimum:
    case Aggregation::time_since_last_maximum:
    case Aggregation::time_since_last_minimum:
    case Aggregation::trend:
    case Aggregation::var:
    case Aggregation::variation_coefficient:
      break;
  }
  return std::nullopt;
}

std::string ServerGenerator::outer_aggregate(const Aggregation& _agg,
                                             const std::string& _column) const {
  if (is(Family::mysql) &&
      (_agg == Aggregation::skew || _agg == Aggregation::kurtosis)) {
    return moment_of_deviations(_agg, _column);
  }
  const auto outer = make_outer_aggregation(_agg);
  return outer ? *outer + "( " + _column + " )" : _column;
}

std::string ServerGenerator::moment_of_deviations(
    const Aggregation& _agg, const std::string& _column) const {
  // The moment of the scaled deviations of make_moment_aggregation: 0
  // over equal values (the mean of equal values may round off them, but
  // their deviations are equal), NULL where no row has a value, as the
  // engine's.
  const auto& d = _column;
  const auto square = "AVG( " + d + " * " + d + " )";
  const auto moment = _agg == Aggregation::skew
                          ? "AVG( " + d + " * " + d + " * " + d +
                                " ) / POWER( " + square + ", 1.5 )"
                          : "AVG( " + d + " * " + d + " * " + d + " * " + d +
                                " ) / ( " + square + " * " + square + " )";
  return "CASE WHEN MIN( " + d + " ) < MAX( " + d + " ) AND " + square +
         " > 0 THEN " + moment + " WHEN COUNT( " + d + " ) > 0 THEN 0 END";
}

// ---------------------------------------------------------------------------
// Aggregations over each output row's statistics

bool ServerGenerator::uses_row_statistics(const Aggregation& _agg) const {
  // MariaDB computes each window function over a temporary table of the
  // joined rows, which goes to disk beyond 16 MiB, and sorts it once more
  // for each window order: the counts' extremes (one order a column) took
  // 18 s of a 19 s script on 500,000 joined rows, where a grouping took
  // one. Each output row's mean and extremes come from one grouping of
  // the same join instead, staged, and the grouping of the features reads
  // them by the output row number. PostgreSQL's windows of the same
  // statistics took 2.7 s against 1.7 s in that form.
  return (is(Family::mysql) || is(Family::postgres)) &&
         (_agg == Aggregation::count_above_mean ||
          _agg == Aggregation::count_below_mean || _agg == Aggregation::skew ||
          _agg == Aggregation::kurtosis);
}

std::string ServerGenerator::as_double(const std::string& _value) const {
  // As aggregation(): MySQL averages integers as decimals of four places.
  return is(Family::mysql) ? "CAST( " + _value + " AS DOUBLE )" : _value;
}

namespace {

/// The columns of the table of row statistics.
std::string row_statistic(const std::string& _name, const size_t _index) {
  return _name + "_" + std::to_string(_index);
}

}  // namespace

std::string ServerGenerator::make_row_statistics(
    const std::string& _table, const std::vector<std::string>& _values,
    const std::string& _from_and_where) const {
  std::string select = "SELECT ";
  for (size_t i = 0; i < _values.size(); ++i) {
    const auto v = as_double(_values[i]);
    select += "AVG( " + v + " ) AS " + quote(row_statistic("mean", i)) +
              ",\n       MIN( " + v + " ) AS " +
              quote(row_statistic("min", i)) + ",\n       MAX( " + v +
              " ) AS " + quote(row_statistic("max", i)) +
              ",\n       AVG( ABS( " + v + " ) ) AS " +
              quote(row_statistic("magnitude", i)) + ",\n       ";
  }
  select += "t1." + rowid() + " AS " + rowid() + "\n";
  // The feature statement joins the table on the row number: MySQL joins
  // by nested loops unless it is the key, and PostgreSQL plans a fresh
  // table without statistics as if it held thousands of rows a number.
  const bool pg = is(Family::postgres);
  return drop_table_if_exists(_table) + "CREATE TABLE " + table(_table) +
         (pg ? "" : " ( PRIMARY KEY ( " + rowid() + " ) )") + " AS\n" + select +
         _from_and_where + "GROUP BY t1." + rowid() + ";\n" +
         (pg ? "ANALYZE " + table(_table) + ";\n" : "") + "\n";
}

std::string ServerGenerator::join_row_statistics(
    const std::string& _table) const {
  // Every output row of the join has its row: the table groups the same
  // join.
  return "INNER JOIN " + table(_table) + " t_stats\nON t_stats." + rowid() +
         " = t1." + rowid() + "\n";
}

std::string ServerGenerator::row_statistics_aggregation(
    const Aggregation& _agg, const std::string& _value,
    const size_t _index) const {
  const auto v = as_double(_value);
  const auto stat = [&](const std::string& _name) {
    return "t_stats." + quote(row_statistic(_name, _index));
  };
  const auto mean = stat("mean");
  const auto min = stat("min");
  const auto max = stat("max");
  if (_agg == Aggregation::skew || _agg == Aggregation::kurtosis) {
    // Each row's deviation from the mean over the mean magnitude, as in
    // make_moment_aggregation, aggregated here in the grouping itself.
    return moment_of_deviations(_agg, "( ( " + v + " - " + mean +
                                          " ) / GREATEST( " +
                                          stat("magnitude") + ", 1e-300 ) )");
  }
  // As aggregation(): a value counts where it is farther from the mean than
  // the rounding of a sum can take it (1e-10 of the largest magnitudes),
  // over values that are not all equal.
  const auto distance = _agg == Aggregation::count_above_mean
                            ? "( " + v + " - " + mean + " )"
                            : "( " + mean + " - " + v + " )";
  return "SUM( CASE WHEN " + min + " < " + max + " AND " + distance +
         " > 1e-10 * ( ABS( " + min + " ) + ABS( " + max +
         " ) ) THEN 1 ELSE 0 END )";
}

std::string ServerGenerator::group_by(const Aggregation _agg,
                                      const std::string& _value) const {
  if (_agg == Aggregation::mode) {
    // The value is grouped by as the expression the window orders by, in
    // every dialect: splitting a difference of time stamps into its two
    // columns broke once the value was wrapped in the finite-value CASE.
    return "GROUP BY t1." + rowid() + ", " + _value + "\n) t0\nWHERE " +
           quote("sequence") + " = 1";
  }
  if (make_outer_aggregation(_agg)) {
    return ") t0\nGROUP BY t0." + rowid();
  }
  return "GROUP BY t1." + rowid() + "\n) t0";
}

}  // namespace transpilation
