// Writes and reads Parquet files with DuckDB (single thread).
// Usage:
//   node duck.mjs write <case> <output file> <codec> [v2]
//                                                       writes one of the cases below (v2: format
//                                                       version 2 with its DELTA encodings and v2 pages)
//   node duck.mjs read <input file>                     prints {names, types, rows} as JSON
//   node duck.mjs meta <input file>                     prints the row groups and codecs as JSON
//   node duck.mjs time-read <input file>                prints the seconds a full read takes
//   node duck.mjs time-write <input file> <output file> <codec>
//                                                       prints the seconds a read plus write takes
import { DuckDBInstance } from '@duckdb/node-api';

const [, , command, ...args] = process.argv;
const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const con = await instance.connect();

function quote(s) { return "'" + String(s).replaceAll("'", "''") + "'"; }

const cases = {
  types: `SELECT
      CASE i WHEN 0 THEN 1.5 WHEN 1 THEN NULL WHEN 2 THEN 'nan'::DOUBLE WHEN 3 THEN '-inf'::DOUBLE ELSE -0.25 END::DOUBLE AS dbl,
      CASE i WHEN 1 THEN NULL ELSE (i * 1000000000000)::BIGINT - 7 END AS big,
      CASE i WHEN 2 THEN NULL ELSE i - 2 END::INTEGER AS int32,
      (i * 100)::SMALLINT AS i16,
      i::TINYINT AS i8,
      (250 + i)::UTINYINT AS u8,
      (4294967290 + i)::UINTEGER AS u32,
      (18446744073709551610 + i)::UBIGINT AS u64,
      CASE i WHEN 3 THEN NULL ELSE i % 2 = 0 END AS flag,
      CASE i WHEN 0 THEN 'Zürich' WHEN 1 THEN NULL WHEN 2 THEN '' WHEN 3 THEN '日本 語' ELSE 'plain' END AS text,
      CASE i WHEN 1 THEN NULL ELSE (['red', 'green', 'red', 'blue', 'red'])[i + 1] END AS cat,
      CASE i WHEN 4 THEN NULL ELSE TIMESTAMP '2020-01-01 00:00:01.5' + to_seconds(i) END AS ts,
      TIMESTAMP_MS '1970-01-01 00:00:01.5' AS ts_ms,
      TIMESTAMP_NS '2020-01-01 00:00:00.123456789' AS ts_ns,
      TIMESTAMP_S '1970-01-02 00:00:00' AS ts_s,
      TIMESTAMPTZ '2020-01-01 00:00:00+00' AS ts_tz,
      DATE '1970-01-02' + i::INTEGER AS d,
      TIME '01:00:00.5' AS tm,
      (i + 0.25)::DECIMAL(10, 2) AS dec,
      (i + 0.5)::FLOAT AS f32,
      [i, i + 1] AS lst
    FROM range(5) t(i) ORDER BY i`,
  big: `SELECT
      CASE WHEN i % 11 = 0 THEN NULL ELSE i * 0.5 END::DOUBLE AS x,
      CASE WHEN i % 7 = 0 THEN NULL ELSE 'k' || (i % 3) END AS s,
      TIMESTAMP '2020-01-01 00:00:00' + to_microseconds(i * 1000001) AS t,
      'id-' || i AS h
    FROM range(250000) t(i) ORDER BY i`,
};

async function rows(sql) {
  const r = await con.runAndReadAll(sql);
  return { names: r.columnNames(), types: r.columnTypes().map(String), rows: r.getRowsJson() };
}

switch (command) {
  case 'write': {
    const [which, out, codec, version] = args;
    if (!cases[which]) throw new Error('unknown case ' + which);
    const v2 = version === 'v2' ? ', PARQUET_VERSION V2' : '';
    await con.run(`COPY (${cases[which]}) TO ${quote(out)} (FORMAT PARQUET, COMPRESSION ${quote(codec)}, ROW_GROUP_SIZE 100000${v2})`);
    break;
  }
  case 'read':
    process.stdout.write(JSON.stringify(await rows(`SELECT * FROM read_parquet(${quote(args[0])})`)));
    break;
  case 'meta':
    process.stdout.write(JSON.stringify(await rows(
      `SELECT row_group_id, row_group_num_rows, path_in_schema, compression, type, encodings
       FROM parquet_metadata(${quote(args[0])}) ORDER BY row_group_id, column_id`)));
    break;
  case 'time-read': {
    const t0 = process.hrtime.bigint();
    await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${quote(args[0])})`);
    const t1 = process.hrtime.bigint();
    process.stdout.write(JSON.stringify({ seconds: Number(t1 - t0) / 1e9 }));
    break;
  }
  case 'time-write': {
    const [input, out, codec] = args;
    await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${quote(input)})`);
    const t0 = process.hrtime.bigint();
    await con.run(`COPY t TO ${quote(out)} (FORMAT PARQUET, COMPRESSION ${quote(codec)}, ROW_GROUP_SIZE 100000)`);
    const t1 = process.hrtime.bigint();
    process.stdout.write(JSON.stringify({ seconds: Number(t1 - t0) / 1e9 }));
    break;
  }
  default:
    console.error('unknown command ' + command);
    process.exit(2);
}
