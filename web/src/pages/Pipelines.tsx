import { useEffect, useState } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { seriesPoints } from "../format";
import { Busy, ChartView, CodeView, DataTable, ErrorBox, download, useAction, useLoad } from "../components/widgets";

/** The list's headers: the monitor answers the rows; its first cell is the
 * pipeline's name. */
export function PipelineList({ project }: { project: string }) {
  const [filter, setFilter] = useState("");
  const filters = filter.trim() === "" ? [] : filter.trim().split(/\s+/);
  const list = useLoad(() => api.pipelines(project, filters), [project, filter]);
  useEffect(() => onUpdate(() => list.reload()), [project, filter]);
  const rows = list.value?.data ?? [];
  const width = rows[0]?.length ?? 1;
  const titles = ["Pipeline", "Tags", "Created", "Targets", "Feature learners", "Predictors", "Scores"];
  return (
    <section aria-labelledby="pl-h">
      <h2 id="pl-h">Pipelines</h2>
      <label>
        Filter (words a pipeline's name, tags or learners must hold){" "}
        <input type="search" value={filter} onInput={(e) => setFilter((e.target as HTMLInputElement).value)} />
      </label>
      <ErrorBox error={list.error} />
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
        {parts.flatMap((p) => Array.from({ length: p.n }, (_, i) => <ParamTable title={`${p.title} ${i + 1}`} load={() => p.load(i)} key={p.title + i} />))}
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
  const imp = useLoad(() => api.featureImportances(project, pipeline, target), [project, pipeline, target]);
  const [sqlOf, setSqlOf] = useState<number | null>(null);
  const rows = table.value?.data ?? [];
  const width = rows[0]?.length ?? 4;
  const titles = ["Index", "Feature", "Target", "Correlation", "Importance", "Description"];
  const points = imp.value ? seriesPoints(imp.value.labels ?? [], imp.value.data ?? []) : [];
  const top = points
    .filter((p) => p.value !== null)
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0))
    .slice(0, 30);
  return (
    <section aria-labelledby="ft-h">
      <h2 id="ft-h">Features</h2>
      <ErrorBox error={imp.error} />
      {imp.value && <ChartView kind="bar" title={`Feature importances (largest ${top.length})`} series={[{ label: "importance", points: top.map((p) => ({ x: p.label, y: p.value })) }]} />}
      <ErrorBox error={table.error} />
      <DataTable
        label="Features"
        columns={[
          ...Array.from({ length: width }, (_, i) => ({ title: titles[i] ?? `#${i + 1}` })),
          {
            title: "SQL",
            render: (_c: api.Cell, r: api.Cell[]) => {
              const ix = rows.indexOf(r);
              return (
                <button aria-expanded={sqlOf === ix} onClick={() => setSqlOf(sqlOf === ix ? null : ix)}>
                  {sqlOf === ix ? "Hide SQL" : "Show SQL"}
                </button>
              );
            },
          },
        ]}
        rows={rows.map((r) => [...r, ""])}
      />
      {sqlOf !== null && <FeatureSql project={project} pipeline={pipeline} index={sqlOf} name={String(rows[sqlOf]?.[1] ?? sqlOf)} />}
    </section>
  );
}

function FeatureSql({ project, pipeline, index, name }: { project: string; pipeline: string; index: number; name: string }) {
  const v = useLoad(() => api.sqlCode(project, pipeline, index), [project, pipeline, index]);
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

export function PipelinePage({ project, pipeline }: { project: string; pipeline: string }) {
  const [target, setTarget] = useState(0);
  const data = useLoad(() => api.pipelineData(project, pipeline, target), [project, pipeline, target]);
  const side = useLoad(() => api.sidebar(project, pipeline, target), [project, pipeline, target]);
  const list = useLoad(() => api.pipelines(project), [project]);
  const dialects = ((list.value as unknown as { Dialects?: string[] })?.Dialects ?? DIALECTS_FALLBACK) as string[];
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
      <section aria-labelledby="sc-h">
        <h2 id="sc-h">Scores</h2>
        <ErrorBox error={side.error} />
        <DataTable
          label="Scores"
          sortable={false}
          columns={[{ title: "Score" }, { title: "Set" }, { title: "Value" }]}
          rows={(side.value?.ListItems ?? []).map((i) => [i.Title, i.Description, i.Value])}
        />
      </section>
      {d && (d.HasClassificationScores || d.HasRegressionScores) && <Curves project={project} pipeline={pipeline} target={target} classification={d.HasClassificationScores} />}
      <DataModel project={project} pipeline={pipeline} />
      {d && <Hyperparameters project={project} pipeline={pipeline} counts={d} />}
      <Features project={project} pipeline={pipeline} target={target} />
      <SqlExport project={project} pipeline={pipeline} dialects={dialects} />
    </main>
  );
}
