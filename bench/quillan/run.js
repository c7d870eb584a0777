// The comparison: DuckDB computes Quillan's fitted features from the SQL
// that the learner exported (features.sql, written by bench_quillan) over
// the same tables. Only the feature statements are timed.
// Usage: node run.js <data folder> [threads]
'use strict';
const fs = require('fs');
const path = require('path');

const folder = path.resolve(process.argv[2] || '');
const threads = process.argv[3] || '16';

(async () => {
  const duckdb = require('@duckdb/node-api');
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads });
  const conn = await instance.connect();
  const q = (s) => s.replace(/'/g, "''");
  await conn.run(`CREATE TABLE "POPULATION" AS SELECT * FROM read_csv('${q(folder + '/population.csv')}', header = true)`);
  await conn.run(`CREATE TABLE "PERIPHERAL" AS SELECT * FROM read_csv('${q(folder + '/peripheral.csv')}', header = true)`);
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
  const statements = dialect(fs.readFileSync(folder + '/features.sql', 'utf8'))
    .split(';').map((s) => s.trim()).filter((s) => s.length > 0);
  const t0 = process.hrtime.bigint();
  for (const s of statements) {
    await conn.run(s);
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`DuckDB, ${threads} threads: ${seconds.toFixed(3)} s for ${statements.length / 2} features`);
})();
