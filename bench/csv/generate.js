// Writes a CSV file of N rows (default 1,000,000) with a join key, a time
// stamp, two categorical columns, five numerical columns and a target.
// Usage: node generate.js <file> [rows]
'use strict';
const fs = require('fs');

const file = process.argv[2];
const rows = Number(process.argv[3] || 1000000);
if (!file) {
  console.error('usage: node generate.js <file> [rows]');
  process.exit(2);
}

// A small deterministic generator, so that every run reads the same file.
let state = 12345;
function rand() {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state / 2147483648;
}

const colours = ['red', 'green', 'blue', 'yellow', 'black', 'white', 'grey'];
const out = fs.openSync(file, 'w');
let buf = 'customer_id,ts,colour,shop,n1,n2,n3,n4,n5,target\n';
const start = Date.UTC(2020, 0, 1) / 1000;

for (let i = 0; i < rows; ++i) {
  const ts = new Date((start + Math.floor(rand() * 3 * 365 * 86400)) * 1000)
                 .toISOString().replace('T', ' ').substring(0, 19);
  const line = [
    'c' + Math.floor(rand() * 50000),
    ts,
    colours[Math.floor(rand() * colours.length)],
    'shop_' + Math.floor(rand() * 500),
    (rand() * 1000).toFixed(3),
    (rand() * 10 - 5).toFixed(6),
    Math.floor(rand() * 100),
    (rand() * 1e6).toFixed(2),
    rand().toFixed(8),
    rand() < 0.3 ? 1 : 0,
  ].join(',');
  buf += line + '\n';
  if (buf.length > 1 << 20) {
    fs.writeSync(out, buf);
    buf = '';
  }
}
fs.writeSync(out, buf);
fs.closeSync(out);
