// Times, on one CSV file, the engine's DataFrame.read_csv, the last page of
// DataFrame.get_content and DataFrame.save, with -in-memory=true and false,
// sampling the engine's anonymous resident memory (RssAnon) all along; and,
// in the same run, DuckDB loading the file into a database file.
// Usage: node run.js <kelto-engine binary> <csv file> [rounds]
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const engineBin = process.argv[2];
const csvFile = path.resolve(process.argv[3] || '');
const rounds = Number(process.argv[4] || 1);
if (!engineBin || !process.argv[3]) {
  console.error('usage: node run.js <kelto-engine> <csv file> [rounds]');
  process.exit(2);
}

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const port = srv.address().port;
      srv.close(() => resolve(port));
    });
  });
}

function frame(text) {
  const body = Buffer.from(text, 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

// Sends one command and resolves with the first `count` reply strings that
// are not log lines.
function request(port, cmd, count = 1) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const got = [];
    sock.on('connect', () => sock.write(frame(JSON.stringify(cmd))));
    sock.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      while (data.length >= 4) {
        const len = data.readUInt32BE(0);
        if (data.length < 4 + len) break;
        const text = data.subarray(4, 4 + len).toString('utf8');
        data = data.subarray(4 + len);
        if (text.startsWith('log: ')) continue;
        got.push(text);
        if (got.length >= count) {
          sock.destroy();
          resolve(got);
          return;
        }
      }
    });
    sock.on('error', reject);
    sock.on('close', () => reject(new Error('connection closed without a reply')));
  });
}

// A stand-in for the monitor: answers "isalive" with "yes" and every other
// command (logs, notices) with "Success!".
function standInMonitor(port) {
  const server = net.createServer((sock) => {
    let data = Buffer.alloc(0);
    let expectLogText = false;
    sock.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      while (data.length >= 4) {
        const len = data.readUInt32BE(0);
        if (data.length < 4 + len) break;
        const text = data.subarray(4, 4 + len).toString('utf8');
        data = data.subarray(4 + len);
        if (expectLogText) {
          expectLogText = false;
          sock.write(frame('Success!'));
          continue;
        }
        let type = '';
        try { type = JSON.parse(text).type_; } catch (e) { /* not a command */ }
        if (type === 'log') {
          expectLogText = true;
        } else {
          sock.write(frame(type === 'isalive' ? 'yes' : 'Success!'));
        }
      }
    });
    sock.on('error', () => {});
  });
  server.listen(port, '127.0.0.1');
  return server;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function status(pid, key) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const m = text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) * 1024 : NaN;
  } catch (e) {
    return NaN;
  }
}

// The peak of RssAnon while `work` runs, sampled every 5 ms on a thread of
// its own (a child process), so that the event loop's waits do not matter.
async function withPeak(pid, work) {
  const sampler = spawn(process.execPath, ['-e', `
    const fs = require('fs');
    let peak = 0;
    const read = () => {
      try {
        const m = fs.readFileSync('/proc/${pid}/status', 'utf8').match(/^RssAnon:\\s+(\\d+) kB/m);
        if (m) peak = Math.max(peak, Number(m[1]) * 1024);
      } catch (e) {}
    };
    const t = setInterval(read, 5);
    process.stdin.on('data', () => { clearInterval(t); read(); process.stdout.write(String(peak)); process.exit(0); });
  `], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  sampler.stdout.on('data', (d) => { out += d; });
  const done = new Promise((r) => sampler.on('exit', r));
  await sleep(50);
  const result = await work();
  sampler.stdin.write('x');
  await done;
  return { result, peak: Number(out) };
}

const columns = {
  categorical_: ['colour', 'shop'], join_keys_: ['customer_id'],
  numerical_: ['n1', 'n2', 'n3', 'n4', 'n5', 'target'], targets_: [], text_: [],
  time_stamps_: ['ts'], unused_floats_: [], unused_strings_: [],
};

async function benchEngine(inMemory) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-bench-'));
  const port = await freePort();
  const monitorPort = await freePort();
  fs.mkdirSync(path.join(root, 'work'));
  fs.writeFileSync(path.join(root, 'config.json'), JSON.stringify({
    projectDirectory: root + '/projects/',
    inMemory: true,
    engine: { port },
    monitor: {
      allowPushNotifications: true, allowRemoteIPs: false, allowOrigin: '',
      launchBrowser: false, log: false, httpPort: 1709, httpsPort: 1710,
      proxyUrl: '', noLogin: false, tcpPort: monitorPort,
    },
  }));
  const monitor = standInMonitor(monitorPort);
  const engine = spawn(path.resolve(engineBin),
    ['-project=bench', `-engine-port=${port}`, `-in-memory=${inMemory}`], {
      cwd: path.join(root, 'work'),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  let engineOutput = '';
  let stopping = false;
  engine.stdout.on('data', (d) => { engineOutput += d; });
  engine.stderr.on('data', (d) => { engineOutput += d; });
  engine.on('exit', (code) => {
    if (!stopping) {
      console.error('engine exited early (' + code + '):\n' + engineOutput);
      process.exit(1);
    }
  });
  try {
    for (let i = 0; ; ++i) {
      try {
        await new Promise((resolve, reject) => {
          const sock = net.connect(port, '127.0.0.1');
          sock.on('connect', () => { sock.destroy(); resolve(); });
          sock.on('error', reject);
        });
        break;
      } catch (e) {
        if (i > 200) throw new Error('engine did not start');
        await sleep(50);
      }
    }
    const anonBefore = status(engine.pid, "RssAnon");
    const timed = async (cmd, count) => {
      const t0 = process.hrtime.bigint();
      const reply = await request(port, cmd, count);
      return { seconds: Number(process.hrtime.bigint() - t0) / 1e9, reply };
    };
    const { result, peak } = await withPeak(engine.pid, async () => {
      const load = await timed({
        type_: 'DataFrame.read_csv', name_: 'bench', append_: false,
        fnames_: [csvFile], num_lines_read_: 0, quotechar_: '"', sep_: ',',
        skip_: 0, time_formats_: ['%Y-%m-%d %H:%M:%S'], ...columns,
      });
      if (load.reply[0] !== 'Success!') throw new Error('read_csv: ' + load.reply[0]);
      const nrows = Number((await request(port, { type_: 'DataFrame.nrows', name_: 'bench' }, 2))[1]);
      const page = await timed({
        type_: 'DataFrame.get_content', name_: 'bench', draw_: 1,
        start_: Math.max(nrows - 20, 0), length_: 20,
      });
      const save = await timed({ type_: 'DataFrame.save', name_: 'bench' });
      if (save.reply[0] !== 'Success!') throw new Error('save: ' + save.reply[0]);
      const nbytes = Number((await request(port, { type_: 'DataFrame.nbytes', name_: 'bench' }, 2))[1]);
      return { load: load.seconds, page: page.seconds, save: save.seconds, nrows, nbytes };
    });
    return { ...result, peakAnon: peak, anonBefore, anonAfter: status(engine.pid, 'RssAnon') };
  } finally {
    stopping = true;
    engine.kill('SIGINT');
    await new Promise((r) => engine.on('exit', r));
    monitor.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function benchDuckDB() {
  const duckdb = require(path.join(__dirname, '../csv/node_modules/@duckdb/node-api'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-bench-duck-'));
  try {
    const instance = await duckdb.DuckDBInstance.create(path.join(dir, 'bench.duckdb'),
      { threads: String(os.cpus().length) });
    const conn = await instance.connect();
    const file = csvFile.replace(/'/g, "''");
    const t0 = process.hrtime.bigint();
    await conn.run(`CREATE TABLE t AS SELECT * FROM read_csv('${file}', header = true)`);
    await conn.run('CHECKPOINT');
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const count = await conn.runAndReadAll('SELECT count(*) FROM t');
    conn.closeSync && conn.closeSync();
    return { seconds, rows: Number(count.getRows()[0][0]) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const size = fs.statSync(csvFile).size;
  const runs = { true: [], false: [], duck: [] };
  for (let r = 0; r < rounds; ++r) {
    runs.true.push(await benchEngine(true));
    runs.false.push(await benchEngine(false));
    // KELTO_BENCH_NO_DUCKDB=1 leaves DuckDB out (its row shows NaN).
    runs.duck.push(process.env.KELTO_BENCH_NO_DUCKDB ? { seconds: NaN, rows: NaN } : await benchDuckDB());
  }
  const mb = (x) => (x / (1 << 20)).toFixed(1) + ' MiB';
  const m = (list, key) => median(list.map((x) => x[key]));
  console.log(`file: ${csvFile} (${mb(size)}, ${runs.duck[0].rows} rows), ${os.cpus().length} cores, ` +
              `median of ${rounds} round(s)`);
  console.log('| | read_csv | get_content (last page) | save | RssAnon before | peak RssAnon | RssAnon after | columns (nbytes) |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const mode of ['true', 'false']) {
    const list = runs[mode];
    console.log(`| -in-memory=${mode} | ${m(list, 'load').toFixed(2)} s | ${(m(list, 'page') * 1000).toFixed(1)} ms | ` +
                `${m(list, 'save').toFixed(2)} s | ${mb(m(list, 'anonBefore'))} | ${mb(m(list, 'peakAnon'))} | ${mb(m(list, 'anonAfter'))} | ` +
                `${mb(m(list, 'nbytes'))} |`);
  }
  const duck = m(runs.duck, 'seconds');
  console.log(`| DuckDB into a database file (${os.cpus().length} threads) | ${duck.toFixed(2)} s | | | | | | |`);
  const load = { true: m(runs.true, 'load'), false: m(runs.false, 'load') };
  console.log(`memory-mapped / in-memory load: ${(load.false / load.true).toFixed(2)}; ` +
              `memory-mapped load / DuckDB: ${(load.false / duck).toFixed(2)}; ` +
              `in-memory load / DuckDB: ${(load.true / duck).toFixed(2)}`);
  console.log(`memory-mapped peak RssAnon above the idle engine / columns: ${((m(runs.false, 'peakAnon') - m(runs.false, 'anonBefore')) / m(runs.false, 'nbytes')).toFixed(3)}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
