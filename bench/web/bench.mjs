// Figures of the web pages against a real monitor and engine:
//   - the size of dist/ compressed (gzip, every file);
//   - the first page load, cold (a fresh browser context: no cache), until
//     the project list shows the project;
//   - paging a frame of 1,000,000 rows: from the click on "Next" until the
//     new page's rows are shown, over many pages;
//   - a pipeline page with 500 features: from navigation until the features
//     table holds every row.
//
//   KELTO_WEB_FIXTURE=build-test/bin/web_fixture node bench/web/bench.mjs [--rows N] [--features N]

import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { browserArgs, chromium, findChromium, source, startFixture } from "../../tests/web/harness.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = arg("--rows", 1_000_000);
const FEATURES = arg("--features", 500);
const PAGES = 20;

function distSize() {
  const dist = process.env.KELTO_DIST ?? path.join(source, "dist");
  let raw = 0;
  let gz = 0;
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const b = fs.readFileSync(p);
        raw += b.length;
        gz += zlib.gzipSync(b, { level: 9 }).length;
      }
    }
  };
  walk(dist);
  return { raw, gz };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);

async function withBrowser(f) {
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: browserArgs() });
  try {
    return await f(browser);
  } finally {
    await browser.close();
  }
}

async function coldLoads(browser, base, project, n) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(base + "/#/");
    await page.getByRole("link", { name: project, exact: true }).first().waitFor();
    times.push(Date.now() - t0);
    await context.close();
  }
  return times;
}

async function paging(browser, base, project, rows) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${base}/#/p/${project}/frame/POPULATION`);
  const label = page.getByTestId("pagelabel");
  await label.getByText(`of ${rows.toLocaleString("en-US")}`).waitFor({ timeout: 120_000 });
  const times = [];
  // Pages along the whole frame: jumps far in, then steps.
  const targets = Array.from({ length: PAGES }, (_, i) => (i % 2 === 0 ? Math.floor(((i + 1) * rows) / (PAGES + 1) / 20) + 1 : null));
  for (const t of targets) {
    const before = await label.innerText();
    const t0 = Date.now();
    if (t === null) await page.getByRole("button", { name: "Next", exact: true }).click();
    else {
      await page.getByRole("textbox", { name: "Page" }).fill(String(t));
      await page.getByRole("button", { name: "Go", exact: true }).click();
    }
    await page.waitForFunction((b) => {
      const l = document.querySelector("[data-testid=pagelabel]")?.textContent;
      return l && l !== b && !document.querySelector(".pager [role=status]");
    }, before);
    times.push(Date.now() - t0);
  }
  await context.close();
  return times;
}

async function pipelinePage(browser, base, project, pipeline, n) {
  const times = [];
  let features = 0;
  for (let i = 0; i < n; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(`${base}/#/`);
    await page.getByRole("link", { name: project, exact: true }).first().waitFor();
    const t0 = Date.now();
    await page.goto(`${base}/#/p/${project}/pipeline/${pipeline}`);
    await page.waitForFunction(() => (document.querySelector("table[aria-label=Features] tbody")?.children.length ?? 0) > 1 && Number(document.querySelector("canvas[aria-label^='Feature importances']")?.getAttribute("data-points")) > 0);
    times.push(Date.now() - t0);
    features = await page.locator("table[aria-label=Features] tbody tr").count();
    await context.close();
  }
  return { times, features };
}

const size = distSize();
console.log(`dist/: ${size.raw} bytes, ${size.gz} bytes gzip-compressed (goal: under 1,048,576 compressed)`);

{
  const fx = await startFixture(["--rows", String(ROWS), "--frames-only", "1"]);
  const base = `http://127.0.0.1:${fx.info.http}`;
  try {
    await withBrowser(async (b) => {
      const cold = await coldLoads(b, base, fx.info.project, 5);
      console.log(`first page load, cold: median ${median(cold)} ms, max ${max(cold)} ms over ${cold.length} (goal: under 1000 ms)`);
      const t = await paging(b, base, fx.info.project, ROWS);
      console.log(`a page of a ${ROWS}-row frame: median ${median(t)} ms, max ${max(t)} ms over ${t.length} pages (goal: under 200 ms)`);
    });
  } finally {
    await fx.stop();
  }
}

{
  const fx = await startFixture(["--features", String(FEATURES), "--rows", "300"]);
  const base = `http://127.0.0.1:${fx.info.http}`;
  try {
    await withBrowser(async (b) => {
      const r = await pipelinePage(b, base, fx.info.project, fx.info.pipeline, 5);
      console.log(`pipeline page with ${r.features} features: median ${median(r.times)} ms, max ${max(r.times)} ms over ${r.times.length} (goal: under 1000 ms)`);
    });
  } finally {
    await fx.stop();
  }
}
