import { useEffect } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { bestSoFar, formatCell, higherIsBetter, scoreColumn, scoreNames } from "../format";
import { ChartView, DataTable, ErrorBox, useLoad } from "../components/widgets";

/** The search table's rows: name, score, best score, best pipeline. */
export function SearchList({ project }: { project: string }) {
  const t = useLoad(() => api.searches(project), [project]);
  useEffect(() => onUpdate(() => t.reload()), [project]);
  const rows = t.value?.data ?? [];
  const width = Math.max(rows[0]?.length ?? 0, 4);
  const titles = ["Search", "Score", "Best score", "Best pipeline", "Note"];
  return (
    <section aria-labelledby="hs-h">
      <h2 id="hs-h">Hyperparameter searches</h2>
      <ErrorBox error={t.error} />
      <DataTable
        label="Hyperparameter searches"
        columns={Array.from({ length: width }, (_, i) => ({
          title: titles[i] ?? `#${i + 1}`,
          render:
            i === 0
              ? (c: api.Cell) => <a href={href("p", project, "search", String(c))}>{String(c)}</a>
              : i === 3
                ? (c: api.Cell) => (c ? <a href={href("p", project, "pipeline", String(c))}>{String(c)}</a> : "")
                : undefined,
        }))}
        rows={rows}
      />
    </section>
  );
}

/** The evaluations of a search: the pipelines tagged with its name, in the
 * order the monitor lists them, with the search's score. */
export function evaluationsOf(pipelineRows: api.Cell[][], score: string, names: string[]): { pipeline: string; created: string; score: number | null }[] {
  const at = scoreColumn(score, names);
  const col = at < 0 ? -1 : 3 + at;
  // The monitor lists the newest first; the evaluations go oldest first
  // (times of creation have whole seconds, so ties keep the reversed list).
  const rows = [...pipelineRows].reverse().map((r, i) => ({ r, i }));
  rows.sort((a, b) => (String(a.r[2] ?? "") < String(b.r[2] ?? "") ? -1 : String(a.r[2] ?? "") > String(b.r[2] ?? "") ? 1 : a.i - b.i));
  return rows.map(({ r }) => {
    const c = col < 0 ? null : r[col];
    const v = Number(c);
    return { pipeline: String(r[0]), created: String(r[2] ?? ""), score: c === "" || c === null || c === undefined || !Number.isFinite(v) ? null : v };
  });
}

export function SearchPage({ project, search }: { project: string; search: string }) {
  const t = useLoad(() => api.searches(project), [project]);
  const p = useLoad(() => api.fittedPipelines(project, ["tag=hyperopt-" + search]), [project, search]);
  const meta = useLoad(() => api.pipelineListData(project), [project]);
  useEffect(
    () =>
      onUpdate(() => {
        t.reload();
        p.reload();
        meta.reload();
      }),
    [project, search],
  );
  const row = (t.value?.data ?? []).find((r) => r[0] === search);
  const score = String(row?.[1] ?? "");
  const names = scoreNames(!!meta.value?.HasClassificationScores, !!meta.value?.HasRegressionScores);
  const evals = meta.value ? evaluationsOf(p.value?.data ?? [], score, names) : [];
  const best = bestSoFar(
    evals.map((e) => e.score),
    higherIsBetter(score),
  );
  return (
    <main>
      <h1>
        Search <span class="name">{search}</span>
      </h1>
      <ErrorBox error={t.error || p.error || meta.error} />
      {t.value && !row && <p class="error">No search of that name in this project.</p>}
      {row && (
        <p>
          Score: <strong>{score}</strong> · best so far: <strong>{formatCell(row[2])}</strong> by{" "}
          {row[3] ? <a href={href("p", project, "pipeline", String(row[3]))}>{String(row[3])}</a> : "—"} · {evals.length} evaluations
        </p>
      )}
      <ChartView
        kind="line"
        title="Score over evaluations"
        xTitle="evaluation"
        yTitle={score || "score"}
        series={[
          { label: "score", points: evals.map((e, i) => ({ x: i + 1, y: e.score })) },
          { label: "best so far", points: best.map((b, i) => ({ x: i + 1, y: b })) },
        ]}
      />
      <DataTable
        label="Evaluations"
        columns={[{ title: "Evaluation" }, { title: score || "Score" }, { title: "Created" }, { title: "Pipeline", render: (c) => <a href={href("p", project, "pipeline", String(c))}>{String(c)}</a> }]}
        rows={evals.map((e, i) => [i + 1, e.score, e.created, e.pipeline])}
      />
    </main>
  );
}
