// The comparison: what the preprocessors compute, in SQL: the mapping's
// aggregates per category (GROUP BY) joined back to every row, the
// trimmer's kept categories and the replacement of the others, and the
// number of matches of the checked join.
// Usage: node run.js <data folder> [threads]
'use strict';
const path = require('path');
const db = require('../common/duckdb');

const { folder, threads } = db.args();

(async () => {
  const conn = await db.connect(threads);
  await db.loadCsv(conn, 'population', path.join(folder, 'population.csv'));
  await db.loadCsv(conn, 'pop', path.join(folder, 'pop.csv'));
  await db.loadCsv(conn, 'per', path.join(folder, 'per.csv'));

  const time = async (label, statements) => {
    const seconds = await db.runTimed(conn, statements);
    console.log(`${label}, ${threads} threads: ${seconds.toFixed(3)} s`);
  };

  const cols = ['c1k', 'c100k'];
  await time('Mapping fit (GROUP BY)', cols.map((c) =>
    `CREATE OR REPLACE TABLE m_${c} AS SELECT ${c} AS key, AVG(y) AS avg, COUNT(y) AS count, VAR_POP(y) AS var FROM population WHERE ${c} IS NOT NULL GROUP BY ${c}`));
  await time('Mapping transform (join)', [
    `CREATE OR REPLACE TABLE mapped AS SELECT ${cols.map((c) =>
      `COALESCE(m_${c}.avg, 0) AS ${c}_avg, COALESCE(m_${c}.count, 0) AS ${c}_count, COALESCE(m_${c}.var, 0) AS ${c}_var`).join(', ')}
     FROM population ${cols.map((c) => `LEFT JOIN m_${c} ON population.${c} = m_${c}.key`).join(' ')}`]);
  await time('CategoryTrimmer fit (GROUP BY)', cols.map((c) =>
    `CREATE OR REPLACE TABLE t_${c} AS SELECT ${c} AS key FROM population WHERE ${c} IS NOT NULL GROUP BY ${c} HAVING COUNT(*) >= 30 ORDER BY COUNT(*) DESC, ${c} LIMIT 999`));
  await time('CategoryTrimmer transform (join)', [
    `CREATE OR REPLACE TABLE trimmed AS SELECT ${cols.map((c) =>
      `CASE WHEN t_${c}.key IS NULL THEN '(trimmed)' ELSE population.${c} END AS ${c}`).join(', ')}
     FROM population ${cols.map((c) => `LEFT JOIN t_${c} ON population.${c} = t_${c}.key`).join(' ')}`]);
  await time('Data-model check: matches of the join', [
    'CREATE OR REPLACE TABLE matches AS SELECT COUNT(*) AS n FROM pop JOIN per ON pop.jk = per.jk AND per.ts <= pop.ts']);
})();
