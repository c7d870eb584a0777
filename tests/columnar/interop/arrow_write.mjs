// Writes an Arrow IPC stream with the JavaScript Arrow library.
// Usage: node arrow_write.mjs <case> <output file>
import { writeFileSync } from 'node:fs';
import {
  makeData, makeVector, vectorFromArray, Table, RecordBatch, Schema, Field, Struct,
  Float64, Float32, Float16, Int8, Int16, Int32, Int64, Uint8, Uint16, Uint32, Uint64, Bool, Utf8,
  LargeUtf8, Binary, Dictionary, TimestampSecond, TimestampMillisecond, TimestampMicrosecond,
  TimestampNanosecond, DateDay, DateMillisecond, TimeMillisecond, TimeNanosecond, DurationMillisecond,
  List, tableToIPC,
} from 'apache-arrow';

const [, , which, out] = process.argv;

// A validity bitmap from a list of values (null means missing).
function bitmap(values) {
  const bits = new Uint8Array(Math.ceil(values.length / 8) || 1);
  values.forEach((v, i) => { if (v !== null) bits[i >> 3] |= 1 << (i & 7); });
  return bits;
}

function nulls(values) { return values.filter((v) => v === null).length; }

// A fixed-width vector from raw values, nulls written as zero.
function raw(type, Ctor, values, zero = 0) {
  const data = new Ctor(values.map((v) => (v === null ? zero : v)));
  return makeVector(makeData({ type, length: values.length, nullCount: nulls(values), nullBitmap: bitmap(values), data }));
}

function typesTable() {
  const cols = {
    f64: raw(new Float64(), Float64Array, [1.5, null, NaN, -0.25, Infinity]),
    f32: raw(new Float32(), Float32Array, [1.5, null, 2, 3, -4]),
    f16: raw(new Float16(), Uint16Array, [0x3c00, null, 0xc000, 0x3800, 0]),
    i8: raw(new Int8(), Int8Array, [-128, 127, null, 0, 1]),
    u8: raw(new Uint8(), Uint8Array, [255, 0, null, 1, 2]),
    i16: raw(new Int16(), Int16Array, [-32768, 32767, null, 0, 1]),
    u16: raw(new Uint16(), Uint16Array, [65535, 0, null, 1, 2]),
    i32: raw(new Int32(), Int32Array, [1, -2, null, 2147483647, -2147483648]),
    u32: raw(new Uint32(), Uint32Array, [4294967295, 0, null, 1, 2]),
    i64: raw(new Int64(), BigInt64Array, [1n, -2n, null, 9007199254740993n, -9223372036854775808n], 0n),
    u64: raw(new Uint64(), BigUint64Array, [18446744073709551615n, 0n, null, 1n, 2n], 0n),
    flag: vectorFromArray([true, false, null, true, false], new Bool()),
    text: vectorFromArray(['a', 'Zürich', null, '', '日本 語'], new Utf8()),
    large: vectorFromArray(['x', null, 'yy', '', 'zzz'], new LargeUtf8()),
    bin: vectorFromArray([new Uint8Array([49, 50]), null, new Uint8Array([]), new Uint8Array([97]), new Uint8Array([45, 51])], new Binary()),
    dict: vectorFromArray(['red', 'green', null, 'red', 'blue'], new Dictionary(new Utf8(), new Int32())),
    ts_s: raw(new TimestampSecond(), BigInt64Array, [1n, null, 0n, -1n, 1600000000n], 0n),
    ts_ms: raw(new TimestampMillisecond(), BigInt64Array, [1500n, null, 0n, -1500n, 1600000000123n], 0n),
    ts_us: raw(new TimestampMicrosecond(), BigInt64Array, [1500000n, null, 0n, -1500000n, 1600000000123456n], 0n),
    ts_ns: raw(new TimestampNanosecond(), BigInt64Array, [1500000000n, null, 0n, -1500000000n, 1600000000123456789n], 0n),
    ts_tz: raw(new TimestampMillisecond('UTC'), BigInt64Array, [1n, 2n, 3n, 4n, 5n], 0n),
    d32: raw(new DateDay(), Int32Array, [1, null, 0, -1, 18000]),
    d64: raw(new DateMillisecond(), BigInt64Array, [86400000n, null, 0n, -86400000n, 1555200000000n], 0n),
    t32: raw(new TimeMillisecond(), Int32Array, [1500, null, 0, 86399999, 1]),
    t64: raw(new TimeNanosecond(), BigInt64Array, [1500000000n, null, 0n, 1n, 2n], 0n),
    dur: raw(new DurationMillisecond(), BigInt64Array, [1500n, null, -1n, 0n, 2n], 0n),
    lst: vectorFromArray([[1], [2, 3], null, [], [4]], new List(new Field('item', new Int32(), true))),
  };
  return new Table(cols);
}

function batchesTable() {
  // Three batches of 100000, 100000 and 50000 rows sharing one dictionary type.
  const sizes = [100000, 100000, 50000];
  const batches = [];
  const dictType = new Dictionary(new Utf8(), new Int32(), 0);
  let start = 0;
  for (const n of sizes) {
    const x = new Float64Array(n);
    const s = new Array(n);
    for (let i = 0; i < n; ++i) {
      x[i] = (start + i) * 0.5;
      s[i] = (start + i) % 7 === 0 ? null : 'k' + ((start + i) % 3);
    }
    const t = new Table({
      x: makeVector(x),
      s: vectorFromArray(s, dictType),
    });
    batches.push(...t.batches);
    start += n;
  }
  return new Table(batches);
}

function emptyTable() {
  const schema = new Schema([new Field('x', new Float64(), true), new Field('s', new Utf8(), true)]);
  return new Table(schema);
}

const tables = { types: typesTable, batches: batchesTable, empty: emptyTable };
if (!tables[which]) {
  console.error('unknown case ' + which);
  process.exit(2);
}
writeFileSync(out, tableToIPC(tables[which](), 'stream'));
