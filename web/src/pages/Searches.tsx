import { useEffect } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { bestSoFar, higherIsBetter } from "../format";
import { ChartView, DataTable, ErrorBox, useLoad } from "../components/widgets";

/** The search table's rows: name first, then what the monitor reports. */
export function SearchList({ project }: { project: string }) {
  const t = useLoad(() => api.searches(project), [project]);
  useEffect(() => onUpdate(() => t.reload()), [project]);
  const rows = t.value?.data ?? [];
  const width = rows[0]?.length ?? 1;
  const titles = ["Search", "Type", "Score", "Evaluations", "Best score", "Best pipeline", "Created"];
  return (
    <section aria-labelledby="hs-h">
      <h2 id="hs-h">Hyperparameter searches</h2>
      <ErrorBox error={t.error} />
      <DataTable
        label="Hyperparameter searches"
        columns={Array.from({ length: width }, (_, i) => ({
          title: titles[i] ?? `#${i + 1}`,
          render: i === 0 ? (c: api.Cell) => <a href={href("p", project, "search", String(c))}>{String(c)}</a> : undefined,
        }))}
        rows={rows}
      />
    </section>
  );
}

export interface Evaluation {
  score: number | null;
  pipeline: string;
  point: string;
}

/** The evaluations of one search as the table record gives them: a row
 * whose first cell is the search's name, with a cell holding the JSON list
 * of evaluations. */
export function evaluationsOf(row: api.Cell[] | undefined): Evaluation[] {
  if (!row) return [];
  for (const c of row) {
    if (typeof c !== "string" || !c.trim().startsWith("[")) continue;
    try {
      const list = JSON.parse(c) as { evaluation?: { score?: number; point?: { name: string; value: number }[] }; pipeline_name?: string }[];
      return list.map((e) => ({
        score: typeof e.evaluation?.score === "number" ? e.evaluation.score : null,
        pipeline: e.pipeline_name ?? "",
        point: (e.evaluation?.point ?? []).map((p) => `${p.name} = ${p.value}`).join(", "),
      }));
    } catch {
      /* not the evaluations */
    }
  }
  return [];
}

export function SearchPage({ project, search }: { project: string; search: string }) {
  const t = useLoad(() => api.searches(project), [project]);
  useEffect(() => onUpdate(() => t.reload()), [project]);
  const row = (t.value?.data ?? []).find((r) => r[0] === search);
  const evals = evaluationsOf(row);
  const score = String(row?.[2] ?? "");
  const best = bestSoFar(
    evals.map((e) => e.score),
    higherIsBetter(score),
  );
  return (
    <main>
      <h1>
        Search <span class="name">{search}</span>
      </h1>
      <ErrorBox error={t.error} />
      {t.value && !row && <p class="error">No search of that name in this project.</p>}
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
        columns={[{ title: "Evaluation" }, { title: "Score" }, { title: "Point" }, { title: "Pipeline", render: (c) => (c ? <a href={href("p", project, "pipeline", String(c))}>{String(c)}</a> : "") }]}
        rows={evals.map((e, i) => [i + 1, e.score, e.point, e.pipeline])}
      />
    </main>
  );
}
