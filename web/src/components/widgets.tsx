// Reusable widgets: tables, charts, code, errors, progress. Data always
// goes into the page as text (never as HTML).

import { useEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import {
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  Legend,
  LinearScale,
  LineController,
  LineElement,
  PointElement,
  ScatterController,
  Tooltip,
} from "chart.js";
import hljs from "highlight.js/lib/core";
import sql from "highlight.js/lib/languages/sql";
import type { Cell } from "../api";
import { formatCell, formatFull, formatNumber, isNumeric, sortRows, type Direction } from "../format";

Chart.register(BarController, BarElement, CategoryScale, LinearScale, LineController, LineElement, PointElement, ScatterController, Tooltip, Legend);
hljs.registerLanguage("sql", sql);

export function ErrorBox({ error }: { error: unknown }) {
  if (!error) return null;
  const text = error instanceof Error ? error.message : String(error);
  return (
    <p class="error" role="alert">
      {text}
    </p>
  );
}

export function Busy({ what, lines }: { what: string; lines?: string[] }) {
  return (
    <div class="busy" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" /> {what}…
      {lines && lines.length > 0 && <pre class="loglines">{lines.join("\n")}</pre>}
    </div>
  );
}

/** Runs an action and keeps its state: running, error; the page shows both
 * where the action was taken. */
export function useAction() {
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const run = async (what: string, f: () => Promise<unknown>) => {
    setRunning(what);
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(e);
    } finally {
      setRunning(null);
    }
  };
  return { running, error, run, setError };
}

/** Loads data for a page again whenever `deps` change; `reload` asks again. */
export function useLoad<T>(f: () => Promise<T>, deps: unknown[]) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    f().then(
      (v) => {
        if (live) {
          setValue(v);
          setError(null);
        }
      },
      (e) => live && setError(e),
    );
    return () => {
      live = false;
    };
  }, [...deps, tick]);
  return { value, error, reload: () => setTick((t) => t + 1) };
}

export interface Column {
  title: string;
  /** Renders a cell itself (a link, a button); else the cell as text. */
  render?: (cell: Cell, row: Cell[]) => ComponentChildren;
}

/** A table of rows, sortable by any column with the mouse or the keyboard
 * (the header buttons). */
export function DataTable({
  columns,
  rows,
  caption,
  sortable = true,
  label,
  full = false,
  empty = "Nothing here yet.",
}: {
  columns: Column[];
  rows: Cell[][];
  caption?: string;
  sortable?: boolean;
  label?: string;
  /** Numbers in full (the cells of data) rather than short. */
  full?: boolean;
  /** What an empty table says. */
  empty?: string;
}) {
  const [sort, setSort] = useState<{ col: number; dir: Direction } | null>(null);
  const shown = sort ? sortRows(rows, sort.col, sort.dir) : rows;
  const numeric = columns.map((_, i) => rows.length > 0 && rows.every((r) => r[i] === null || r[i] === "" || isNumeric(r[i])));
  const toggle = (i: number) => setSort((s) => (s && s.col === i ? { col: i, dir: s.dir === "ascending" ? "descending" : "ascending" } : { col: i, dir: "ascending" }));
  return (
    <div class="tablewrap">
      <table aria-label={label ?? caption}>
        {caption && <caption>{caption}</caption>}
        <thead>
          <tr>
            {columns.map((c, i) => (
              <th scope="col" class={numeric[i] ? "num" : ""} aria-sort={sort && sort.col === i ? sort.dir : undefined}>
                {sortable ? (
                  <button type="button" class="sort" onClick={() => toggle(i)}>
                    {c.title}
                    <span aria-hidden="true">{sort && sort.col === i ? (sort.dir === "ascending" ? " ▲" : " ▼") : ""}</span>
                  </button>
                ) : (
                  c.title
                )}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 && (
            <tr>
              <td colSpan={columns.length} class="empty">
                {empty}
              </td>
            </tr>
          )}
          {shown.map((r) => (
            <tr>
              {columns.map((c, i) => (
                <td class={numeric[i] ? "num" : ""}>{c.render ? c.render(r[i], r) : full ? formatFull(r[i]) : formatCell(r[i])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export interface ChartSeries {
  label: string;
  points: { x: number | string; y: number | null }[];
}

/** A bar, line or scatter chart; the canvas carries a text summary for
 * readers that cannot see it, and `data-points` for tests. */
export function ChartView({ kind, series, xTitle, yTitle, title }: { kind: "bar" | "line" | "scatter"; series: ChartSeries[]; xTitle?: string; yTitle?: string; title: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const chart = useRef<Chart | null>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const colors = ["#1f5fa8", "#b3541e", "#2a7d3b", "#7b3fa0"];
    const numericX = kind !== "bar";
    const config = {
      type: kind,
      data: {
        labels: numericX ? undefined : series[0]?.points.map((p) => p.x),
        datasets: series.map((s, i) => ({
          label: s.label,
          data: numericX ? s.points.map((p) => ({ x: Number(p.x), y: p.y })) : s.points.map((p) => p.y),
          backgroundColor: colors[i % colors.length],
          borderColor: colors[i % colors.length],
          pointRadius: kind === "line" ? 2 : 3,
          showLine: kind === "line",
          spanGaps: true,
        })),
      },
      options: {
        animation: false as const,
        responsive: true,
        maintainAspectRatio: false,
        plugins: { legend: { display: series.length > 1 } },
        scales: {
          x: { type: numericX ? ("linear" as const) : ("category" as const), title: { display: !!xTitle, text: xTitle ?? "" }, ticks: numericX ? { callback: (v: number | string) => formatNumber(Number(v)) } : {} },
          y: { title: { display: !!yTitle, text: yTitle ?? "" }, ticks: { callback: (v: number | string) => formatNumber(Number(v)) } },
        },
      },
    };
    if (chart.current) chart.current.destroy();
    chart.current = new Chart(canvas.current, config as never);
    return () => {
      chart.current?.destroy();
      chart.current = null;
    };
  }, [kind, JSON.stringify(series)]);
  const count = series.reduce((n, s) => n + s.points.filter((p) => p.y !== null).length, 0);
  return (
    <figure class="chart">
      <figcaption>{title}</figcaption>
      <div class="canvaswrap">
        <canvas ref={canvas} role="img" aria-label={`${title}: ${count} points`} data-points={count} />
      </div>
    </figure>
  );
}

/** SQL with highlighting and a copy button. highlight.js escapes the text
 * it is given; its output is the only markup inserted here. */
export function CodeView({ code, label }: { code: string; label: string }) {
  const ref = useRef<HTMLElement>(null);
  const [copied, setCopied] = useState<string>("");
  useEffect(() => {
    if (ref.current) ref.current.innerHTML = hljs.highlight(code, { language: "sql" }).value;
  }, [code]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setCopied("Copied.");
    } catch {
      // Without clipboard access (no secure context) select the text so
      // that the user can copy it by hand.
      const range = document.createRange();
      if (ref.current) range.selectNodeContents(ref.current);
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
      setCopied("Selected: press Ctrl+C to copy.");
    }
  };
  return (
    <div class="code">
      <div class="codebar">
        <button type="button" onClick={copy} aria-label={`Copy ${label}`}>
          Copy
        </button>
        <span role="status">{copied}</span>
      </div>
      <pre>
        {/* Filled by the effect only: markup that Preact does not own. */}
        <code ref={ref} class="hljs language-sql" aria-label={label} />
      </pre>
    </div>
  );
}

export function download(name: string, text: string | Blob, type = "text/plain") {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
