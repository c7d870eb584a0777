// The comparison: the per-row window aggregations of the benchmark's
// features (AVG, MAX, MIN, SUM of the five numbers, of the time stamp and of
// the time difference, the count and the average time between rows) over
// the rows of the same join key up to the population row's time stamp, in
// one SQL statement.
// Usage: node run.js <data folder> [threads]
'use strict';
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  await db.loadCsv(conn, 'pop', path.join(folder, 'population.csv'));
  await db.loadCsv(conn, 'per', path.join(folder, 'peripheral.csv'));
  const aggs = [];
  for (const c of ['x1', 'x2', 'x3', 'x4', 'x5', 'per.ts', 'pop.ts - per.ts']) {
    for (const f of ['AVG', 'MAX', 'MIN', 'SUM']) {
      aggs.push(`${f}(${c})`);
    }
  }
  aggs.push('COUNT(*)');
  aggs.push('CASE WHEN COUNT(*) > 1 THEN (MAX(per.ts) - MIN(per.ts)) / (COUNT(*) - 1) ELSE 0 END');
  const sql = `SELECT pop.rownum, ${aggs.join(', ')}
               FROM pop JOIN per ON pop.jk = per.jk AND per.ts <= pop.ts
               GROUP BY pop.rownum`;
  const { seconds, result } = await db.timed(() => conn.runAndReadAll(sql));
  console.log(`comparison query, ${threads} threads: ${seconds.toFixed(3)} s (${result.getRows().length} rows, ${aggs.length} aggregations)`);
})();
