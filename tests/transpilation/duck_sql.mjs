// Runs the statements of a SQL file in an in-memory DuckDB (the package that
// tests/columnar/interop installs) and prints the rows of the last one as
// JSON. Statements are separated by a line that holds only ";".
// Usage: node duck_sql.mjs <file>
import { readFileSync } from 'node:fs';

const api = await import(new URL(
    '../columnar/interop/node_modules/@duckdb/node-api/lib/index.js', import.meta.url));
const instance = await api.DuckDBInstance.create(':memory:', { threads: '1' });
const con = await instance.connect();

const statements = readFileSync(process.argv[2], 'utf8')
    .split('\n;\n').map((s) => s.trim()).filter((s) => s.length > 0);
let last = null;
for (const sql of statements) {
  last = await con.runAndReadAll(sql);
}
process.stdout.write(JSON.stringify(last ? last.getRowsJson() : []));
