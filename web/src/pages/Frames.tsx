// The data-frame pages: the list of frames, CSV uploads, one frame's page and
// its column view.

import { useEffect, useState } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { csvHeader, csvRecords, formatCell, formatDate, guessRole, guessTimeFormat, pageCount, pageIndex, pageLabel, seriesPoints, startOfPage, isNumeric, summaryRows, TIME_FORMATS } from "../format";
import { Busy, ChartView, DataTable, ErrorBox, useAction, useLoad } from "../components/widgets";

/** The frames of a project; `running` false: a suspended project, whose
 * saved frames are listed (from its folder) but not loaded. */
export function FrameList({ project, running }: { project: string; running?: boolean }) {
  const inMemory = useLoad(() => api.frames(project), [project]);
  const saved = useLoad(() => api.savedFrames(project), [project]);
  const dbs = useLoad(() => api.databaseTables(project), [project]);
  useEffect(
    () =>
      onUpdate(() => {
        inMemory.reload();
        saved.reload();
      }),
    [project],
  );
  const action = useAction();
  const act = (a: api.FrameAction, df: string, what: string) =>
    action.run(`${what} ${df}`, async () => {
      if ((a === "deletedataframe" || a === "deletedataframefrommemonly") && !confirm(`${what} '${df}'?`)) return;
      await api.frameAction(a, project, df);
      inMemory.reload();
      saved.reload();
    });
  const loaded = new Set((inMemory.value?.data ?? []).map((r) => String(r[0])));
  return (
    <section aria-labelledby="frames-h">
      <h2 id="frames-h">Data frames in memory</h2>
      <ErrorBox error={inMemory.error} />
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      {running === false && <p role="status">The project is not running: no data frame is in memory. Start it to load saved frames or upload a CSV file.</p>}
      <DataTable
        label="Data frames in memory"
        empty={running === false ? "None: the project is not running." : undefined}
        columns={[
          { title: "Name", render: (c) => <a href={href("p", project, "frame", String(c))}>{String(c)}</a> },
          { title: "Rows" },
          { title: "Columns" },
          { title: "Size (MB)" },
          { title: "Created" },
          {
            title: "Actions",
            render: (_c, r) => (
              <span class="actions">
                <button onClick={() => act("savedataframe", String(r[0]), "Saving")}>Save</button>
                <button onClick={() => act("deletedataframefrommemonly", String(r[0]), "Unloading")}>Unload</button>
              </span>
            ),
          },
        ]}
        rows={(inMemory.value?.data ?? []).map((r) => [r[0], r[1], r[2], r[3] ?? "", r[4] ?? "", ""])}
      />
      {running !== false && (
        <CsvUpload
          project={project}
          existing={new Set([...loaded, ...(saved.value?.data ?? []).map((r) => String(r[0]))])}
          onDone={() => {
            inMemory.reload();
            saved.reload();
          }}
        />
      )}
      <h2>Saved data frames</h2>
      <ErrorBox error={saved.error} />
      <DataTable
        label="Saved data frames"
        columns={[
          { title: "Name" },
          {
            title: "Actions",
            render: (_c, r) =>
              running === false ? (
                ""
              ) : (
                <span class="actions">
                  {!loaded.has(String(r[0])) && <button onClick={() => act("loaddataframe", String(r[0]), "Loading")}>Load</button>}
                  <button class="danger" onClick={() => act("deletedataframe", String(r[0]), "Deleting")}>
                    Delete
                  </button>
                </span>
              ),
          },
        ]}
        rows={(saved.value?.data ?? []).map((r) => [r[0], ""])}
      />
      <h2>Databases</h2>
      <ErrorBox error={dbs.error} />
      <DataTable label="Database tables" columns={[{ title: "Connection" }, { title: "Table" }]} rows={(dbs.value?.data ?? []).map((r) => [r[0], r[1] ?? ""])} />
    </section>
  );
}

/** A CSV file read in the browser, each column given a role, sent to the
 * project's engine as a data frame. */
function CsvUpload({ project, existing, onDone }: { project: string; existing: Set<string>; onDone: () => void }) {
  const [file, setFile] = useState<{ name: string; text: string } | null>(null);
  const [name, setName] = useState("");
  const [roles, setRoles] = useState<api.Role[]>([]);
  const [formats, setFormats] = useState<string[]>([]);
  const [done, setDone] = useState("");
  const [kept, setKept] = useState("");
  const action = useAction();
  const columns = file ? csvHeader(file.text) : [];
  // A frame of the name is replaced only when the user says so.
  const replaceAsked = (n: string) => confirm(`A data frame '${n}' exists: replace it?`);
  return (
    <form
      class="upload"
      aria-labelledby="csv-h"
      onSubmit={(e) => {
        e.preventDefault();
        if (!file) return;
        const n = name.trim();
        setDone("");
        setKept("");
        let replace = false;
        if (existing.has(n)) {
          if (!replaceAsked(n)) {
            setKept(n);
            return;
          }
          replace = true;
        }
        action.run(`Uploading ${n}`, async () => {
          // The formats of the time stamps, each once.
          const used = [...new Set(columns.map((_, i) => (roles[i] === "time_stamp" ? formats[i] : "")).filter((f) => f))];
          const send = (r: boolean) => api.uploadFrame(project, n, api.rolesRecord(columns, roles), file.text, used, r);
          let r: { name: string };
          try {
            r = await send(replace);
          } catch (e) {
            // Made meanwhile (or not listed yet): the monitor's refusal asks.
            if (replace || !api.isNameTaken(e)) throw e;
            if (!replaceAsked(n)) {
              setKept(n);
              onDone();
              return;
            }
            r = await send(true);
          }
          setDone(r.name);
          onDone();
        });
      }}
    >
      <h2 id="csv-h">Upload a CSV file</h2>
      <label>
        CSV file{" "}
        <input
          type="file"
          accept=".csv,text/csv"
          required
          onChange={async (e) => {
            const f = (e.target as HTMLInputElement).files?.[0];
            if (!f) return;
            const text = await f.text();
            const cols = csvHeader(text);
            // A guess from the first rows; the form lets the user change it.
            const sample = csvRecords(text, 101).slice(1);
            const values = cols.map((_, i) => sample.map((r) => r[i] ?? ""));
            setFile({ name: f.name, text });
            setName(f.name.replace(/\.csv$/i, ""));
            setRoles(cols.map((c, i) => guessRole(c, values[i])));
            setFormats(values.map((v) => guessTimeFormat(v) || TIME_FORMATS[0].format));
          }}
        />
      </label>{" "}
      <label>
        Data frame name <input value={name} required onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      </label>
      {existing.has(name.trim()) && <p class="hint">A data frame of this name exists: the upload asks before it replaces it.</p>}
      {columns.length > 0 && (
        <table aria-label="Roles of the columns">
          <thead>
            <tr>
              <th scope="col">Column</th>
              <th scope="col">Role</th>
              <th scope="col">Time format</th>
            </tr>
          </thead>
          <tbody>
            {columns.map((c, i) => (
              <tr>
                <td>{c}</td>
                <td>
                  <select
                    aria-label={`Role of ${c}`}
                    value={roles[i] ?? ""}
                    onChange={(e) => {
                      const next = [...roles];
                      next[i] = (e.target as HTMLSelectElement).value as api.Role;
                      setRoles(next);
                    }}
                  >
                    {api.ROLES.map((r) => (
                      <option value={r}>{r === "" ? "(leave out)" : r}</option>
                    ))}
                  </select>
                </td>
                <td>
                  {roles[i] === "time_stamp" && (
                    <select
                      aria-label={`Time format of ${c}`}
                      value={formats[i] ?? ""}
                      onChange={(e) => {
                        const next = [...formats];
                        next[i] = (e.target as HTMLSelectElement).value;
                        setFormats(next);
                      }}
                    >
                      {TIME_FORMATS.map((f) => (
                        <option value={f.format}>{f.example}</option>
                      ))}
                    </select>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="submit" disabled={!file}>
        Upload
      </button>
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      {done && (
        <p role="status">
          Uploaded as <a href={href("p", project, "frame", done)}>{done}</a>.
        </p>
      )}
      {kept && (
        <p role="status">
          Nothing uploaded: the data frame <span class="name">{kept}</span> stays as it was. Choose another name to upload the file beside it.
        </p>
      )}
    </form>
  );
}

const PAGE = 20;

export function FramePage({ project, frame }: { project: string; frame: string }) {
  const cols = useLoad(() => api.frameColumns(project, frame), [project, frame]);
  const [start, setStart] = useState(0);
  const [page, setPage] = useState<api.ContentPage | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [column, setColumn] = useState<number | null>(null);
  const [jump, setJump] = useState("");
  useEffect(() => {
    let live = true;
    setLoading(true);
    api.frameContent(project, frame, start / PAGE + 1, start, PAGE).then(
      (p) => {
        if (!live) return;
        setPage(p);
        setError(null);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setError(e);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [project, frame, start]);
  const names = cols.value?.ColNames ?? [];
  const roles = cols.value?.Roles ?? [];
  const state = { start, length: PAGE, total: page?.recordsTotal ?? 0 };
  const go = (p: number) => setStart(startOfPage(state, p));
  const width = Math.max(names.length, page?.data?.[0]?.length ?? 0);
  const headers = Array.from({ length: width }, (_, i) => names[i] ?? `column ${i + 1}`);
  return (
    <main>
      <h1>
        Data frame <span class="name">{frame}</span>
      </h1>
      <ErrorBox error={cols.error} />
      <nav class="pager" aria-label="Pages of the data frame">
        <button onClick={() => go(0)} disabled={pageIndex(state) === 0}>
          First
        </button>
        <button onClick={() => go(pageIndex(state) - 1)} disabled={pageIndex(state) === 0}>
          Previous
        </button>
        <span data-testid="pagelabel">{pageLabel(state, page?.data?.length ?? 0)}</span>
        <button onClick={() => go(pageIndex(state) + 1)} disabled={pageIndex(state) >= pageCount(state) - 1}>
          Next
        </button>
        <button onClick={() => go(pageCount(state) - 1)} disabled={pageIndex(state) >= pageCount(state) - 1}>
          Last
        </button>
        <form
          class="inline"
          onSubmit={(e) => {
            e.preventDefault();
            const n = Number(jump);
            if (Number.isFinite(n)) go(n - 1);
          }}
        >
          <label>
            Page <input size={6} inputMode="numeric" value={jump} onInput={(e) => setJump((e.target as HTMLInputElement).value)} />
          </label>{" "}
          of {pageCount(state).toLocaleString("en-US")} <button type="submit">Go</button>
        </form>
        {loading && <span class="spinner" role="status" aria-label="Loading" />}
      </nav>
      <ErrorBox error={error} />
      <DataTable
        label={`Rows of ${frame}`}
        caption="Sorting orders the rows of this page."
        columns={headers.map((h, i) => ({
          title: h + (roles[i] ? ` (${roles[i]})` : ""),
        }))}
        rows={page?.data ?? []}
        full
      />
      <section aria-labelledby="col-h">
        <h2 id="col-h">Columns</h2>
        <ul class="chips">
          {names.map((n, i) => (
            <li>
              <button aria-pressed={column === i} onClick={() => setColumn(i)}>
                {n}
              </button>
            </li>
          ))}
        </ul>
        {column !== null && names[column] !== undefined && <ColumnView project={project} frame={frame} column={names[column]} role={roles[column] ?? ""} rows={page?.recordsTotal} />}
      </section>
    </main>
  );
}

function ColumnView({ project, frame, column, role, rows }: { project: string; frame: string; column: string; role: string; rows?: number }) {
  const summary = useLoad(() => api.columnSummary(project, frame, column), [project, frame, column]);
  const plot = useLoad(() => api.columnPlot(project, frame, column, role, 20), [project, frame, column, role]);
  const isTime = role.replace(/_/g, " ") === "time stamp";
  // Time stamps are seconds since 1970: the bins are labelled with dates.
  const labels = (plot.value?.labels ?? []).map((l) => (isTime && l !== null && l !== "" && Number.isFinite(Number(l)) ? formatDate(Number(l)) : l));
  const points = plot.value ? seriesPoints(labels, plot.value.data ?? []) : [];
  return (
    <div class="two">
      <div>
        <h3>
          Summary of <span class="name">{column}</span>
        </h3>
        <ErrorBox error={summary.error} />
        <DataTable
          label={`Summary of ${column}`}
          caption={`Values rounded to four significant digits${rows === undefined ? "" : "; the total number of entries is exact"}.`}
          sortable={false}
          columns={[{ title: "Statistic" }, { title: "Value", render: (c) => String(c ?? "") }]}
          rows={summaryRows(summary.value?.data ?? [], rows)}
        />
      </div>
      <div>
        <ErrorBox error={plot.error} />
        {!plot.value && !plot.error && <Busy what="Counting values" />}
        {plot.value && (
          <ChartView
            kind="bar"
            title={`${!isTime && points.every((p) => !isNumeric(p.label)) ? "Frequencies" : "Histogram"} of ${column}`}
            series={[{ label: column, points: points.map((p) => ({ x: formatCell(p.label), y: p.value })) }]}
          />
        )}
      </div>
    </div>
  );
}
