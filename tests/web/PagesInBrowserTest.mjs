// The web pages in a real browser against a real monitor with engines: the
// project that web_fixture makes (frames, a fitted and deployed pipeline, a
// finished search) walked as a user walks it. Any console error, failed
// request or unexpected error status fails the run. Screenshots of every
// page go to the screenshots folder.
//
//   node --test tests/web/PagesInBrowserTest.mjs
//   (KELTO_WEB_FIXTURE, KELTO_DIST, KELTO_SCREENSHOTS name the fixture
//   program, the built pages and the screenshot folder)

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { browserArgs, chromium, findChromium, source, startFixture } from "./harness.mjs";

const SHOTS = process.env.KELTO_SCREENSHOTS ?? path.join(source, "build-test/screenshots");
const TOKEN = "web-test-token";
const WAIT = 60_000;

let fixture;
let browser;
let page;
let base;
const problems = [];
// Statuses the current step expects (the signed-out page expects 401).
let allowed = new Set();

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  fixture = await startFixture(["--token", TOKEN]);
  base = `http://127.0.0.1:${fixture.info.http}`;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: browserArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  page = await context.newPage();
  page.setDefaultTimeout(WAIT);
  page.on("console", (m) => {
    if (m.type() === "error" && !allowed.has(401)) problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => {
    // A download's blob and a page left while loading are no failures.
    if (!r.url().startsWith("blob:") && r.failure()?.errorText !== "net::ERR_ABORTED") problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !allowed.has(r.status())) problems.push(`status ${r.status()}: ${r.url()}`);
  });
});

after(async () => {
  await browser?.close();
  await fixture?.stop();
});

async function shot(name) {
  await page.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage: true });
}

function noProblems() {
  assert.deepEqual(problems.splice(0), [], "the browser saw errors");
}

const project = () => fixture.info.project;
const cell = (table, text) => page.getByRole("table", { name: table }).getByRole("cell", { name: text, exact: true });

test("without the token the pages say how to sign in", async () => {
  allowed = new Set([401]);
  await page.goto(base + "/");
  await page.getByRole("heading", { name: "Signed out" }).waitFor();
  await page.getByText('ends with "#/token/"').waitFor();
  await shot("signed-out");
  allowed = new Set();
  problems.splice(0);
});

test("a wrong token says on the page that it was not accepted", async () => {
  const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const p = await fresh.newPage();
  p.setDefaultTimeout(WAIT);
  const seen = [];
  p.on("pageerror", (e) => seen.push(`page error: ${e.message}`));
  p.on("response", (r) => r.status() >= 400 && r.status() !== 401 && seen.push(`status ${r.status()}: ${r.url()}`));
  await p.goto(base + "/#/token/not-the-token");
  await p.getByRole("alert").getByText("The token was not accepted").waitFor();
  await p.screenshot({ path: path.join(SHOTS, "wrong-token.png"), fullPage: true });
  // Entered again in the form, it is checked again and refused again.
  await p.getByLabel("Token").fill("not-the-token");
  await p.getByRole("button", { name: "Sign in" }).click();
  await p.getByText("Checking the token").waitFor({ state: "detached" });
  await p.getByRole("alert").getByText("The token was not accepted").waitFor();
  // The right one signs in.
  await p.getByLabel("Token").fill(TOKEN);
  await p.getByRole("button", { name: "Sign in" }).click();
  await p.getByRole("heading", { name: "Projects" }).waitFor();
  await fresh.close();
  assert.deepEqual(seen, [], "signing in logged errors");
});

test("the address the monitor printed signs in without an error in the console", async () => {
  // As a new user does: the address copied from the monitor's output, in a
  // browser that has no session yet.
  assert.match(fixture.info.signin, /^http:\/\/[^ ]+#\/token\/web-test-token$/);
  const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const seen = [];
  const p = await fresh.newPage();
  p.on("console", (m) => m.type() === "error" && seen.push(`console: ${m.text()}`));
  p.on("pageerror", (e) => seen.push(`page error: ${e.message}`));
  p.on("response", (r) => r.status() >= 400 && seen.push(`status ${r.status()}: ${r.url()}`));
  await p.goto(fixture.info.signin);
  await p.getByRole("heading", { name: "Projects" }).waitFor();
  await p.getByRole("link", { name: project(), exact: true }).first().waitFor();
  await p.waitForFunction(() => document.querySelector("[data-testid=cpu]")?.textContent?.includes("%"));
  await fresh.close();
  assert.deepEqual(seen, [], "signing in logged errors");
});

test("the token opens a session and the project list shows the running project and the machine load", async () => {
  await page.goto(base + "/#/token/" + TOKEN);
  await page.getByRole("heading", { name: "Projects" }).waitFor();
  const row = page.getByRole("row").filter({ has: page.getByRole("link", { name: project(), exact: true }) });
  await row.getByText("running").waitFor();
  // The websocket brings the CPU and memory readings.
  await page.waitForFunction(() => document.querySelector("[data-testid=cpu]")?.textContent?.includes("%"));
  await page.waitForFunction(() => Number(document.querySelector("canvas[data-points]")?.getAttribute("data-points")) > 0);
  await shot("projects");
  noProblems();
});

test("a frame pages through its rows and shows markup in the data as text", async () => {
  await page.getByRole("link", { name: project(), exact: true }).first().click();
  await page.getByRole("link", { name: "POPULATION", exact: true }).click();
  await page.getByTestId("pagelabel").getByText("Rows 1–20 of 40").waitFor();
  await shot("frame");
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByTestId("pagelabel").getByText("Rows 21–40 of 40").waitFor();
  await cell("Rows of POPULATION", "21").waitFor();
  const evil = await page.getByRole("cell", { name: "<img src=x onerror=alert(1)>", exact: true }).count();
  assert.ok(evil > 0, "the category that looks like markup is shown as its text");
  assert.equal(await page.locator("table img").count(), 0, "no element was made of the data");
  // The keyboard reaches the pager.
  await page.getByRole("button", { name: "Previous" }).focus();
  await page.keyboard.press("Enter");
  await page.getByTestId("pagelabel").getByText("Rows 1–20 of 40").waitFor();
  noProblems();
});

test("a column shows its summary and a chart of its values", async () => {
  await page.getByRole("button", { name: "kind", exact: true }).click();
  await page.getByRole("table", { name: "Summary of kind" }).getByRole("row").nth(1).waitFor();
  await page.waitForFunction(() => Number(document.querySelector("figure canvas[aria-label^='Frequencies of kind']")?.getAttribute("data-points")) > 0);
  await page.getByRole("button", { name: "y", exact: true }).click();
  await page.waitForFunction(() => Number(document.querySelector("figure canvas[aria-label^='Histogram of y']")?.getAttribute("data-points")) > 0);
  await shot("column");
  noProblems();
});

test("the pipeline page shows scores, features with their SQL, and copies a feature's SQL", async () => {
  await page.goto(`${base}/#/p/${project()}/pipelines`);
  const list = page.getByRole("table", { name: "Pipelines" });
  await list.getByRole("link", { name: fixture.info.pipeline, exact: true }).waitFor();
  // The monitor's filters: only the search's pipelines carry its tag.
  await page.getByLabel(/^Filters/).fill(`tag=hyperopt-${fixture.info.search}`);
  await list.getByRole("link", { name: fixture.info.pipeline, exact: true }).waitFor({ state: "detached" });
  assert.equal(await list.getByRole("row").count(), 5, "the four pipelines of the search and the header");
  await page.getByLabel(/^Filters/).fill("");
  // Scored on CLASSES last, fitted on POPULATION: the data it was fitted on.
  const row = list.getByRole("row").filter({ has: page.getByRole("link", { name: fixture.info.pipeline, exact: true }) });
  const dataUsed = await list.getByRole("columnheader").allInnerTexts();
  const at = dataUsed.findIndex((t) => /Data used/.test(t));
  assert.ok(at > 0, "the list has a column of the data used");
  assert.equal((await row.getByRole("cell").nth(at).innerText()).trim(), "POPULATION");
  await list.getByRole("link", { name: fixture.info.pipeline, exact: true }).click();
  await page.getByRole("heading", { name: /^Pipeline/ }).waitFor();
  const scores = page.getByRole("table", { name: "Scores" });
  await scores.getByRole("row").nth(1).waitFor();
  assert.match(await scores.innerText(), /rmse|mae|rsquared/i);
  const features = page.getByRole("table", { name: "Features" });
  await features.getByRole("row").nth(1).waitFor();
  assert.ok((await features.getByRole("row").count()) > 2);
  await page.waitForFunction(() => Number(document.querySelector("canvas[aria-label^='Feature importances']")?.getAttribute("data-points")) > 0);
  await page.getByRole("table", { name: "Feature learner 1" }).getByRole("row").nth(1).waitFor();
  // The data model diagram names both tables and the join.
  const diagram = page.frameLocator("iframe[title='Data model diagram']");
  await diagram.getByText("PERIPHERAL").waitFor();
  await diagram.getByText("id = id").waitFor();
  // With the keyboard: the button takes the focus and Enter opens the SQL.
  await features.getByRole("button", { name: "Show SQL of feature_1_1" }).focus();
  await page.keyboard.press("Enter");
  await features.getByRole("button", { name: "Hide SQL of feature_1_1" }).waitFor();
  const code = page.locator(".code code");
  await page.waitForFunction(() => /SELECT/i.test(document.querySelector(".code code")?.textContent ?? ""));
  await code.locator(".hljs-keyword").first().waitFor();
  // The feature's own statement: its aggregation over the staged tables,
  // not a copy of a table that several features share.
  const shown = await code.innerText();
  assert.match(shown, /\b(COUNT|SUM|AVG|MAX|MIN)\s*\(/i);
  assert.doesNotMatch(shown, /_SHARED/);
  await page.getByRole("button", { name: /^Copy SQL of/ }).click();
  await page.getByText("Copied.").waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, await code.innerText());
  // The whole pipeline's SQL, in a dialect of the list, as a file.
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download sqlite3" }).click()]);
  assert.equal(download.suggestedFilename(), `${fixture.info.pipeline}.sqlite3.sql`);
  const sql = fs.readFileSync(await download.path(), "utf8");
  assert.match(sql, /CREATE TABLE/i);
  assert.ok((await page.getByRole("button", { name: /^Download / }).count()) > 3, "every dialect can be downloaded");
  await shot("pipeline");
  noProblems();
});

test("a classifier's page draws its ROC, lift, precision-recall and accuracy curves", async () => {
  await page.goto(`${base}/#/p/${project()}/pipeline/${fixture.info.classifier}`);
  for (const title of ["ROC curve", "Lift curve", "Precision and recall", "Accuracy over thresholds"]) {
    await page.waitForFunction((t) => Number(document.querySelector(`canvas[aria-label^='${t}:']`)?.getAttribute("data-points")) > 1, title);
  }
  const scores = page.getByRole("table", { name: "Scores" });
  await scores.getByRole("columnheader", { name: "AUC" }).waitFor();
  // Nothing of the pipeline page seen before stays: its own predictor, no
  // SQL panel left open.
  await page.getByRole("table", { name: "Predictor 1" }).getByRole("cell", { name: "LogisticRegression", exact: true }).waitFor();
  assert.equal(await page.locator(".code").count(), 0);
  await scores.getByRole("row").nth(1).waitFor();
  // The search form proposes the classifier's own score.
  await page.waitForFunction(() => document.querySelector("form.launch p.fields select")?.value === "auc");
  await shot("classifier");
  noProblems();
});

test("the finished search shows its evaluations and the best score so far", async () => {
  await page.goto(`${base}/#/p/${project()}/searches`);
  await page.getByRole("link", { name: fixture.info.search, exact: true }).click();
  const evals = page.getByRole("table", { name: "Evaluations" });
  await evals.getByRole("row").nth(4).waitFor();
  assert.equal(await evals.getByRole("row").count(), 5);
  await page.waitForFunction(() => Number(document.querySelector("canvas[aria-label^='Score over evaluations']")?.getAttribute("data-points")) >= 8);
  await shot("search");
  noProblems();
});

test("a search started meanwhile appears in the list and finishes while the page watches", async () => {
  await page.goto(`${base}/#/p/${project()}/searches`);
  const table = page.getByRole("table", { name: "Hyperparameter searches" });
  await table.getByRole("link", { name: fixture.info.search, exact: true }).waitFor();
  const earlier = (await table.getByRole("link").allInnerTexts()).map((t) => t.trim());
  fixture.send("search");
  // No reload: the page follows the monitor's update events and lists the
  // new search, running or (the fixture's search takes well under a second)
  // already finished; a long search's running state is the cancel test's.
  const deadline = Date.now() + 240_000;
  let name;
  while (!name) {
    const now = (await table.getByRole("link").allInnerTexts()).map((t) => t.trim());
    name = now.find((t) => !earlier.includes(t));
    if (!name) {
      assert.ok(Date.now() < deadline, "the new search never appeared in the list");
      await page.waitForTimeout(100);
    }
  }
  await table.getByRole("link", { name, exact: true }).click();
  await page.getByRole("heading", { name: /^Search/ }).waitFor();
  // Its page shows what each evaluation tried, by the names of its space.
  const evals = page.getByRole("table", { name: "Evaluations" });
  await evals.getByRole("cell", { name: /^num_features_ = \d+$/ }).first().waitFor({ timeout: 240_000 });
  const line = await fixture.nextLine(/^searched /, 240_000);
  assert.equal(line, "searched " + name);
  await evals.getByRole("row").nth(6).waitFor();
  // The page follows the search's end with its stored evaluations: each
  // with the value it tried.
  const tried = evals.getByRole("cell", { name: /^num_features_ = \d+$/ });
  await tried.nth(5).waitFor({ timeout: WAIT });
  assert.equal(await tried.count(), 6);
  noProblems();
});

test("a frame unloaded from memory is loaded again from its saved copy", async () => {
  await page.goto(`${base}/#/p/${project()}/frames`);
  const inMemory = page.getByRole("table", { name: "Data frames in memory" });
  const row = inMemory.getByRole("row").filter({ has: page.getByRole("link", { name: "PERIPHERAL", exact: true }) });
  await row.getByRole("cell", { name: "100", exact: true }).waitFor();
  page.once("dialog", (d) => d.accept());
  await row.getByRole("button", { name: "Unload" }).click();
  await inMemory.getByRole("link", { name: "PERIPHERAL", exact: true }).waitFor({ state: "detached" });
  const saved = page.getByRole("table", { name: "Saved data frames" }).getByRole("row").filter({ hasText: "PERIPHERAL" });
  await saved.getByRole("button", { name: "Load" }).click();
  await row.getByRole("cell", { name: "100", exact: true }).waitFor();
  await shot("frames");
  noProblems();
});

test("a CSV file uploaded with the roles of the form becomes a frame to page through", async () => {
  await page.goto(`${base}/#/p/${project()}/frames`);
  const csv = 'id,x,note\n1,2.5,"a, b"\n2,4,<b>bold</b>\n3,8,c\n';
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "uploaded.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.getByLabel("Role of id").selectOption("join_key");
  await page.getByLabel("Role of x").selectOption("numerical");
  await page.getByLabel("Role of note").selectOption("categorical");
  assert.equal(await page.getByLabel("Data frame name").inputValue(), "uploaded");
  await shot("upload");
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("status").getByRole("link", { name: "uploaded", exact: true }).click();
  await page.getByTestId("pagelabel").getByText("Rows 1–3 of 3").waitFor();
  await cell("Rows of uploaded", "a, b").waitFor();
  await cell("Rows of uploaded", "<b>bold</b>").waitFor();
  assert.equal(await page.locator("table b").count(), 0, "no element was made of the data");
  // A name that cannot be a file name gets the monitor's message at the form.
  await page.goto(`${base}/#/p/${project()}/frames`);
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "again.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  await page.getByLabel("Data frame name").fill("../x");
  allowed = new Set([500]);
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("alert").getByText("Invalid data frame name").waitFor();
  allowed = new Set();
  problems.splice(0);
});

test("an upload onto the name of a frame asks first, keeps the frame on no and replaces it on yes", async () => {
  await page.goto(`${base}/#/p/${project()}/frames`);
  const inMemory = page.getByRole("table", { name: "Data frames in memory" });
  const rowsOf = (name) => inMemory.getByRole("row").filter({ has: page.getByRole("link", { name, exact: true }) }).getByRole("cell").nth(1);
  await inMemory.getByRole("link", { name: "POPULATION", exact: true }).waitFor();
  assert.equal((await rowsOf("POPULATION").innerText()).trim(), "40");
  // A file named as the saved frame the project's pipelines read.
  const small = "id,kind,y\n1,north,3\n2,south,4\n3,north,5\n";
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "POPULATION.csv", mimeType: "text/csv", buffer: Buffer.from(small) });
  // The form has read the file.
  await page.getByLabel("Role of kind").waitFor();
  assert.equal(await page.getByLabel("Data frame name").inputValue(), "POPULATION");
  const asked = [];
  page.once("dialog", (d) => (asked.push(d.message()), d.dismiss()));
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("status").getByText("Nothing uploaded").waitFor();
  assert.deepEqual(asked, ["A data frame 'POPULATION' exists: replace it?"]);
  await page.getByText("A data frame of this name exists").waitFor();
  await shot("upload-kept");
  await page.goto(`${base}/#/p/${project()}/frame/POPULATION`);
  await page.getByTestId("pagelabel").getByText("Rows 1–20 of 40").waitFor();
  // Without the flag the monitor refuses it as well.
  allowed = new Set([409]);
  const refused = await page.request.post(`${base}/uploaddataframe/`, {
    headers: { Origin: base, "Content-Type": "application/json" },
    data: JSON.stringify({ project: project(), name: "POPULATION", roles: { join_key: ["id"] }, csv: small }),
  });
  assert.equal(refused.status(), 409);
  assert.match(await refused.text(), /A data frame 'POPULATION' exists in project 'demo' \(loaded and saved\)/);
  allowed = new Set();
  // Said yes, the upload replaces the frame: "uploaded" holds 3 rows, then 5.
  await page.goto(`${base}/#/p/${project()}/frames`);
  await inMemory.getByRole("link", { name: "uploaded", exact: true }).waitFor();
  assert.equal((await rowsOf("uploaded").innerText()).trim(), "3");
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "uploaded.csv", mimeType: "text/csv", buffer: Buffer.from("id,x\n1,1\n2,2\n3,3\n4,4\n5,5\n") });
  await page.getByLabel("Role of x").waitFor();
  page.once("dialog", (d) => (asked.push(d.message()), d.accept()));
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("status").getByRole("link", { name: "uploaded", exact: true }).click();
  await page.getByTestId("pagelabel").getByText("Rows 1–5 of 5").waitFor();
  assert.deepEqual(asked, ["A data frame 'POPULATION' exists: replace it?", "A data frame 'uploaded' exists: replace it?"]);
  noProblems();
});

test("an hourly weather file whose numbers miss values as NA has them guessed numerical", async () => {
  await page.goto(`${base}/#/p/${project()}/frames`);
  // 26,115 hours; pressure and wind_gust miss values as such files do.
  const rows = ["station,time_hour,temp,pressure,wind_dir,wind_gust"];
  const start = Date.UTC(2013, 0, 1, 5);
  for (let i = 0; i < 26115; i++) {
    const when = new Date(start + i * 3600_000).toISOString().slice(0, 19).replace("T", " ");
    const pressure = i % 7 === 3 ? "NA" : (1010 + (i % 23) / 10).toFixed(1);
    const dir = i % 11 === 5 ? "NA" : String((i * 10) % 360);
    const gust = i % 3 === 0 ? (20 + (i % 9)).toFixed(5) : "NA";
    rows.push(`${i % 3 === 0 ? "EWR" : i % 3 === 1 ? "JFK" : "LGA"},${when},${((i % 40) - 5).toFixed(2)},${pressure},${dir},${gust}`);
  }
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "weather.csv", mimeType: "text/csv", buffer: Buffer.from(rows.join("\n") + "\n") });
  const guessed = {};
  for (const c of ["station", "time_hour", "temp", "pressure", "wind_dir", "wind_gust"]) guessed[c] = await page.getByLabel(`Role of ${c}`).inputValue();
  // Uploaded with the roles it should get whatever was guessed: the next
  // test reads the frame.
  for (const c of ["temp", "pressure", "wind_dir", "wind_gust"]) await page.getByLabel(`Role of ${c}`).selectOption("numerical");
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("status").getByRole("link", { name: "weather", exact: true }).waitFor({ timeout: 120_000 });
  assert.deepEqual(guessed, { station: "categorical", time_hour: "time_stamp", temp: "numerical", pressure: "numerical", wind_dir: "numerical", wind_gust: "numerical" });
  noProblems();
});

test("a column summary marks its rounded counts and shows the exact number of rows", async () => {
  await page.goto(`${base}/#/p/${project()}/frame/weather`);
  await page.getByTestId("pagelabel").getByText("Rows 1–20 of 26,115").waitFor();
  // The summary's four digits are marked as rounded; the row count is exact.
  await page.getByRole("button", { name: "pressure", exact: true }).click();
  const summary = page.getByRole("table", { name: "Summary of pressure" });
  const value = (label) => summary.getByRole("row").filter({ has: page.getByRole("cell", { name: label, exact: true }) }).getByRole("cell").nth(1);
  await value("Total number of entries").getByText("26,115", { exact: true }).waitFor();
  // 26,115 less the 3,731 hours without a pressure.
  assert.equal((await value("Total number of non-NULL entries").innerText()).trim(), "≈22,380");
  assert.equal(await summary.getByRole("cell", { name: "26120", exact: true }).count(), 0);
  await page.getByText("Values rounded to four significant digits").waitFor();
  await shot("weather-summary");
  noProblems();
});

test("a CSV file whose roles the form guesses becomes a frame that a fitted pipeline uses and a template predicts with", async () => {
  await page.goto(`${base}/#/p/${project()}/frames`);
  const rows = ["id,when,x,kind,y"];
  for (let i = 0; i < 24; i++) rows.push(`${(i % 4) + 1},2001-03-${String(1 + Math.floor(i / 4)).padStart(2, "0")} 10:00:00,${i === 0 ? "31.95376472" : (i * 1.25).toFixed(2)},${i % 2 ? "red" : "blue"},${i % 5}`);
  await page.getByLabel("CSV file", { exact: true }).setInputFiles({ name: "events.csv", mimeType: "text/csv", buffer: Buffer.from(rows.join("\n") + "\n") });
  // The guesses from the first rows.
  assert.equal(await page.getByLabel("Role of id").inputValue(), "join_key");
  assert.equal(await page.getByLabel("Role of when").inputValue(), "time_stamp");
  assert.equal(await page.getByLabel("Time format of when").inputValue(), "%Y-%m-%d %H:%M:%S");
  assert.equal(await page.getByLabel("Role of x").inputValue(), "numerical");
  assert.equal(await page.getByLabel("Role of kind").inputValue(), "categorical");
  await page.getByLabel("Role of y").selectOption("target");
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByRole("status").getByRole("link", { name: "events", exact: true }).click();
  await page.getByTestId("pagelabel").getByText("Rows 1–20 of 24").waitFor();
  // Numbers in full, time stamps as dates.
  await cell("Rows of events", "31.95376472").waitFor();
  await page.getByRole("button", { name: "when", exact: true }).click();
  const summary = page.getByRole("table", { name: "Summary of when" });
  await summary.getByRole("cell", { name: "2001-03-01 10:00:00", exact: true }).waitFor();
  await summary.getByRole("cell", { name: "2001-03-06 10:00:00", exact: true }).waitFor();
  await page.waitForFunction(() => Number(document.querySelector("figure canvas[aria-label^='Histogram of when']")?.getAttribute("data-points")) > 0);
  await shot("uploaded-frame");
  // A pipeline fitted on the frame, deployed...
  fixture.send("fit events when");
  const fitted = await fixture.nextLine(/^(fitted|failed) /, 240_000);
  assert.match(fitted, /^fitted /);
  const pipeline = fitted.slice("fitted ".length);
  // ... answers the request the Deployed page offers, time stamps as text.
  await page.goto(`${base}/#/p/${project()}/deployed`);
  await page.getByRole("option", { name: pipeline }).waitFor({ state: "attached" });
  await page.getByLabel("Pipeline", { exact: true }).selectOption(pipeline);
  const box = page.getByLabel(/^Rows/);
  await page.waitForFunction(() => /2001-03-05 10:00:00/.test(document.querySelector("textarea")?.value ?? ""));
  const template = JSON.parse(await box.inputValue());
  assert.deepEqual(Object.keys(template.population).sort(), ["id", "kind", "when", "x"]);
  assert.equal(template.peripheral.length, 1);
  await page.getByRole("button", { name: "Send" }).click();
  const answer = page.getByRole("table", { name: "Answer" });
  await answer.getByRole("columnheader", { name: "y" }).waitFor();
  assert.equal(await answer.getByRole("row").count(), 2);
  await shot("deployed-template");
  // A time stamp the pipeline cannot read: 400 and the column's name.
  allowed = new Set([400]);
  await box.fill(JSON.stringify({ ...template, population: { ...template.population, when: ["March 5th"] } }));
  await page.getByRole("button", { name: "Send" }).click();
  await page.getByRole("alert").getByText(/Column 'when'/).waitFor();
  allowed = new Set();
  problems.splice(0);
});

test("a search launched from the pipeline page runs its iterations while the page watches", async () => {
  await page.goto(`${base}/#/p/${project()}/pipeline/${fixture.info.pipeline}`);
  const form = page.getByRole("form", { name: "Launch a hyperparameter search" });
  await form.getByRole("table", { name: "Space of the search" }).getByRole("row").nth(1).waitFor();
  // A regressor's search proposes the regressor's score.
  assert.equal(await form.getByLabel("Score").inputValue(), "rmse");
  await form.getByLabel("To of range 1").fill("5");
  await form.getByLabel("Iterations").fill("2");
  await form.getByLabel("Training population").fill("POPULATION");
  await form.getByLabel("Peripheral tables").fill("PERIPHERAL");
  await shot("launch");
  // With the keyboard: the frame names' list closes, the button takes the focus.
  await page.keyboard.press("Escape");
  await form.getByRole("button", { name: "Launch", exact: true }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: /^Search/ }).waitFor();
  // While it runs the page says so, never that there is no such search.
  await page.getByRole("status").getByText("The search is running").waitFor({ timeout: 240_000 });
  // The search's own page fills as its pipelines are fitted.
  const evals = page.getByRole("table", { name: "Evaluations" });
  await evals.getByRole("row").nth(2).waitFor({ timeout: 240_000 });
  await page.waitForFunction(() => Number(document.querySelector("canvas[aria-label^='Score over evaluations']")?.getAttribute("data-points")) >= 4);
  await shot("launched-search");
  noProblems();
});

test("a long search is cancelled from its page and stops", async () => {
  await page.goto(`${base}/#/p/${project()}/pipeline/${fixture.info.pipeline}`);
  const form = page.getByRole("form", { name: "Launch a hyperparameter search" });
  await form.getByRole("table", { name: "Space of the search" }).getByRole("row").nth(1).waitFor();
  await form.getByLabel("To of range 1").fill("5");
  await form.getByLabel("Iterations").fill("1000");
  await form.getByLabel("Training population").fill("POPULATION");
  await form.getByLabel("Peripheral tables").fill("PERIPHERAL");
  await form.getByRole("button", { name: "Launch", exact: true }).click();
  await page.waitForURL(/\/search\//);
  await page.getByRole("heading", { name: /^Search/ }).waitFor();
  const evals = page.getByRole("table", { name: "Evaluations" });
  // The first evaluation is listed: the search runs.
  await evals.getByRole("row").nth(2).waitFor({ timeout: 240_000 });
  await shot("running-search");
  await page.getByRole("button", { name: "Cancel the search" }).click();
  await page.getByRole("status").getByText(/^\s*Cancelled/).waitFor();
  assert.ok(await page.getByRole("button", { name: "Cancel the search" }).isDisabled());
  await shot("cancelled-search");
  // Once the evaluation it was at is done, the search runs no more: its
  // place is free, and cancelling it again is refused.
  const name = decodeURIComponent(page.url().split("/").pop());
  let status = 204;
  for (let i = 0; i < 240 && status === 204; i++) {
    const r = await page.request.post(`${base}/cancelhyperopt/${project()}/${name}`, { headers: { Origin: base } });
    status = r.status();
    if (status === 204) await page.waitForTimeout(500);
  }
  assert.equal(status, 409, "the cancelled search still runs");
  // The page has shown the last evaluation; none comes after it.
  await page.waitForTimeout(3000);
  const rows = await evals.getByRole("row").count();
  await page.waitForTimeout(4000);
  assert.equal(await evals.getByRole("row").count(), rows, "no evaluation came after the search ended");
  assert.ok(rows < 1000, "the search stopped before its 1,000 iterations");
  // It stays, as cancelled, with the evaluations it made: on its page, after
  // a reload too, and in the project's list of searches.
  await page.reload();
  await page.getByRole("status").getByText("The search was cancelled").waitFor({ timeout: 60_000 });
  assert.ok(await page.getByRole("button", { name: "Cancel the search" }).isDisabled());
  assert.equal(await evals.getByRole("row").count(), rows, "the evaluations stay");
  // A clean-up deletes the pipelines but the best: the page still counts the
  // search's own evaluations, as the monitor holds them.
  const cleaned = await page.request.post(`${base}/cleanuphyperopt/${project()}/${name}`, { headers: { Origin: base } });
  assert.equal(cleaned.status(), 204);
  const held = (await (await page.request.get(`${base}/gethyperoptevaluations/${project()}/${name}`)).json()).evaluations.length;
  assert.equal(held, rows - 1, "the monitor holds one evaluation per row");
  await page.reload();
  await page.getByRole("status").getByText("The search was cancelled").waitFor({ timeout: 60_000 });
  await page.getByText(`${held} evaluation${held === 1 ? "" : "s"}`, { exact: false }).waitFor();
  await page.waitForTimeout(2000);
  assert.equal(await evals.getByRole("row").count(), rows, "the evaluations stay after the clean-up");
  await page.goto(`${base}/#/p/${project()}/searches`);
  const listed = page.getByRole("table", { name: "Hyperparameter searches" }).getByRole("row").filter({ has: page.getByRole("link", { name, exact: true }) });
  await listed.getByText("cancelled").waitFor();
  await shot("cancelled-search-listed");
  noProblems();
});

test("a project packed into a bundle unpacks as a new running project", async () => {
  await page.goto(`${base}/#/`);
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: `Pack ${project()}`, exact: true }).click()]);
  assert.equal(download.suggestedFilename(), `${project()}.kelto`);
  const bundle = await download.path();
  assert.equal(fs.readFileSync(bundle).subarray(0, 2).toString(), "PK");
  const form = page.getByRole("form", { name: "Unpack a bundle" });
  await form.getByLabel("Bundle").setInputFiles({ name: "demo.kelto", mimeType: "application/zip", buffer: fs.readFileSync(bundle) });
  await form.getByLabel("as project").fill("unpacked");
  await form.getByRole("button", { name: "Unpack" }).click();
  await page.getByRole("status").getByText("Unpacked as unpacked").waitFor({ timeout: 120_000 });
  const row = page.getByRole("row").filter({ has: page.getByRole("link", { name: "unpacked", exact: true }) });
  await row.getByText("running").waitFor();
  // The new project holds the frames of the bundle.
  await page.goto(`${base}/#/p/unpacked/frames`);
  await page.getByRole("table", { name: "Saved data frames" }).getByRole("cell", { name: "PERIPHERAL", exact: true }).waitFor();
  await shot("unpacked");
  noProblems();
});

test("a deployed pipeline answers rows sent from the form", async () => {
  await page.goto(`${base}/#/p/${project()}/deployed`);
  await page.getByRole("option", { name: fixture.info.pipeline }).waitFor({ state: "attached" });
  await page.getByLabel("Pipeline", { exact: true }).selectOption(fixture.info.pipeline);
  await page.getByLabel(/^Rows/).fill(JSON.stringify({ population: { id: ["1", "2", "3"], kind: ["north", "south", "north"] }, peripheral: [{ id: ["1", "1", "2", "3"], x: [1, 2, 3, 4] }] }));
  await page.getByRole("button", { name: "Send" }).click();
  const answer = page.getByRole("table", { name: "Answer" });
  await answer.getByRole("row").nth(3).waitFor();
  assert.equal(await answer.getByRole("row").count(), 4);
  await shot("deployed");
  // A broken body gets the monitor's message where it was sent.
  allowed = new Set([400]);
  await page.getByLabel(/^Rows/).fill("{not json");
  await page.getByRole("button", { name: "Send" }).click();
  await page.getByRole("alert").waitFor();
  allowed = new Set();
  problems.splice(0);
});

test("the log shows the project's lines", async () => {
  await page.goto(`${base}/#/p/${project()}/log`);
  await page.waitForFunction(() => (document.querySelector("pre.log")?.textContent ?? "").length > 20);
  await shot("log");
  noProblems();
});

test("every page fits a window 400 px wide without scrolling sideways", async () => {
  await page.setViewportSize({ width: 400, height: 800 });
  const p = project();
  const pages = [
    ["projects", "/#/", () => page.getByRole("link", { name: p, exact: true }).first()],
    ["frames", `/#/p/${p}/frames`, () => page.getByRole("table", { name: "Data frames in memory" }).getByRole("row").nth(1)],
    ["frame", `/#/p/${p}/frame/POPULATION`, () => page.getByTestId("pagelabel").getByText(/^Rows/)],
    ["pipelines", `/#/p/${p}/pipelines`, () => page.getByRole("table", { name: "Pipelines" }).getByRole("row").nth(1)],
    ["pipeline", `/#/p/${p}/pipeline/${fixture.info.pipeline}`, () => page.getByRole("table", { name: "Features" }).getByRole("row").nth(1)],
    ["classifier", `/#/p/${p}/pipeline/${fixture.info.classifier}`, () => page.getByRole("table", { name: "Scores" }).getByRole("row").nth(1)],
    ["searches", `/#/p/${p}/searches`, () => page.getByRole("table", { name: "Hyperparameter searches" }).getByRole("row").nth(1)],
    ["search", `/#/p/${p}/search/${fixture.info.search}`, () => page.getByRole("table", { name: "Evaluations" }).getByRole("row").nth(1)],
    ["deployed", `/#/p/${p}/deployed`, () => page.getByRole("option", { name: fixture.info.pipeline })],
    ["log", `/#/p/${p}/log`, () => page.locator("pre.log")],
  ];
  const wide = [];
  for (const [name, address, ready] of pages) {
    await page.goto(base + address);
    await ready().waitFor({ state: "attached" });
    await page.waitForTimeout(300);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 400) wide.push(`${name}: ${width} px`);
    await shot(`${name}-narrow`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.deepEqual(wide, [], "pages wider than the window");
  noProblems();
});

test("suspending the project from the list stops it", async () => {
  await page.goto(`${base}/#/`);
  const row = page.getByRole("row").filter({ has: page.getByRole("link", { name: project(), exact: true }) });
  await row.getByRole("button", { name: "Suspend" }).click();
  await row.getByText("suspended").waitFor();
  await row.getByRole("button", { name: "Start", exact: true }).waitFor();
  await shot("suspended");
  // Its pages say that it is not running and offer to start it.
  for (const address of [`/#/p/${project()}/pipeline/${fixture.info.pipeline}`, `/#/p/${project()}/frame/POPULATION`, `/#/p/${project()}/search/${fixture.info.search}`]) {
    await page.goto(base + address);
    await page.getByRole("heading", { name: /is not running$/ }).waitFor();
    assert.equal(await page.getByText("Nothing here yet").count(), 0);
    assert.equal(await page.getByText("No diagram").count(), 0);
  }
  await shot("suspended-pipeline");
  // Its frames page lists the frames saved in its folder, and says that
  // none is in memory.
  await page.goto(`${base}/#/p/${project()}/frames`);
  const saved = page.getByRole("table", { name: "Saved data frames" });
  for (const name of ["CLASSES", "PERIPHERAL", "POPULATION"]) await saved.getByRole("cell", { name, exact: true }).waitFor();
  assert.equal(await saved.getByText("Nothing here yet").count(), 0);
  await page.getByRole("status").getByText("The project is not running").waitFor();
  await page.getByRole("table", { name: "Data frames in memory" }).getByText("None: the project is not running.").waitFor();
  await shot("suspended-frames");
  await page.goto(base + `/#/p/${project()}/search/${fixture.info.search}`);
  await page.getByRole("button", { name: `Start ${project()}`, exact: true }).click();
  await page.getByRole("heading", { name: /is not running$/ }).waitFor({ state: "detached", timeout: 120_000 });
  await shot("started-again");
  await page.getByRole("heading", { name: /^Search/ }).waitFor();
  noProblems();
});
