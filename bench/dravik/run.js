// The comparison: DuckDB runs the features' exported SQL on the staging
// tables of the benchmark's data. Only the feature statements are timed,
// not the CSV import.
// Usage: node run.js <data folder> [threads]
'use strict';
const fs = require('fs');
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  const [population, peripheral] = fs.readFileSync(path.join(folder, 'tables.txt'), 'utf8').trim().split('\n');
  await db.loadCsv(conn, `"${population}"`, path.join(folder, 'population.csv'), ', all_varchar = false');
  await db.loadCsv(conn, `"${peripheral}"`, path.join(folder, 'peripheral.csv'));
  // The join keys are compared as text, as in the engine's staging tables.
  const statements = db.statements(fs.readFileSync(path.join(folder, 'features.sql'), 'utf8'));
  const seconds = await db.runTimed(conn, statements);
  console.log(`comparison, ${threads} threads: ${seconds.toFixed(3)} s (${statements.length} statements)`);
})();
