// Times "DataFrame.read_csv" of the engine end to end on a CSV file and, in
// the same run, the comparison reader (single thread) on the same file.
// Usage: node run.js <kelto-engine binary> <csv file>
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const engineBin = process.argv[2];
const csvFile = path.resolve(process.argv[3] || '');
if (!engineBin || !process.argv[3]) {
  console.error('usage: node run.js <kelto-engine> <csv file>');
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

// Sends one command and resolves with the first reply string.
function request(port, cmd) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    sock.on('connect', () => sock.write(frame(JSON.stringify(cmd))));
    sock.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      while (data.length >= 4) {
        const len = data.readUInt32BE(0);
        if (data.length < 4 + len) break;
        const text = data.subarray(4, 4 + len).toString('utf8');
        data = data.subarray(4 + len);
        if (!text.startsWith('log: ')) {
          sock.destroy();
          resolve(text);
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
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) * 1024 : NaN;
}

async function benchEngine() {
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
  // KELTO_BENCH_ENGINE_FLAGS: more engine flags, e.g. "-in-memory=false".
  const extra = (process.env.KELTO_BENCH_ENGINE_FLAGS || '').split(/\s+/).filter((w) => w);
  const engine = spawn(path.resolve(engineBin), ['-project=bench', `-engine-port=${port}`, ...extra], {
    cwd: path.join(root, 'work'),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let engineOutput = '';
  engine.stdout.on('data', (d) => { engineOutput += d; });
  engine.stderr.on('data', (d) => { engineOutput += d; });
  engine.on('exit', (code) => {
    if (!stopping) {
      console.error('engine exited early (' + code + '):\n' + engineOutput);
      process.exit(1);
    }
  });
  let stopping = false;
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
    const rssBefore = status(engine.pid, 'VmRSS');
    const cmd = {
      type_: 'DataFrame.read_csv', name_: 'bench', append_: false,
      fnames_: [csvFile], num_lines_read_: 0, quotechar_: '"', sep_: ',',
      skip_: 0, time_formats_: ['%Y-%m-%d %H:%M:%S'],
      categorical_: ['colour', 'shop'], discrete_: [], join_keys_: ['customer_id'],
      numerical_: ['n1', 'n2', 'n3', 'n4', 'n5'], targets_: ['target'], text_: [],
      time_stamps_: ['ts'], unused_floats_: [], unused_strings_: [],
    };
    const t0 = process.hrtime.bigint();
    const reply = await request(port, cmd);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    if (reply !== 'Success!') throw new Error('read_csv: ' + reply);
    const nbytesReply = await (async () => {
      // "Found!" then the count: read both strings.
      return new Promise((resolve, reject) => {
        const sock = net.connect(port, '127.0.0.1');
        let data = Buffer.alloc(0);
        const got = [];
        sock.on('connect', () => sock.write(frame(JSON.stringify({ type_: 'DataFrame.nbytes', name_: 'bench' }))));
        sock.on('data', (chunk) => {
          data = Buffer.concat([data, chunk]);
          while (data.length >= 4) {
            const len = data.readUInt32BE(0);
            if (data.length < 4 + len) break;
            got.push(data.subarray(4, 4 + len).toString('utf8'));
            data = data.subarray(4 + len);
          }
          if (got.length >= 2) { sock.destroy(); resolve(got); }
        });
        sock.on('error', reject);
        sock.on('close', () => reject(new Error('connection closed without a reply')));
      });
    })();
    const peak = status(engine.pid, 'VmHWM');
    const anon = status(engine.pid, 'RssAnon');
    return { seconds, peak, anon, rssBefore, nbytes: Number(nbytesReply[1]) };
  } finally {
    stopping = true;
    engine.kill('SIGINT');
    await new Promise((r) => engine.on('exit', r));
    monitor.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function benchDuckDB() {
  const duckdb = require('@duckdb/node-api');
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads: '1' });
  const conn = await instance.connect();
  const file = csvFile.replace(/'/g, "''");
  const t0 = process.hrtime.bigint();
  await conn.run(`CREATE TABLE t AS SELECT * FROM read_csv('${file}', header = true)`);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const count = await conn.runAndReadAll('SELECT count(*) FROM t');
  return { seconds, rows: Number(count.getRows()[0][0]) };
}

(async () => {
  const size = fs.statSync(csvFile).size;
  const engine = await benchEngine();
  const duck = await benchDuckDB();
  const mb = (x) => (x / (1 << 20)).toFixed(1) + ' MiB';
  console.log(`file: ${csvFile} (${mb(size)}, ${duck.rows} rows)`);
  console.log(`engine DataFrame.read_csv: ${engine.seconds.toFixed(3)} s`);
  console.log(`comparison reader, 1 thread: ${duck.seconds.toFixed(3)} s`);
  console.log(`ratio engine / comparison: ${(engine.seconds / duck.seconds).toFixed(2)}`);
  console.log(`engine peak RSS: ${mb(engine.peak)} (RSS before the load ${mb(engine.rssBefore)})`);
  console.log(`loaded columns (DataFrame.nbytes): ${mb(engine.nbytes)}`);
  console.log(`peak RSS / loaded columns: ${(engine.peak / engine.nbytes).toFixed(2)}`);
  console.log(`anonymous RSS after the load: ${mb(engine.anon)} (${(engine.anon / engine.nbytes).toFixed(2)} of the loaded columns)`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
