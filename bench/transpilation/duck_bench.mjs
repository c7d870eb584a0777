// Loads population.csv and peripheral.csv of a folder into an in-memory
// DuckDB, then runs an exported script and a hand-written query three times
// each and prints the best time of each in seconds: "<script> <hand>".
// Statements are separated by ";" at the end of a line.
// Usage: node duck_bench.mjs <folder> <script> <hand-written query> <threads>
import { readFileSync } from 'node:fs';

const api = await import(new URL(
    '../../tests/columnar/interop/node_modules/@duckdb/node-api/lib/index.js',
    import.meta.url));
const [folder, scriptFile, handFile, threads] = process.argv.slice(2);
const instance = await api.DuckDBInstance.create(':memory:', { threads: String(threads || 16) });
const con = await instance.connect();

await con.run(`CREATE TABLE "population" ( "n" INTEGER, "jk" INTEGER, "ts" TIMESTAMP, "y" DOUBLE )`);
await con.run(`CREATE TABLE "peripheral" ( "jk" INTEGER, "ts" TIMESTAMP, "x1" DOUBLE,
  "x2" DOUBLE, "x3" DOUBLE, "x4" DOUBLE, "x5" DOUBLE, "c1" VARCHAR )`);
for (const t of ['population', 'peripheral']) {
  await con.run(`COPY "${t}" FROM '${folder}/${t}.csv' ( FORMAT csv, HEADER false )`);
}

const statements = (file) => readFileSync(file, 'utf8')
    .split(/;[ \t]*\n/).map((s) => s.trim())
    .filter((s) => s.length > 0 && !s.startsWith('SET '));

async function best(file) {
  const sql = statements(file);
  let b = Infinity;
  const runs = Math.max(1, Number(process.env.KELTO_BENCH_RUNS || 3));
  for (let r = 0; r < runs; ++r) {
    const begin = process.hrtime.bigint();
    for (const s of sql) {
      await con.run(s);
    }
    b = Math.min(b, Number(process.hrtime.bigint() - begin) / 1e9);
  }
  return b;
}

const script = await best(scriptFile);
const hand = await best(handFile);
process.stdout.write(`${script} ${hand}\n`);
