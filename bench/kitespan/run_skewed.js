// The comparison on the skewed model: KiteSpan's candidate aggregations of
// bench_kitespan_skewed (the client's wider choice of aggregations over every
// numerical column and time stamp, the distinct counts of the categorical
// columns, COUNT and AVG TIME BETWEEN, for each of the two joins) computed per
// population row over the rows of its window, in statements of at most 100
// aggregations each (one statement of all of them grows past the memory).
// A peripheral row is in the window of a population row with the same key
// when lower <= ts < upper (its time stamp plus the horizon, plus horizon and
// memory). Only the statements are timed, not the CSV import.
// With "basic" it computes instead the candidates of bench_models' fit of the
// same model (c): AVG, MAX, MIN and SUM of every numerical column and time
// stamp and of the population's time stamp minus each peripheral one, COUNT
// and AVG TIME BETWEEN, for each of the two joins (356 candidates).
// Usage: node run_skewed.js <data folder> [threads] [wide|basic]
'use strict';
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

const numerical = ['per.ts', 'per.lower'];
for (let j = 1; j <= 40; ++j) {
  numerical.push(`per.x${j}`);
}

const basic = process.argv[4] === 'basic';

// The aggregations of one join, in the learner's order of candidates.
function aggregations() {
  const list = [];
  if (basic) {
    const columns = numerical.concat(['pop.ts - per.ts', 'pop.ts - per.lower']);
    for (const c of columns) {
      list.push(`AVG(${c})`, `MAX(${c})`, `MIN(${c})`, `SUM(${c})`);
    }
    list.push('CASE WHEN COUNT(*) > 1 THEN (MAX(per.lower) - MIN(per.lower)) / (COUNT(*) - 1) ELSE 0 END');
    list.push('COUNT(*)');
    return list;
  }
  for (const c of numerical) {
    list.push(
      `AVG(${c})`, `COUNT(DISTINCT ${c})`, `COUNT(${c}) - COUNT(DISTINCT ${c})`,
      `arg_min(${c}, per.lower)`, `arg_max(${c}, per.lower)`, `MAX(${c})`,
      `MEDIAN(${c})`, `MIN(${c})`, `MODE(${c})`, `STDDEV_POP(${c})`, `SUM(${c})`,
      `REGR_SLOPE(${c}, per.lower)`);
  }
  for (const c of ['per.c1', 'per.c2']) {
    list.push(`COUNT(DISTINCT ${c})`, `COUNT(${c}) - COUNT(DISTINCT ${c})`);
  }
  list.push('COUNT(*)');
  list.push('CASE WHEN COUNT(*) > 1 THEN (MAX(per.lower) - MIN(per.lower)) / (COUNT(*) - 1) ELSE 0 END');
  return list;
}

(async () => {
  const conn = await db.connect(threads);
  // A bound that a shared machine can give; beyond it the database spills.
  await conn.run("SET memory_limit = '8GB'");
  await db.loadCsv(conn, 'pop', path.join(folder, 'population.csv'));
  await db.loadCsv(conn, 'per', path.join(folder, 'peripheral.csv'));
  let total = 0;
  let count = 0;
  let statements = 0;
  for (const key of ['origin', 'dest']) {
    const aggs = aggregations();
    for (let b = 0; b < aggs.length; b += 100) {
      const batch = aggs.slice(b, b + 100);
      const sql = `SELECT pop.rownum, ${batch.join(', ')}
                   FROM pop JOIN per ON pop.${key} = per.${key}
                     AND per.lower <= pop.ts AND pop.ts < per.upper
                   GROUP BY pop.rownum`;
      const { seconds } = await db.timed(() => conn.runAndReadAll(sql));
      total += seconds;
      count += batch.length;
      statements += 1;
      console.log(`  join on ${key}, aggregations ${b + 1}-${b + batch.length}: ${seconds.toFixed(3)} s`);
    }
  }
  console.log(`comparison (${basic ? 'basic' : 'wide'}), ${threads} threads: ${total.toFixed(3)} s for ${count} aggregations in ${statements} statements`);
})();
