#ifndef TESTS_SUPPORT_SNOWFLAKESUPPORT_HPP_
#define TESTS_SUPPORT_SNOWFLAKESUPPORT_HPP_

// A snowflake data model for the tree learners: a population joined to "p"
// on "id", and "p" joined to "q" on "oid". The target depends on what lies
// in "q", so that the learners need the subfeatures of "p". Also: filling
// sqlite3 staging tables from learner tables, to run exported SQL.

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "support/SQLiteFunctions.hpp"
#include "support/TreeLearnerSupport.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "support/StagingTable.hpp"

namespace kelto::test {

struct Snowflake {
  helpers::DataFrame population;
  helpers::DataFrame p;
  helpers::DataFrame q;

  std::vector<helpers::DataFrame> peripheral() const { return {p, q}; }
};

/// _seed picks the data; with _nulls some values of x and z are NaN.
inline Snowflake make_snowflake(const unsigned _seed, const bool _nulls = false,
                                const bool _classification = false) {
  std::mt19937 rng(_seed);
  const size_t npop = 60, np = 180, nq = 400;
  std::vector<std::int32_t> id(npop), pid(np), poid(np), qoid(nq);
  std::vector<double> y(npop), u(npop), x(np), z(nq);
  for (size_t i = 0; i < npop; ++i) {
    id[i] = static_cast<std::int32_t>(i % 17);
    u[i] = static_cast<double>(rng() % 50);
  }
  for (size_t i = 0; i < np; ++i) {
    pid[i] = static_cast<std::int32_t>(rng() % 19);
    poid[i] = static_cast<std::int32_t>(rng() % 45);
    x[i] = _nulls && rng() % 9 == 0 ? std::nan("")
                                    : static_cast<double>(rng() % 100) / 7.0;
  }
  for (size_t i = 0; i < nq; ++i) {
    qoid[i] = static_cast<std::int32_t>(rng() % 50);
    z[i] = _nulls && rng() % 11 == 0 ? std::nan("")
                                     : static_cast<double>(rng() % 40);
  }
  // y: the number of p rows with a q row of z above 30, and a little noise.
  for (size_t i = 0; i < npop; ++i) {
    double s = 0.0;
    for (size_t r = 0; r < np; ++r) {
      if (pid[r] != id[i]) {
        continue;
      }
      for (size_t k = 0; k < nq; ++k) {
        if (qoid[k] == poid[r] && z[k] > 30.0) {
          s += 1.0;
          break;
        }
      }
    }
    y[i] = _classification ? (s > 2.0 ? 1.0 : 0.0)
                           : s + static_cast<double>(rng() % 3) / 4.0;
  }
  return Snowflake{
      .population = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(id)},
          .join_keys = {helpers::Column<std::int32_t>(shared(id), "id")},
          .name = "population",
          .numericals = {helpers::Column<double>(shared(u), "u")},
          .targets = {helpers::Column<double>(shared(y), "y")}}),
      .p = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(pid), index_of(poid)},
          .join_keys = {helpers::Column<std::int32_t>(shared(pid), "id"),
                        helpers::Column<std::int32_t>(shared(poid), "oid")},
          .name = "p",
          .numericals = {helpers::Column<double>(shared(x), "x")}}),
      .q = helpers::DataFrame(helpers::DataFrameParams{
          .indices = {index_of(qoid)},
          .join_keys = {helpers::Column<std::int32_t>(shared(qoid), "oid")},
          .name = "q",
          .numericals = {helpers::Column<double>(shared(z), "z")}})};
}

/// population -> p (on id) -> q (on oid); _q_propositionalized marks the
/// join of p and q.
inline std::shared_ptr<const helpers::Placeholder> snowflake_placeholder(
    const bool _q_propositionalized = false) {
  return placeholder(
      R"({"name_": "population",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": [""], "other_time_stamps_used_": [""],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "p",
          "join_keys_used_": ["oid"], "other_join_keys_used_": ["oid"],
          "time_stamps_used_": [""], "other_time_stamps_used_": [""],
          "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
          "propositionalization_": [)" +
      std::string(_q_propositionalized ? "true" : "false") +
      R"(], "joined_tables_": [{"name_": "q"}]}]})");
}

inline std::shared_ptr<const std::vector<std::string>> names_pq() {
  return std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"p", "q"});
}

/// Creates and fills the staging table of a learner table (numbers with
/// full precision, NaN as NULL, join keys as text).
inline void stage_table(const SQLiteTestDatabase& _db,
                        const helpers::DataFrame& _df,
                        const transpilation::SQLDialectGenerator& _gen) {
  stage_frame(_db, _df, _gen);
}

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_SNOWFLAKESUPPORT_HPP_
