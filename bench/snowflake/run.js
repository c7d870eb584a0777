// The comparison: DuckDB computes Quillan's fitted snowflake features from
// the SQL that the learner exported (features.sql: the sub-ensembles' tables,
// then the features) over the same three tables, written by bench_snowflake.
// Only the statements are timed, not the CSV import. Prints the sum of all
// feature values (a missing row counts 0), to be compared with the engine's
// checksum.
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
  // The categories are compared with texts in the SQL.
  const load = async (table, file, types) => {
    await conn.run(`CREATE TABLE "${table}" AS SELECT * FROM read_csv('${q(folder + '/' + file)}', header = true${types})`);
  };
  await load('POPULATION', 'population.csv', '');
  await load('PERIPHERAL', 'peripheral.csv', ", types = {'c1': 'VARCHAR', 'c2': 'VARCHAR'}");
  await load('SUB', 'sub.csv', '');
  const statements = fs.readFileSync(folder + '/features.sql', 'utf8')
    .split(';').map((s) => s.trim()).filter((s) => s.length > 0);
  const t0 = process.hrtime.bigint();
  for (const s of statements) {
    await conn.run(s);
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const features = [];
  for (const s of statements) {
    const m = /^CREATE TABLE "FEATURE_1_(\d+)" AS/.exec(s);
    if (m) {
      features.push(m[1]);
    }
  }
  let checksum = 0;
  for (const f of features) {
    const reader = await conn.runAndReadAll(
      `SELECT COALESCE(SUM(COALESCE("feature_1_${f}", 0)), 0) FROM "FEATURE_1_${f}"`);
    checksum += Number(reader.getRows()[0][0]);
  }
  const tables = statements.filter((s) => /^CREATE TABLE/.test(s)).length;
  console.log(`DuckDB, ${threads} threads: ${seconds.toFixed(3)} s for ` +
    `${tables} tables (${features.length} features), ` +
    `checksum ${checksum.toPrecision(6)}`);
})();
