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
  const out: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      out.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") break;
    else field += c;
  }
  if (field !== "" || out.length > 0) out.push(field);
  return out;
}
