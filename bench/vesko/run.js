// The comparison: DuckDB runs the features' exported SQL on the staging
// tables of the benchmark's data. Only the feature statements are timed,
// not the CSV import.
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
  const [population, peripheral] = fs.readFileSync(path.join(folder, 'tables.txt'), 'utf8').trim().split('\n');
  await conn.run(`CREATE TABLE "${population}" AS SELECT * FROM read_csv('${q(folder + '/population.csv')}', header = true, all_varchar = false)`);
  await conn.run(`CREATE TABLE "${peripheral}" AS SELECT * FROM read_csv('${q(folder + '/peripheral.csv')}', header = true)`);
  // The join keys are compared as text, as in the engine's staging tables.
  const sql = fs.readFileSync(path.join(folder, 'features.sql'), 'utf8');
  const statements = sql.split(';').map((s) => s.trim()).filter((s) => s.length > 0);
  const t0 = process.hrtime.bigint();
  for (const s of statements) {
    await conn.run(s);
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`comparison, ${threads} threads: ${seconds.toFixed(3)} s (${statements.length} statements)`);
})();
