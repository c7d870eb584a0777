// Reads an Arrow IPC stream with the JavaScript Arrow library and prints it
// as JSON: the fields with their types, the batch lengths and every value
// (null as null, NaN, infinities and integers beyond 2^53 as text, 64-bit
// integers and raw time stamps as decimal text).
// Usage: node arrow_read.mjs <input file>
import { readFileSync } from 'node:fs';
import { RecordBatchReader, DataType } from 'apache-arrow';

const bytes = readFileSync(process.argv[2]);
const reader = RecordBatchReader.from(bytes);
reader.open();
const fields = reader.schema.fields.map((f) => ({ name: f.name, type: String(f.type), nullable: f.nullable }));
const columns = fields.map(() => []);
const batches = [];

function encode(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number') {
    if (Number.isNaN(v)) return 'NaN';
    if (!Number.isFinite(v)) return v > 0 ? 'Infinity' : '-Infinity';
    // Integers beyond 2^53 go as text: not every JSON reader takes them.
    if (Number.isInteger(v) && Math.abs(v) > Number.MAX_SAFE_INTEGER) return String(v);
    return v;
  }
  return v;
}

for (const batch of reader) {
  batches.push(batch.numRows);
  batch.schema.fields.forEach((f, c) => {
    const vec = batch.getChildAt(c);
    const isTime = DataType.isTimestamp(f.type);
    for (let i = 0; i < batch.numRows; ++i) {
      if (!vec.isValid(i)) { columns[c].push(null); continue; }
      if (isTime) {
        const d = vec.data[0];
        columns[c].push(encode(d.values[d.offset + i]));
      } else {
        columns[c].push(encode(vec.get(i)));
      }
    }
  });
}
process.stdout.write(JSON.stringify({ fields, batches, columns }));
