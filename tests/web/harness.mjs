// What the browser tests and the page benchmarks share: the fixture
// program (a real monitor with engines and a small project), and Debian's
// chromium driven by playwright-core from web/node_modules.

import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const source = path.resolve(here, "../..");
const require = createRequire(path.join(source, "web/package.json"));
export const { chromium } = require("playwright-core");

const FIXTURE = process.env.KELTO_WEB_FIXTURE;
const DIST = process.env.KELTO_DIST ?? path.join(source, "dist");

export function findChromium() {
  if (process.env.KELTO_CHROMIUM) return process.env.KELTO_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      /* next */
    }
  }
  throw new Error("No chromium on the PATH: run scripts/setup.sh --test (it installs Debian's chromium).");
}

/** Starts the fixture; resolves with its JSON line and a way to talk to it. */
export function startFixture(args) {
  if (!FIXTURE) throw new Error("KELTO_WEB_FIXTURE names no program");
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error(`${DIST}/index.html is missing: build the pages with scripts/build.sh`);
  const child = spawn(FIXTURE, ["--dist", DIST, ...args], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "detect_leaks=0" } });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const seen = [];
  lines.on("line", (l) => {
    seen.push(l);
    for (const w of waiting.splice(0)) w();
  });
  const nextLine = (match, timeout) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the fixture said no line matching ${match} within ${timeout} ms`)), timeout);
      const check = () => {
        const i = seen.findIndex((l) => match.test(l));
        if (i >= 0) {
          clearTimeout(timer);
          resolve(seen.splice(i, 1)[0]);
        } else waiting.push(check);
      };
      check();
      child.once("exit", (code) => reject(new Error(`the fixture ended with status ${code}`)));
    });
  return nextLine(/^\{/, 240_000).then((first) => ({
    info: JSON.parse(first),
    send: (cmd) => child.stdin.write(cmd + "\n"),
    nextLine,
    stop: () =>
      new Promise((resolve) => {
        const timer = setTimeout(() => (child.kill("SIGKILL"), resolve()), 30_000);
        child.once("exit", () => (clearTimeout(timer), resolve()));
        child.stdin.end();
      }),
  }));
}

export function browserArgs() {
  return ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-default-apps", "--disable-extensions"];
}

