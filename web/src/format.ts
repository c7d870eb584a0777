// Formatting and shaping of what the pages show: numbers, dates, pages of
// a table, chart series. No DOM here, so that the rules are tested alone.

import type { Cell } from "./api";

/** A number with sensible precision: integers as they are, others with
 * four significant digits (two decimals for large magnitudes), no exponent below
 * 1e15 and above 1e-4. */
export function formatNumber(v: number): string {
  if (Number.isNaN(v)) return "NaN";
  if (!Number.isFinite(v)) return v > 0 ? "∞" : "−∞";
  if (Number.isInteger(v) && Math.abs(v) < 1e15) return v.toLocaleString("en-US", { useGrouping: false });
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-4 || a >= 1e15)) return v.toExponential(3);
  // Four significant digits, and two decimals at least for large values.
  const digits = Math.max(4, Math.floor(Math.log10(a || 1)) + 3);
  return Number(v.toPrecision(Math.min(digits, 15))).toString();
}

const NUMERIC = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** Whether a cell reads as a number (and is right-aligned). */
export function isNumeric(c: Cell): boolean {
  if (typeof c === "number") return true;
  return typeof c === "string" && NUMERIC.test(c.trim());
}

export function formatCell(c: Cell): string {
  if (c === null || c === undefined) return "";
  if (typeof c === "number") return formatNumber(c);
  if (typeof c === "boolean") return c ? "true" : "false";
  const t = c.trim();
  if (NUMERIC.test(t) && t.length < 24) return formatNumber(Number(t));
  return c;
}

/** A value of a column summary as the monitor writes it: four significant
 * digits, an exponent from 1e4 up ("2.612e+04"). A value with an exponent
 * of 4 or more is shown in full digits marked as rounded ("≈26,120"), so
 * that it does not read as an exact count, other exponents marked as they
 * came ("≈1.235e-05"); plain values ("1500", "0.25") as they came. */
export function formatRounded(c: Cell): string {
  if (c === null || c === undefined) return "";
  const t = String(c).trim();
  const m = /^([+-]?\d(?:\.\d+)?)e([+-]\d+)$/i.exec(t);
  if (!m) return typeof c === "number" ? formatNumber(c) : t;
  const exponent = Number(m[2]);
  const v = Number(t);
  if (exponent >= 4 && exponent < 15 && Number.isFinite(v)) return "≈" + v.toLocaleString("en-US", { maximumFractionDigits: 0 });
  return "≈" + t;
}

/** The rows of a column summary as the page shows them: each value as
 * formatRounded shows it, the total number of entries exact when the page
 * knows the frame's number of rows (`rows`). */
export function summaryRows(data: Cell[][], rows?: number): [string, string][] {
  return data.map((r) => {
    const label = String(r[0] ?? "");
    if (label === "Total number of entries" && rows !== undefined && Number.isInteger(rows) && rows >= 0) return [label, rows.toLocaleString("en-US")];
    return [label, formatRounded(r[1])];
  });
}

/** A time stamp in ISO form (UTC, seconds). Accepts seconds since the
 * epoch, or a text that the Date parser reads. Anything else is left as
 * it is. */
export function isoDate(v: Cell): string {
  if (v === null || v === "") return "";
  let d: Date;
  if (typeof v === "number") d = new Date(v * 1000);
  else d = new Date(String(v));
  if (Number.isNaN(d.getTime())) return String(v);
  return d.toISOString().replace(/\.000Z$/, "Z");
}

export function formatBytes(n: number): string {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  let v = n;
  while (Math.abs(v) >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return (i === 0 ? String(v) : v.toFixed(1)) + " " + units[i];
}

// ---- paging ----

export interface PageState {
  start: number;
  length: number;
  total: number;
}

export function pageCount(s: PageState): number {
  return Math.max(1, Math.ceil(s.total / Math.max(1, s.length)));
}

export function pageIndex(s: PageState): number {
  return Math.floor(s.start / Math.max(1, s.length));
}

/** The first row of page `page` (0-based), kept within the table. */
export function startOfPage(s: PageState, page: number): number {
  const last = pageCount(s) - 1;
  const p = Math.min(Math.max(0, Math.floor(page)), last);
  return p * s.length;
}

/** "Rows 11–20 of 1,000,000" */
export function pageLabel(s: PageState, shown: number): string {
  if (s.total === 0 || shown === 0) return "No rows";
  const fmt = (n: number) => n.toLocaleString("en-US");
  return `Rows ${fmt(s.start + 1)}–${fmt(s.start + shown)} of ${fmt(s.total)}`;
}

// ---- sorting ----

export type Direction = "ascending" | "descending";

/** Rows sorted by one column: numbers as numbers, texts as texts, empty
 * and NaN cells last in both directions. Stable. */
export function sortRows<T extends Cell[]>(rows: T[], column: number, dir: Direction): T[] {
  const sign = dir === "ascending" ? 1 : -1;
  const key = (c: Cell): { kind: number; n: number; s: string } => {
    if (c === null || c === "" || (typeof c === "number" && Number.isNaN(c)) || (typeof c === "string" && /^\s*nan\s*$/i.test(c))) return { kind: 2, n: 0, s: "" };
    if (isNumeric(c)) {
      const n = Number(c);
      return Number.isNaN(n) ? { kind: 2, n: 0, s: "" } : { kind: 0, n, s: "" };
    }
    return { kind: 1, n: 0, s: String(c) };
  };
  return rows
    .map((r, i) => ({ r, i, k: key(r[column]) }))
    .sort((a, b) => {
      if (a.k.kind !== b.k.kind) {
        if (a.k.kind === 2 || b.k.kind === 2) return a.k.kind === 2 ? 1 : -1;
        return sign * (a.k.kind - b.k.kind);
      }
      if (a.k.kind === 0 && a.k.n !== b.k.n) return sign * (a.k.n < b.k.n ? -1 : 1);
      if (a.k.kind === 1 && a.k.s !== b.k.s) return sign * (a.k.s < b.k.s ? -1 : 1);
      return a.i - b.i;
    })
    .map((x) => x.r);
}

// ---- chart data ----

/** Flattens the monitor's {labels, data} series (data either one list or
 * a list holding one list) into labelled points; missing values become
 * gaps, not zeros. */
export function seriesPoints(labels: Cell[], data: Cell[][] | Cell[]): { label: string; value: number | null }[] {
  const values: Cell[] = Array.isArray(data[0]) ? (data[0] as Cell[]) : (data as Cell[]);
  return labels.map((l, i) => {
    const v = values[i];
    const n = v === null || v === undefined || v === "" ? NaN : Number(v);
    return { label: typeof l === "number" ? formatNumber(l) : String(l ?? ""), value: Number.isFinite(n) ? n : null };
  });
}

/** The best score so far after each evaluation (lower is better unless
 * `higherIsBetter`); NaN and missing scores keep the previous best. */
export function bestSoFar(scores: (number | null)[], higherIsBetter = false): (number | null)[] {
  let best: number | null = null;
  return scores.map((s) => {
    if (s !== null && Number.isFinite(s)) {
      if (best === null || (higherIsBetter ? s > best : s < best)) best = s;
    }
    return best;
  });
}

/** Whether higher values of a score are better. */
export function higherIsBetter(score: string): boolean {
  const s = score.toLowerCase();
  return s === "auc" || s === "accuracy" || s === "rsquared" || s === "r2";
}

// ---- pipelines ----

/** The score columns of the monitor's pipeline rows: the classification
 * scores when any pipeline has them, then the regression scores. */
export function scoreNames(classification: boolean, regression: boolean): string[] {
  return [...(classification ? ["Accuracy", "AUC", "Cross entropy"] : []), ...(regression ? ["MAE", "RMSE", "R²"] : [])];
}

/** The place of a score (as a search names it, e.g. "rmse" or
 * "cross_entropy") among the score columns, or -1. */
export function scoreColumn(score: string, names: string[]): number {
  const key = (t: string) => t.toLowerCase().replace("²", "squared").replace(/[^a-z]/g, "");
  const s = key(score);
  return names.findIndex((n) => key(n) === s);
}

/** The SQL step of a feature: the index of its table among the
 * pipeline's SQL files, or -1. */
export function sqlIndexOf(deps: { table_name_: string }[] | null | undefined, feature: string): number {
  if (!deps) return -1;
  const name = feature.toLowerCase();
  return deps.findIndex((d) => d.table_name_.toLowerCase() === name);
}

/** The column names of a CSV text: its first record, with quoted fields
 * ("a,b" and "" inside quotes) as a CSV reader reads them. */
export function csvHeader(text: string): string[] {
  return csvRecords(text, 1)[0] ?? [];
}

/** A cell of a data table in full: numbers in the shortest form that reads
 * back as the same number (31.95376472 stays 31.95376472), texts as they
 * are. */
export function formatFull(c: Cell): string {
  if (c === null || c === undefined) return "";
  if (typeof c === "number") {
    if (Number.isNaN(c)) return "NaN";
    if (!Number.isFinite(c)) return c > 0 ? "∞" : "−∞";
    return String(c);
  }
  if (typeof c === "boolean") return c ? "true" : "false";
  return c;
}

/** Seconds since 1970 as the pages write a time stamp: UTC,
 * "2001-03-05 10:00:00", with milliseconds when there are any. */
export function formatDate(seconds: number): string {
  if (!Number.isFinite(seconds)) return "";
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return String(seconds);
  const iso = d.toISOString();
  const ms = iso.slice(20, 23);
  return iso.slice(0, 10) + " " + iso.slice(11, 19) + (ms === "000" ? "" : "." + ms);
}

// ---- uploads ----

/** The records of a CSV text, the header first, at most `max` of them
 * (quoted fields as a CSV reader reads them). */
export function csvRecords(text: string, max: number): string[][] {
  const out: string[][] = [];
  let record: string[] = [];
  let field = "";
  let quoted = false;
  let any = false;
  for (let i = 0; i < text.length && out.length < max; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
      continue;
    }
    if (c === '"') {
      quoted = true;
      any = true;
    } else if (c === ",") {
      record.push(field);
      field = "";
      any = true;
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      if (any || field !== "") {
        record.push(field);
        out.push(record);
      }
      record = [];
      field = "";
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (out.length < max && (any || field !== "")) {
    record.push(field);
    out.push(record);
  }
  return out;
}

/** The time formats an upload offers, with an example of each. */
export const TIME_FORMATS: { format: string; example: string; pattern: RegExp }[] = [
  { format: "%Y-%m-%d %H:%M:%S", example: "2001-03-05 10:00:00", pattern: /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?$/ },
  { format: "%Y-%m-%dT%H:%M:%S%z", example: "2001-03-05T10:00:00Z", pattern: /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})$/ },
  { format: "%Y-%m-%dT%H:%M:%S", example: "2001-03-05T10:00:00", pattern: /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?$/ },
  { format: "%Y-%m-%d", example: "2001-03-05", pattern: /^\d{4}-\d{2}-\d{2}$/ },
  { format: "%Y/%m/%d %H:%M:%S", example: "2001/03/05 10:00:00", pattern: /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/ },
  { format: "%d.%m.%Y", example: "05.03.2001", pattern: /^\d{2}\.\d{2}\.\d{4}$/ },
];

/** The texts that the engine reads as a missing value in every column
 * (strings::String::parse_null): the empty text, "nan", "NaN", "NA",
 * "NULL", "none" and "None", after blanks at either end. */
export const NULL_WORDS: readonly string[] = ["", "nan", "NaN", "NA", "NULL", "none", "None"];

/** Whether the engine reads the text as a missing value. */
export function isMissing(text: string): boolean {
  return NULL_WORDS.includes(text.trim());
}

/** The values that are not missing, without blanks at either end. */
function present(values: string[]): string[] {
  return values.filter((v) => !isMissing(v)).map((v) => v.trim());
}

/** The format in which every value that is not missing is written, or "". */
export function guessTimeFormat(values: string[]): string {
  const given = present(values);
  if (given.length === 0) return "";
  return TIME_FORMATS.find((f) => given.every((v) => f.pattern.test(v)))?.format ?? "";
}

/** A role for an uploaded column, from its name and its first values
 * that are not missing (as the engine reads them: NULL_WORDS): a name like
 * "id" or "customer_id" makes a join key, numbers a numerical column,
 * dates a time stamp, few distinct texts a categorical column, long texts
 * with blanks a text column, anything else an unused text. */
export function guessRole(name: string, values: string[]): "join_key" | "numerical" | "time_stamp" | "categorical" | "text" | "unused_string" {
  const given = present(values);
  if (/(^|[_\s.-])id$|^id([_\s.-]|$)|[a-z]Id$|ID$/.test(name.trim()) || /^(key|.*_key)$/i.test(name.trim())) return "join_key";
  if (given.length === 0) return "unused_string";
  if (given.every((v) => NUMERIC.test(v))) return "numerical";
  if (guessTimeFormat(given) !== "") return "time_stamp";
  const distinct = new Set(given).size;
  if (given.some((v) => v.length > 30 && /\s/.test(v))) return "text";
  if (distinct <= Math.max(2, Math.ceil(given.length / 2))) return "categorical";
  return "unused_string";
}

// ---- deployed pipelines ----

/** The columns of a deployed pipeline's tables by role, as the monitor
 * gives them. */
export interface TableSchema {
  name?: string;
  categorical?: string[];
  join_key?: string[];
  numerical?: string[];
  target?: string[];
  text?: string[];
  time_stamp?: string[];
}
export interface PipelineSchema {
  population: TableSchema;
  peripheral: TableSchema[];
}

/** A request body for /predict/ and /transform/ with one sample row per
 * table: every column the pipeline reads (targets left out), join keys
 * that match, peripheral time stamps a day before the population's. */
export function requestTemplate(schema: PipelineSchema): string {
  const table = (t: TableSchema, when: string) => {
    const cols: [string, string][] = [];
    for (const c of t.join_key ?? []) cols.push([c, '["1"]']);
    for (const c of t.time_stamp ?? []) cols.push([c, JSON.stringify([when])]);
    for (const c of t.categorical ?? []) cols.push([c, '["a"]']);
    for (const c of t.numerical ?? []) cols.push([c, "[1.5]"]);
    for (const c of t.text ?? []) cols.push([c, '["some text"]']);
    const seen = new Set<string>();
    const unique = cols.filter(([c]) => !seen.has(c) && seen.add(c));
    return "{" + unique.map(([c, v]) => `${JSON.stringify(c)}: ${v}`).join(", ") + "}";
  };
  const peripheral = schema.peripheral.map((t) => "    " + table(t, "2001-03-04 10:00:00"));
  return `{\n  "population": ${table(schema.population, "2001-03-05 10:00:00")},\n  "peripheral": [${peripheral.length ? "\n" + peripheral.join(",\n") + "\n  " : ""}]\n}`;
}

// ---- searches ----

/** The lists of a search's space, as the user names their elements. */
const ELEMENTS: [string, string, string][] = [
  ["feature_learners_", "F", "feature learner"],
  ["feature_selectors_", "S", "feature selector"],
  ["predictors_", "P", "predictor"],
];

const camel = (key: string) =>
  key
    .split("_")
    .filter((p) => p !== "")
    .map((p) => p[0].toUpperCase() + p.slice(1))
    .join("");

/** The values an evaluation tried, by the names of the search's space
 * ("num_features_ = 21", with the element when the space spans more than
 * one: "predictor 1 max_depth_ = 4"). Discrete values as the pipeline
 * got them (rounded). */
export function triedValues(space: Record<string, Record<string, unknown>[] | undefined> | null | undefined, point: { name?: string; value?: number; kind?: string }[]): string[] {
  const names = new Map<string, { element: string; key: string }>();
  let elements = 0;
  for (const [list, letter, title] of ELEMENTS) {
    (space?.[list] ?? []).forEach((sub, i) => {
      const keys = Object.keys(sub ?? {});
      if (keys.length > 0) elements++;
      for (const key of keys) names.set(`${letter}${i}${camel(key)}`, { element: `${title} ${i + 1}`, key });
    });
  }
  return point.map((s) => {
    const where = names.get(String(s.name ?? ""));
    const raw = typeof s.value === "number" ? s.value : NaN;
    const value = s.kind === "discrete" ? Math.sign(raw) * Math.round(Math.abs(raw)) : raw;
    const shown = formatNumber(value);
    if (!where) return `${s.name} = ${shown}`;
    return `${elements > 1 ? where.element + " " : ""}${where.key} = ${shown}`;
  });
}

/** The score a search proposes for a pipeline: its own kind of score. */
export function proposedScore(classification: boolean): string {
  return classification ? "auc" : "rmse";
}
