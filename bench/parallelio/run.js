// Runs every workload of the benchmark with the engine (in-process program
// bench_parallelio_kelto) and with DuckDB, each on 1 and on N threads,
// interleaved, and prints the medians and their ratios.
// Usage: node run.js <bench_parallelio_kelto> <data folder> [rounds] [threads]
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [, , keltoBin, dataDir, roundsArg, threadsArg] = process.argv;
const rounds = Number(roundsArg || 3);
const many = String(threadsArg || 16);
const duckScript = path.join(__dirname, 'duck.js');
const out = (name) => path.join(dataDir, 'out-' + name);

const allCases = [
  { name: 'CSV read, 1M rows x 10 mixed', kelto: ['csv-read', 'mixed.csv', 'mixed'], duck: ['csv-read', 'mixed.csv'] },
  { name: 'CSV read, 10M rows x 4 numeric', kelto: ['csv-read', 'numeric.csv', 'numeric'], duck: ['csv-read', 'numeric.csv'] },
  { name: 'CSV read, 4M rows x 5, 2 strings ~500K distinct', kelto: ['csv-read', 'strings.csv', 'strings'], duck: ['csv-read', 'strings.csv'] },
  { name: 'CSV write, 10M rows x 4 numeric', kelto: ['csv-write', 'numeric.csv', 'numeric', '@csv'], duck: ['csv-write', 'numeric.csv', '@csv'] },
  { name: 'Parquet read, 3M flights-like (zstd)', kelto: ['parquet-read', 'flights.parquet'], duck: ['parquet-read', 'flights.parquet'] },
  { name: 'Parquet read, 10M, 2 strings ~1M distinct', kelto: ['parquet-read', 'strings.parquet'], duck: ['parquet-read', 'strings.parquet'] },
  { name: 'Parquet write, 3M flights-like (snappy)', kelto: ['parquet-write', 'flights.parquet', '@parquet'], duck: ['parquet-write', 'flights.parquet', '@parquet'] },
  { name: 'count_distinct, 10M rows, 1M distinct', kelto: ['count-distinct', '10000000', '1000000'], duck: ['count-distinct', '10000000', '1000000'] },
  { name: 'median, 10M rows', kelto: ['median', '10000000'], duck: ['median', '10000000'] },
];

// KELTO_BENCH_ONLY (a regular expression) picks workloads by name.
const only = process.env.KELTO_BENCH_ONLY ? new RegExp(process.env.KELTO_BENCH_ONLY) : null;
const cases = allCases.filter((c) => !only || only.test(c.name));

const resolve = (args, who) => args.map((a) => {
  if (a === '@csv') return out(who + '.csv');
  if (a === '@parquet') return out(who + '.parquet');
  if (/\.(csv|parquet)$/.test(a)) return path.join(dataDir, a);
  return a;
});

function runOnce(kind, threads, args) {
  const cmd = kind === 'kelto' ? keltoBin : process.execPath;
  const argv = kind === 'kelto'
    ? [String(threads), ...resolve(args, 'kelto')]
    : [duckScript, String(threads), ...resolve(args, 'duck')];
  const text = execFileSync(cmd, argv, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return JSON.parse(text.trim().split('\n').pop());
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const rows = [];
for (const c of cases) {
  const t = { k1: [], kn: [], d1: [], dn: [], mem: [], memTexts: [] };
  for (let r = 0; r < rounds; ++r) {
    const k1 = runOnce('kelto', 1, c.kelto);
    const kn = runOnce('kelto', many, c.kelto);
    t.k1.push(k1.seconds);
    t.kn.push(kn.seconds);
    if (kn.nbytes_mb > 0) {
      t.mem.push(kn.peak_rss_mb / kn.nbytes_mb);
      t.memTexts.push(kn.peak_rss_mb / (kn.nbytes_mb + (kn.texts_mb || 0)));
    }
    t.d1.push(runOnce('duck', 1, c.duck).seconds);
    t.dn.push(runOnce('duck', many, c.duck).seconds);
  }
  const row = {
    name: c.name, k1: median(t.k1), kn: median(t.kn), d1: median(t.d1), dn: median(t.dn),
    mem: t.mem.length ? median(t.mem) : null,
    memTexts: t.memTexts.length ? median(t.memTexts) : null,
  };
  rows.push(row);
  console.error(`${c.name}: done`);
}
for (const f of fs.readdirSync(dataDir)) if (f.startsWith('out-')) fs.rmSync(path.join(dataDir, f), { force: true });

const f = (x) => x.toFixed(3);
console.log(`| workload | Kelto 1 thr (s) | Kelto ${many} thr (s) | DuckDB 1 thr (s) | DuckDB ${many} thr (s) | Kelto/DuckDB 1 thr | Kelto/DuckDB ${many} thr | Kelto speed-up 1->${many} | peak RSS / columns | peak RSS / (columns + texts) |`);
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.name} | ${f(r.k1)} | ${f(r.kn)} | ${f(r.d1)} | ${f(r.dn)} | ${(r.k1 / r.d1).toFixed(2)} | ${(r.kn / r.dn).toFixed(2)} | ${(r.k1 / r.kn).toFixed(1)} | ${r.mem === null ? '' : r.mem.toFixed(2)} | ${r.memTexts === null ? '' : r.memTexts.toFixed(2)} |`);
}
