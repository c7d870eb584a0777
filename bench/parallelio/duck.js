// The DuckDB side of the benchmark (npm package @duckdb/node-api, installed
// by bench/csv/setup.sh): times one workload with the given number of
// threads and prints {"seconds": ...}.
//   node duck.js <threads> csv-read <file.csv>
//   node duck.js <threads> csv-write <file.csv> <out>
//   node duck.js <threads> parquet-read <file.parquet>
//   node duck.js <threads> parquet-write <file.parquet> <out>
//   node duck.js <threads> count-distinct <rows> <distinct>
//   node duck.js <threads> median <rows>
// Also: node duck.js <threads> generate <kind> <out> <rows>, which writes the
// benchmark's input files (numeric CSV, a CSV of many distinct strings, flights-like and high-cardinality
// Parquet files).
'use strict';
const path = require('path');
const duckdb = require(path.join(__dirname, '../csv/node_modules/@duckdb/node-api'));

const [, , threads, workload, ...args] = process.argv;
const q = (s) => "'" + String(s).replace(/'/g, "''") + "'";

(async () => {
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads: String(threads) });
  const con = await instance.connect();
  const timed = async (sql) => {
    const t0 = process.hrtime.bigint();
    await con.run(sql);
    return Number(process.hrtime.bigint() - t0) / 1e9;
  };
  let seconds = 0;
  switch (workload) {
    case 'csv-read':
      seconds = await timed(`CREATE TABLE t AS SELECT * FROM read_csv(${q(args[0])}, header = true)`);
      break;
    case 'csv-write':
      await con.run(`CREATE TABLE t AS SELECT * FROM read_csv(${q(args[0])}, header = true)`);
      seconds = await timed(`COPY t TO ${q(args[1])} (HEADER, DELIMITER ',')`);
      break;
    case 'parquet-read':
      seconds = await timed(`CREATE TABLE t AS SELECT * FROM read_parquet(${q(args[0])})`);
      break;
    case 'parquet-write':
      await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${q(args[0])})`);
      seconds = await timed(`COPY t TO ${q(args[1])} (FORMAT parquet, COMPRESSION snappy)`);
      break;
    case 'count-distinct':
      await con.run(`CREATE TABLE t AS SELECT 'value-' || (hash(i) % ${Number(args[1])})::VARCHAR AS c FROM range(${Number(args[0])}) r(i)`);
      seconds = await timed('CREATE TABLE r AS SELECT count(DISTINCT c) FROM t');
      break;
    case 'median':
      await con.run(`CREATE TABLE t AS SELECT (hash(i) % 1000000007)::DOUBLE / 7 AS x FROM range(${Number(args[0])}) r(i)`);
      seconds = await timed('CREATE TABLE r AS SELECT median(x) FROM t');
      break;
    case 'generate': {
      const [kind, out, rows] = args;
      const n = Number(rows);
      if (kind === 'numeric-csv') {
        await con.run(`COPY (SELECT (hash(i) % 100000)::DOUBLE / 100 AS a, (hash(i + 1) % 1000)::DOUBLE AS b,
            (hash(i + 2) % 10000000)::DOUBLE / 7 AS c, i::DOUBLE AS d FROM range(${n}) r(i))
            TO ${q(out)} (HEADER, DELIMITER ',')`);
      } else if (kind === 'strings-csv') {
        await con.run(`COPY (SELECT
            'user-' || (hash(i) % 500000)::VARCHAR AS user_id,
            'session-' || (hash(i + 1) % 500000)::VARCHAR || '-x' AS session,
            (hash(i + 2) % 1000)::DOUBLE AS amount,
            (hash(i + 3) % 100000)::DOUBLE / 100 AS price,
            i::DOUBLE AS seq
          FROM range(${n}) r(i)) TO ${q(out)} (HEADER, DELIMITER ',')`);
      } else if (kind === 'flights-parquet') {
        await con.run(`COPY (SELECT
            (['AA','DL','UA','WN','B6','AS','NK','F9','HA','G4'])[(1 + hash(i) % 10)::BIGINT] AS carrier,
            'AP' || (hash(i + 1) % 350)::VARCHAR AS origin,
            'AP' || (hash(i + 2) % 350)::VARCHAR AS dest,
            (hash(i + 3) % 7000)::INTEGER AS flight_number,
            CASE WHEN hash(i + 4) % 50 = 0 THEN NULL ELSE (hash(i + 5) % 300)::DOUBLE - 30 END AS dep_delay,
            CASE WHEN hash(i + 6) % 50 = 0 THEN NULL ELSE (hash(i + 7) % 300)::DOUBLE - 40 END AS arr_delay,
            (hash(i + 8) % 5000)::DOUBLE AS distance,
            (hash(i + 9) % 600)::DOUBLE AS air_time
          FROM range(${n}) r(i)) TO ${q(out)} (FORMAT parquet, COMPRESSION zstd)`);
      } else if (kind === 'strings-parquet') {
        await con.run(`COPY (SELECT
            'user-' || (hash(i) % 1000000)::VARCHAR AS user_id,
            'session-' || (hash(i + 1) % 1000000)::VARCHAR || '-x' AS session,
            (hash(i + 2) % 1000)::DOUBLE AS amount
          FROM range(${n}) r(i)) TO ${q(out)} (FORMAT parquet, COMPRESSION snappy)`);
      } else {
        throw new Error('unknown kind ' + kind);
      }
      break;
    }
    default:
      throw new Error('unknown workload ' + workload);
  }
  console.log(JSON.stringify({ seconds }));
})().catch((e) => { console.error(e.message); process.exit(1); });
