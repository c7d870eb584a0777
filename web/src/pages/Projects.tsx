// The projects page: the list of projects and the machine's load.

import { useEffect, useState } from "preact/hooks";
import * as api from "../api";
import { onLoad, onUpdate, type MonitorEvent } from "../live";
import { href } from "../router";
import { formatNumber } from "../format";
import { Busy, ChartView, DataTable, ErrorBox, download, useAction, useLoad } from "../components/widgets";

/** The latest value of a load series, or null. */
export function lastValue(s: { data: (number | null)[][] } | undefined): number | null {
  const d = s?.data?.[0];
  if (!d || d.length === 0) return null;
  const v = d[d.length - 1];
  return typeof v === "number" ? v : null;
}

function MachineLoad() {
  const [load, setLoad] = useState<MonitorEvent | null>(null);
  useEffect(() => onLoad(setLoad), []);
  const cpu = lastValue(load?.cpu);
  const mem = lastValue(load?.memory);
  const points = (s: MonitorEvent["cpu"] | undefined) => (s?.data?.[0] ?? []).map((y, i) => ({ x: i, y: typeof y === "number" ? y : null }));
  return (
    <section aria-labelledby="load-h">
      <h2 id="load-h">Machine load</h2>
      <p>
        CPU: <output data-testid="cpu">{cpu === null ? "—" : formatNumber(cpu) + " %"}</output> · Memory:{" "}
        <output data-testid="memory">{mem === null ? "—" : formatNumber(mem) + " %"}</output>
      </p>
      <div class="two">
        <ChartView kind="line" title="CPU usage (% of one core)" series={[{ label: "CPU", points: points(load?.cpu) }]} />
        <ChartView kind="line" title="Memory usage (%)" series={[{ label: "Memory", points: points(load?.memory) }]} />
      </div>
    </section>
  );
}

export function Projects() {
  const all = useLoad(() => api.listProjects(), []);
  const running = useLoad(() => api.listRunning(), []);
  useEffect(
    () =>
      onUpdate(() => {
        all.reload();
        running.reload();
      }),
    [],
  );
  const action = useAction();
  const [name, setName] = useState("");
  const runningNames = new Set((running.value?.data ?? []).map((r) => String(r[0])));
  const act = (a: api.ProjectAction, p: string, what: string) =>
    action.run(`${what} ${p}`, async () => {
      if (a === "deleteproject" && !confirm(`Delete the project '${p}' with all its data?`)) return;
      await api.projectAction(a, p);
      all.reload();
      running.reload();
    });
  const pack = (p: string) =>
    action.run(`Packing ${p}`, async () => {
      download(p + ".kelto", await api.packProject(p), "application/zip");
    });
  const [bundle, setBundle] = useState<File | null>(null);
  const [target, setTarget] = useState("");
  const [unpacked, setUnpacked] = useState("");
  const rows = (all.value?.data ?? []).map((r) => [String(r[0]), runningNames.has(String(r[0])) ? "running" : "suspended"]);
  return (
    <main>
      <h1>Projects</h1>
      <ErrorBox error={all.error || running.error} />
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          const n = name.trim();
          if (!n) return;
          action.run(`Creating ${n}`, async () => {
            await api.createProject(n);
            setName("");
            all.reload();
            running.reload();
          });
        }}
      >
        <label>
          New project <input value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} required />
        </label>
        <button type="submit">Create</button>
      </form>
      <form
        class="inline"
        aria-label="Unpack a bundle"
        onSubmit={(e) => {
          e.preventDefault();
          if (!bundle) return;
          setUnpacked("");
          action.run(`Unpacking ${bundle.name}`, async () => {
            setUnpacked(await api.unpackProject(bundle, target.trim()));
            setTarget("");
            all.reload();
            running.reload();
          });
        }}
      >
        <label>
          Bundle <input type="file" accept=".kelto" required onChange={(e) => setBundle((e.target as HTMLInputElement).files?.[0] ?? null)} />
        </label>{" "}
        <label>
          as project <input value={target} placeholder="(the bundle's own name)" onInput={(e) => setTarget((e.target as HTMLInputElement).value)} />
        </label>{" "}
        <button type="submit">Unpack</button>
      </form>
      {unpacked && (
        <p role="status">
          Unpacked as <a href={href("p", unpacked)}>{unpacked}</a>.
        </p>
      )}
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      <DataTable
        label="Projects"
        columns={[
          { title: "Name", render: (c) => <a href={href("p", String(c))}>{String(c)}</a> },
          { title: "State", render: (c) => <span class={"state " + c}>{String(c)}</span> },
          {
            title: "Actions",
            render: (_c, r) => {
              const p = String(r[0]);
              const on = r[1] === "running";
              return (
                <span class="actions">
                  {!on && <button onClick={() => act("setproject", p, "Starting")}>Start</button>}
                  {on && <button onClick={() => act("suspendproject", p, "Suspending")}>Suspend</button>}
                  <button onClick={() => act("restartproject", p, "Restarting")}>Restart</button>
                  <button onClick={() => pack(p)} aria-label={`Pack ${p}`}>
                    Pack
                  </button>
                  <button class="danger" onClick={() => act("deleteproject", p, "Deleting")}>
                    Delete
                  </button>
                </span>
              );
            },
          },
        ]}
        rows={rows}
      />
      <MachineLoad />
    </main>
  );
}
