// The comparison: DuckDB computes Quillan's fitted features from the SQL
// that the learner exported (features.sql, written by bench_quillan) over
// the same tables. Only the feature statements are timed.
// Usage: node run.js <data folder> [threads]
'use strict';
const fs = require('fs');
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  await db.loadCsv(conn, '"POPULATION"', path.join(folder, 'population.csv'));
  await db.loadCsv(conn, '"PERIPHERAL"', path.join(folder, 'peripheral.csv'));
  // The SQLite script calls the engine's own aggregation names; DuckDB
  // knows them under others (population moments, FIRST and LAST by time).
  await conn.run('CREATE MACRO "SKEW"(x) AS ' +
    '(avg(x * x * x) - 3 * avg(x) * avg(x * x) + 2 * avg(x) * avg(x) * avg(x)) ' +
    '/ pow(var_pop(x), 1.5)');
  const dialect = (s) => s
    .replace(/\bSTDDEV\( /g, 'stddev_pop( ')
    .replace(/\bVAR\( /g, 'var_pop( ')
    .replace(/\bFIRST\( /g, 'arg_min( ')
    .replace(/\bLAST\( /g, 'arg_max( ');
  const statements = db.statements(dialect(fs.readFileSync(path.join(folder, 'features.sql'), 'utf8')));
  const seconds = await db.runTimed(conn, statements);
  console.log(`DuckDB, ${threads} threads: ${seconds.toFixed(3)} s for ${statements.length / 2} features`);
})();
