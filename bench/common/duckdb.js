// What the benchmarks' comparisons with DuckDB share: the arguments, a
// database on a given number of threads, tables read from CSV files, SQL
// scripts cut into statements, and timing. The package @duckdb/node-api is
// found through NODE_PATH, which the run scripts set.
'use strict';
const path = require('path');
const duckdb = require('@duckdb/node-api');

// The data folder and the number of threads: node run.js <data folder> [threads]
function args() {
  return { folder: path.resolve(process.argv[2] || ''), threads: process.argv[3] || '16' };
}

// A connection to a database in memory that uses `threads` threads.
async function connect(threads) {
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads });
  return instance.connect();
}

// The text as the inside of a SQL literal in single quotes.
const quote = (s) => s.replace(/'/g, "''");

// Creates `table` (a name as SQL writes it) from a CSV file with a header
// line; `options` continue read_csv's argument list (", types = ...").
async function loadCsv(conn, table, file, options = '') {
  await conn.run(`CREATE TABLE ${table} AS SELECT * FROM read_csv('${quote(file)}', header = true${options})`);
}

// The statements of a script, cut at its semicolons.
const statements = (sql) => sql.split(';').map((s) => s.trim()).filter((s) => s.length > 0);

// Awaits f(); gives its result and the seconds it took.
async function timed(f) {
  const t0 = process.hrtime.bigint();
  const result = await f();
  return { seconds: Number(process.hrtime.bigint() - t0) / 1e9, result };
}

// Runs the statements one after another; gives the seconds they took.
async function runTimed(conn, list) {
  const { seconds } = await timed(async () => {
    for (const s of list) {
      await conn.run(s);
    }
  });
  return seconds;
}

module.exports = { args, connect, quote, loadCsv, statements, timed, runTimed };
