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
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  await db.loadCsv(conn, '"POPULATION"', path.join(folder, 'population.csv'));
  // The categories are compared with texts in the SQL.
  await db.loadCsv(conn, '"PERIPHERAL"', path.join(folder, 'peripheral.csv'),
    ", types = {'c1': 'VARCHAR', 'c2': 'VARCHAR'}");
  await db.loadCsv(conn, '"SUB"', path.join(folder, 'sub.csv'));
  const statements = db.statements(fs.readFileSync(path.join(folder, 'features.sql'), 'utf8'));
  const seconds = await db.runTimed(conn, statements);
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
