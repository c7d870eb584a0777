// The pipeline pages: the list, one pipeline's curves, settings, data model,
// SQL, features and scores.

import { useEffect, useState } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { SearchLaunchForm } from "./Searches";
import { scoreNames, seriesPoints, sqlIndexOf } from "../format";
import { Busy, ChartView, CodeView, DataTable, ErrorBox, download, useAction, useLoad } from "../components/widgets";

/** The fitted pipelines with their scores; filters are the monitor's
 * ("field operator value", e.g. "rmse<=0.5" or "tag=best"). */
export function PipelineList({ project }: { project: string }) {
  const [filter, setFilter] = useState("");
  const filters = filter.trim() === "" ? [] : filter.trim().split(/\s+/);
  const meta = useLoad(() => api.pipelineListData(project), [project]);
  const list = useLoad(() => api.fittedPipelines(project, filters), [project, filter]);
  useEffect(
    () =>
      onUpdate(() => {
        list.reload();
        meta.reload();
      }),
    [project, filter],
  );
  const rows = list.value?.data ?? [];
  const scores = scoreNames(!!meta.value?.HasClassificationScores, !!meta.value?.HasRegressionScores);
  const titles = ["Pipeline", "Tags", "Created", ...scores, "Targets", ...(scores.length > 0 ? ["Data used"] : []), ""];
  const width = Math.max(rows[0]?.length ?? 0, 3);
  return (
    <section aria-labelledby="pl-h">
      <h2 id="pl-h">Pipelines</h2>
      <label>
        Filters (separated by blanks, e.g. rmse&lt;=0.5 tag=best){" "}
        <input type="search" list="pl-filters" value={filter} onInput={(e) => setFilter((e.target as HTMLInputElement).value)} size={40} />
      </label>
      <datalist id="pl-filters">
        {(meta.value?.DefaultFilters ?? []).map((f) => (
          <option value={f} />
        ))}
      </datalist>
      <ErrorBox error={list.error || meta.error} />
      {(meta.value?.LoadFailures ?? []).length > 0 && (
        <div class="error" role="alert">
          <p>Saved pipelines or searches that did not load when the project started:</p>
          <ul>
            {(meta.value?.LoadFailures ?? []).map((line) => (
              <li>{line}</li>
            ))}
          </ul>
        </div>
      )}
      <DataTable
        label="Pipelines"
        columns={Array.from({ length: width }, (_, i) => ({
          title: titles[i] ?? `#${i + 1}`,
          render: i === 0 ? (c: api.Cell) => <a href={href("p", project, "pipeline", String(c))}>{String(c)}</a> : undefined,
        }))}
        rows={rows}
      />
    </section>
  );
}

const CURVES: { route: api.Curve; title: string; x: string; y: string; classification: boolean }[] = [
  { route: "getroccurve", title: "ROC curve", x: "false positive rate", y: "true positive rate", classification: true },
  { route: "getliftcurve", title: "Lift curve", x: "share of the population", y: "lift", classification: true },
  { route: "getprecisionrecallcurve", title: "Precision and recall", x: "recall", y: "precision", classification: true },
  { route: "getaccuracycurve", title: "Accuracy over thresholds", x: "threshold", y: "accuracy", classification: true },
];

function Curves({ project, pipeline, target, classification }: { project: string; pipeline: string; target: number; classification: boolean }) {
  const shown = CURVES.filter((c) => c.classification === classification);
  return (
    <div class="grid">
      {shown.map((c) => (
        <CurveChart project={project} pipeline={pipeline} target={target} curve={c} />
      ))}
    </div>
  );
}

function CurveChart({ project, pipeline, target, curve }: { project: string; pipeline: string; target: number; curve: (typeof CURVES)[number] }) {
  const v = useLoad(() => api.curve(curve.route, project, pipeline, target), [project, pipeline, target]);
  if (v.error) return <ErrorBox error={v.error} />;
  if (!v.value) return <Busy what={`Loading the ${curve.title}`} />;
  const pts = seriesPoints(v.value.labels ?? [], v.value.data ?? []).map((p) => ({ x: Number(p.label), y: p.value }));
  return <ChartView kind="line" title={curve.title} xTitle={curve.x} yTitle={curve.y} series={[{ label: curve.title, points: pts }]} />;
}

function Hyperparameters({ project, pipeline, counts }: { project: string; pipeline: string; counts: api.PipelineData }) {
  const parts: { title: string; load: (i: number) => Promise<api.Rows>; n: number }[] = [
    { title: "Preprocessor", load: (i) => api.preprocessorParams(project, pipeline, i), n: counts.NumPreprocessors },
    { title: "Feature learner", load: (i) => api.featureLearnerParams(project, pipeline, i), n: counts.NumFeatureLearners },
    { title: "Predictor", load: (i) => api.predictorParams(project, pipeline, i), n: counts.NumPredictors },
  ];
  return (
    <section aria-labelledby="hp-h">
      <h2 id="hp-h">Hyperparameters</h2>
      <div class="grid">
        {parts.flatMap((p) => Array.from({ length: p.n }, (_, i) => <ParamTable title={`${p.title} ${i + 1}`} load={() => p.load(i)} key={pipeline + p.title + i} />))}
      </div>
    </section>
  );
}

function ParamTable({ title, load }: { title: string; load: () => Promise<api.Rows> }) {
  const v = useLoad(load, [title]);
  const rows = v.value?.data ?? [];
  const width = rows[0]?.length ?? 2;
  const titles = width >= 3 ? ["Name", "Description", "Value"] : ["Name", "Value"];
  return (
    <div>
      <h3>{title}</h3>
      <ErrorBox error={v.error} />
      <DataTable label={title} sortable={false} columns={titles.map((t) => ({ title: t }))} rows={rows.map((r) => r.slice(0, titles.length))} />
    </div>
  );
}

function DataModel({ project, pipeline }: { project: string; pipeline: string }) {
  const v = useLoad(() => api.dataModel(project, pipeline), [project, pipeline]);
  // The monitor draws the diagram as a document of its own; it is shown in
  // a frame that may run no script and reach nothing.
  return (
    <section aria-labelledby="dm-h">
      <h2 id="dm-h">Data model</h2>
      <ErrorBox error={v.error} />
      {v.value && v.value.html !== "" ? (
        <iframe class="datamodel" title="Data model diagram" sandbox="" srcdoc={v.value.html} />
      ) : (
        !v.error && <p>No diagram.</p>
      )}
    </section>
  );
}

const DIALECTS_FALLBACK = ["sqlite3"];

function SqlExport({ project, pipeline, dialects }: { project: string; pipeline: string; dialects: string[] }) {
  const action = useAction();
  return (
    <section aria-labelledby="sql-h">
      <h2 id="sql-h">SQL of the whole pipeline</h2>
      <p class="actions">
        {dialects.map((d) => (
          <button
            onClick={() =>
              action.run(`Writing the ${d} SQL`, async () => {
                const code = await api.toSql(project, pipeline, d);
                download(`${pipeline}.${d}.sql`, code, "application/sql");
              })
            }
          >
            Download {d}
          </button>
        ))}
      </p>
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
    </section>
  );
}

function Features({ project, pipeline, target }: { project: string; pipeline: string; target: number }) {
  const table = useLoad(() => api.featureTable(project, pipeline, target), [project, pipeline, target]);
  const deps = useLoad(() => api.featureData(project, pipeline), [project, pipeline]);
  const cols = useLoad(() => api.columnImportances(project, pipeline, target), [project, pipeline, target]);
  const [sqlOf, setSqlOf] = useState<string | null>(null);
  const rows = table.value?.data ?? [];
  const top = rows
    .map((r) => ({ x: String(r[0]), y: Number(r[2]) }))
    .filter((p) => Number.isFinite(p.y))
    .sort((a, b) => b.y - a.y)
    .slice(0, 30);
  const colPoints = cols.value ? seriesPoints(cols.value.labels ?? [], cols.value.data ?? []) : [];
  return (
    <section aria-labelledby="ft-h">
      <h2 id="ft-h">Features</h2>
      <div class="two">
        <ChartView kind="bar" title={`Feature importances (largest ${top.length} of ${rows.length})`} series={[{ label: "importance", points: top }]} />
        <ChartView kind="bar" title="Column importances" series={[{ label: "importance", points: colPoints.map((p) => ({ x: p.label, y: p.value })) }]} />
      </div>
      <ErrorBox error={table.error || cols.error} />
      <DataTable
        label="Features"
        columns={[
          { title: "Feature" },
          { title: "Correlation" },
          { title: "Importance" },
          ...(rows[0]?.length ?? 0) > 3 ? [{ title: "Note" }] : [],
          {
            title: "SQL",
            render: (_c: api.Cell, r: api.Cell[]) => {
              const name = String(r[0]);
              return (
                <button aria-expanded={sqlOf === name} aria-label={`${sqlOf === name ? "Hide" : "Show"} SQL of ${name}`} onClick={() => setSqlOf(sqlOf === name ? null : name)}>
                  {sqlOf === name ? "Hide SQL" : "Show SQL"}
                </button>
              );
            },
          },
        ]}
        rows={rows.map((r) => [...r.slice(0, 4), ""])}
      />
      <ErrorBox error={deps.error} />
      {sqlOf !== null && deps.value && <FeatureSql project={project} pipeline={pipeline} index={sqlIndexOf(deps.value.Dependencies, sqlOf)} name={sqlOf} />}
    </section>
  );
}

function FeatureSql({ project, pipeline, index, name }: { project: string; pipeline: string; index: number; name: string }) {
  const v = useLoad(() => (index < 0 ? Promise.reject(new Error(`No SQL step makes the feature '${name}'.`)) : api.sqlCode(project, pipeline, index)), [project, pipeline, index]);
  return (
    <div>
      <h3>
        SQL of <span class="name">{name}</span>
      </h3>
      <ErrorBox error={v.error} />
      {v.value === null && !v.error ? <Busy what="Loading the SQL" /> : v.value !== null && <CodeView code={v.value || "-- no SQL for this feature"} label={`SQL of ${name}`} />}
    </div>
  );
}

function Scores({ project, pipeline, target, classification, regression }: { project: string; pipeline: string; target: number; classification: boolean; regression: boolean }) {
  const history = useLoad(() => api.curve("getscorehistory", project, pipeline, target), [project, pipeline, target]);
  const side = useLoad(() => api.sidebar(project, pipeline, target), [project, pipeline, target]);
  const rows = (history.value?.data ?? []) as api.Cell[][];
  return (
    <section aria-labelledby="sc-h">
      <h2 id="sc-h">Scores</h2>
      <ErrorBox error={history.error || side.error} />
      <DataTable label="Scores" columns={[{ title: "Scored" }, ...scoreNames(classification, regression).map((t) => ({ title: t })), { title: "Data" }]} rows={rows} />
      {(side.value?.ListItems ?? []).length > 0 && (
        <DataTable label="Summary" sortable={false} columns={[{ title: "Score" }, { title: "Set" }, { title: "Value" }]} rows={(side.value?.ListItems ?? []).map((i) => [i.Title, i.Description, i.Value])} />
      )}
    </section>
  );
}

export function PipelinePage({ project, pipeline }: { project: string; pipeline: string }) {
  const [target, setTarget] = useState(0);
  const data = useLoad(() => api.pipelineData(project, pipeline, target), [project, pipeline, target]);
  const list = useLoad(() => api.pipelineListData(project), [project]);
  const dialects = list.value?.Dialects ?? DIALECTS_FALLBACK;
  const d = data.value;
  const action = useAction();
  return (
    <main>
      <h1>
        Pipeline <span class="name">{pipeline}</span>
      </h1>
      <ErrorBox error={data.error} />
      {d && d.Targets && d.Targets.length > 1 && (
        <label>
          Target{" "}
          <select value={target} onChange={(e) => setTarget(Number((e.target as HTMLSelectElement).value))}>
            {d.Targets.map((t, i) => (
              <option value={i}>{t}</option>
            ))}
          </select>
        </label>
      )}
      <p class="actions">
        <button onClick={() => action.run("Deploying", () => api.deploy(project, pipeline, true))}>Deploy</button>
        <button onClick={() => action.run("Undeploying", () => api.deploy(project, pipeline, false))}>Undeploy</button>
      </p>
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      {/* The score columns depend on the kind of pipeline: the table waits for it, so that no row is shown under the wrong header. */}
      {d && <Scores project={project} pipeline={pipeline} target={target} classification={!!d.HasClassificationScores} regression={!!d.HasRegressionScores} />}
      {d && (d.HasClassificationScores || d.HasRegressionScores) && <Curves project={project} pipeline={pipeline} target={target} classification={d.HasClassificationScores} />}
      <DataModel project={project} pipeline={pipeline} />
      {d && <Hyperparameters project={project} pipeline={pipeline} counts={d} />}
      <Features project={project} pipeline={pipeline} target={target} />
      <SqlExport project={project} pipeline={pipeline} dialects={dialects} />
      <SearchLaunchForm project={project} pipeline={pipeline} classification={d ? !!d.HasClassificationScores : undefined} />
    </main>
  );
}
