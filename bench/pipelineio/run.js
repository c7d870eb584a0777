// The comparison: the per-row aggregations of the benchmark's candidates
// (AVG, COUNT, MAX, MIN, SUM of the five numbers) over the peripheral rows of
// the same join key up to the population row's time stamp, in one SQL
// statement. Only the query is timed, not the CSV import.
// Usage: node run.js <data folder> [threads]
'use strict';
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  await db.loadCsv(conn, 'pop', path.join(folder, 'population.csv'));
  await db.loadCsv(conn, 'per', path.join(folder, 'peripheral.csv'));
  const aggs = ['COUNT(*)'];
  for (const c of ['x1', 'x2', 'x3', 'x4', 'x5']) {
    for (const f of ['AVG', 'MAX', 'MIN', 'SUM']) {
      aggs.push(`${f}(${c})`);
    }
  }
  const sql = `SELECT pop.rownum, ${aggs.join(', ')}
               FROM pop LEFT JOIN per ON pop.jk = per.jk AND per.ts <= pop.ts
               GROUP BY pop.rownum`;
  const { seconds, result } = await db.timed(() => conn.runAndReadAll(sql));
  console.log(`DuckDB, ${threads} threads: ${seconds.toFixed(3)} s (${result.getRows().length} rows, ${aggs.length} aggregations)`);
})();
