// The staging table that the PostgreSQL dialect writes numbers the rows in
// the order in which they lie in the source table (the order of the
// engine's sequential read), also where the server reads the source with a
// parallel scan; run on the private server that
// scripts/test-services/databases.sh starts.
#include <gtest/gtest.h>

#include <string>

#include "schema/Schema.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/ServerClients.hpp"
#include "transpilation/TranspilationParams.hpp"

namespace {

using namespace kelto::test::servers;  // NOLINT

TEST(ServerStagingOrder,
     PostgreSQLNumbersRowsInTheTablesOrderUnderAParallelScan) {
  const auto server = postgres();
  if (!server) {
    GTEST_SKIP() << kNoServer;
  }
  transpilation::TranspilationParams params;
  params.dialect_ = "postgres";
  params.nchar_categorical_ = 64;
  params.nchar_join_key_ = 64;
  params.nchar_text_ = 512;
  const transpilation::PostgreSQLGenerator gen(params);
  const schema::Schema source({}, {}, {"id"},
                              "ordered$KELTO_STAGING_TABLE_NUM1", {"x"}, {}, {},
                              {}, {}, {});
  const auto staging = gen.make_staging_tables(false, {}, source, {}).at(0);

  // 400,000 rows whose x is their place in the table; every cost of a
  // parallel plan set to 0, so that four workers read the source.
  const std::string sql =
      "SET client_min_messages TO WARNING;\n"
      "DROP TABLE IF EXISTS \"ordered\";\n"
      "CREATE TABLE \"ordered\" AS SELECT CAST( g % 97 AS TEXT ) AS \"id\", "
      "CAST( g AS DOUBLE PRECISION ) AS \"x\" FROM generate_series( 1, 400000 "
      ") "
      "g;\n"
      "ANALYZE \"ordered\";\n"
      "SET parallel_setup_cost = 0;\n"
      "SET parallel_tuple_cost = 0;\n"
      "SET min_parallel_table_scan_size = 0;\n"
      "SET max_parallel_workers_per_gather = 4;\n" +
      staging +
      "SELECT COUNT( * ) FROM \"ORDERED__STAGING_TABLE_1\" WHERE \"rowid\" <> "
      "\"x\";\n"
      "DROP TABLE \"ORDERED__STAGING_TABLE_1\";\n"
      "DROP TABLE \"ordered\";\n";
  std::string out;
  ASSERT_NO_THROW(out = run(*server, sql)) << sql;
  const auto result = rows(out, '|');
  ASSERT_EQ(result.size(), 1u) << out;
  EXPECT_EQ(result[0].at(0), "0") << staging;
}

}  // namespace
