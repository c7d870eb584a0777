// The comparison: the per-row aggregations of the benchmark's candidates
// (AVG, COUNT, MAX, MIN, SUM of the five numbers) over the peripheral rows of
// the same join key up to the population row's time stamp, in one SQL
// statement. Only the query is timed, not the CSV import.
// Usage: node run.js <data folder> [threads]
'use strict';
const path = require('path');

const folder = path.resolve(process.argv[2] || '');
const threads = process.argv[3] || '16';

(async () => {
  const duckdb = require('@duckdb/node-api');
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads });
  const conn = await instance.connect();
  const q = (s) => s.replace(/'/g, "''");
  await conn.run(`CREATE TABLE pop AS SELECT * FROM read_csv('${q(folder + '/population.csv')}', header = true)`);
  await conn.run(`CREATE TABLE per AS SELECT * FROM read_csv('${q(folder + '/peripheral.csv')}', header = true)`);
  const aggs = ['COUNT(*)'];
  for (const c of ['x1', 'x2', 'x3', 'x4', 'x5']) {
    for (const f of ['AVG', 'MAX', 'MIN', 'SUM']) {
      aggs.push(`${f}(${c})`);
    }
  }
  const sql = `SELECT pop.rownum, ${aggs.join(', ')}
               FROM pop LEFT JOIN per ON pop.jk = per.jk AND per.ts <= pop.ts
               GROUP BY pop.rownum`;
  const t0 = process.hrtime.bigint();
  const result = await conn.runAndReadAll(sql);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`DuckDB, ${threads} threads: ${seconds.toFixed(3)} s (${result.getRows().length} rows, ${aggs.length} aggregations)`);
})();
