// The hyperparameter search pages: the list of searches, one search's
// evaluations and the form that launches one.

import { useEffect, useState } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { href } from "../router";
import { bestSoFar, formatCell, higherIsBetter, proposedScore, scoreColumn, scoreNames, triedValues } from "../format";
import { Busy, ChartView, DataTable, ErrorBox, useAction, useLoad } from "../components/widgets";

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

/** The search's own stored evaluations, in the run's order: each with the
 * score its pipeline shows (or, once the pipeline is gone, the stored one,
 * turned back from a loss where higher is better) and its creation time.
 * Pipelines tagged with the search's name that it does not hold (those of
 * an earlier search of that name) are not its evaluations. */
export function storedEvaluationsOf(
  stored: api.SearchEvaluations["evaluations"],
  pipelineRows: api.Cell[][],
  score: string,
  names: string[],
): { pipeline: string; created: string; score: number | null }[] {
  const listed = new Map(evaluationsOf(pipelineRows, score, names).map((e) => [e.pipeline, e]));
  return stored.map((e) => {
    const pipeline = String(e.pipeline_name ?? "");
    const row = listed.get(pipeline);
    if (row) return row;
    const v = e.evaluation?.score;
    const known = typeof v === "number" && Number.isFinite(v);
    return { pipeline, created: "", score: known ? (higherIsBetter(score) ? -v : v) : null };
  });
}

/** "1 evaluation", "3 evaluations". */
export const evaluationCount = (n: number) => `${n} evaluation${n === 1 ? "" : "s"}`;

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
  const cancel = useAction();
  const [cancelled, setCancelled] = useState(false);
  const tried = useLoad(() => api.searchEvaluations(project, search), [project, search]);
  const row = (t.value?.data ?? []).find((r) => r[0] === search);
  // A search just launched is listed once it starts: look again until then.
  useEffect(() => {
    if (!t.value || row) return;
    const timer = setInterval(() => t.reload(), 1500);
    return () => clearInterval(timer);
  }, [t.value, !!row]);
  // Each new pipeline and the search's end (its row changes) bring tried
  // values to show.
  useEffect(() => {
    if (row) tried.reload();
  }, [p.value, t.value]);
  const triedOf = new Map((tried.value?.evaluations ?? []).map((e) => [String(e.pipeline_name ?? ""), triedValues(tried.value?.space, e.evaluation?.point ?? []).join(", ")]));
  const score = String(row?.[1] ?? "");
  const names = scoreNames(!!meta.value?.HasClassificationScores, !!meta.value?.HasRegressionScores);
  const evals = meta.value ? storedEvaluationsOf(tried.value?.evaluations ?? [], p.value?.data ?? [], score, names) : [];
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
      {t.value && !row && <p class="error">No search of that name in this project (yet: a search just launched is listed once it starts).</p>}
      {row && row[4] === "running" && <p role="status">The search is running; its evaluations appear as their pipelines are fitted.</p>}
      {row && row[4] === "cancelled" && <p role="status">The search was cancelled; it keeps the evaluations it made until then.</p>}
      {row && (
        <p>
          Score: <strong>{score}</strong> · best so far: <strong>{formatCell(row[2])}</strong> by{" "}
          {row[3] ? <a href={href("p", project, "pipeline", String(row[3]))}>{String(row[3])}</a> : "—"} · {evaluationCount(evals.length)}
        </p>
      )}
      {/* A search that has ended ignores the cancel. */}
      <p>
        <button
          type="button"
          disabled={!!cancel.running || cancelled || row?.[4] === "cancelled"}
          onClick={() =>
            cancel.run("Cancelling the search", async () => {
              await api.cancelSearch(project, search);
              setCancelled(true);
            })
          }
        >
          Cancel the search
        </button>
        {cancel.running && <Busy what={cancel.running} />}
        {cancelled && <span role="status"> Cancelled: the search stops after the pipeline it is fitting.</span>}
      </p>
      <ErrorBox error={cancel.error} />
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
        columns={[{ title: "Evaluation" }, { title: score || "Score" }, { title: "Tried values" }, { title: "Created" }, { title: "Pipeline", render: (c) => <a href={href("p", project, "pipeline", String(c))}>{String(c)}</a> }]}
        rows={evals.map((e, i) => [i + 1, e.score, triedOf.get(e.pipeline) ?? "", e.created, e.pipeline])}
      />
    </main>
  );
}

/** Parameters a search can tune, by element list (the records' keys). */
const TUNABLE = {
  feature_learners_: ["num_features_", "n_most_frequent_", "shrinkage_", "max_length_", "max_depth_", "min_num_samples_", "share_aggregations_", "reg_lambda_"],
  predictors_: ["n_estimators_", "learning_rate_", "max_depth_", "min_child_weights_", "gamma_", "colsample_bytree_", "subsample_", "reg_alpha_", "reg_lambda_"],
};
const SCORES = ["rmse", "mae", "rsquared", "auc", "accuracy", "cross_entropy"];

/** The form that starts a search over the pipeline: its space (ranges of
 * the elements' parameters), the number of iterations, score and data. */
export function SearchLaunchForm({ project, pipeline, classification }: { project: string; pipeline: string; classification?: boolean }) {
  const frames = useLoad(() => api.frames(project), [project]);
  const [ranges, setRanges] = useState<api.SpaceRange[]>([{ element: "feature_learners_", index: 0, key: "num_features_", min: 2, max: 6 }]);
  const [nIter, setNIter] = useState(4);
  const [score, setScore] = useState("rmse");
  // The pipeline's own kind of score, once its kind is known.
  useEffect(() => {
    if (classification !== undefined) setScore(proposedScore(classification));
  }, [classification]);
  const [training, setTraining] = useState("");
  const [validation, setValidation] = useState("");
  const [peripheral, setPeripheral] = useState("");
  const action = useAction();
  const set = (i: number, part: Partial<api.SpaceRange>) => setRanges(ranges.map((r, j) => (j === i ? { ...r, ...part } : r)));
  const value = (e: Event) => (e.target as HTMLInputElement).value;
  return (
    <form
      class="launch"
      aria-labelledby="launch-h"
      onSubmit={(e) => {
        e.preventDefault();
        action.run("Starting the search", async () => {
          const r = await api.launchSearch({
            project,
            pipeline,
            n_iter: nIter,
            score,
            population_training: training.trim(),
            population_validation: (validation.trim() || training).trim(),
            peripheral: peripheral
              .split(",")
              .map((s) => s.trim())
              .filter((s) => s !== ""),
            space: api.spaceRecord(ranges),
          });
          location.hash = href("p", project, "search", r.name).slice(1);
        });
      }}
    >
      <h2 id="launch-h">Launch a hyperparameter search</h2>
      <datalist id="frame-names">
        {(frames.value?.data ?? []).map((r) => (
          <option value={String(r[0])} />
        ))}
      </datalist>
      <table aria-label="Space of the search">
        <thead>
          <tr>
            <th scope="col">Element</th>
            <th scope="col">Number</th>
            <th scope="col">Parameter</th>
            <th scope="col">From</th>
            <th scope="col">To</th>
            <th scope="col"></th>
          </tr>
        </thead>
        <tbody>
          {ranges.map((r, i) => (
            <tr>
              <td>
                <select aria-label={`Element of range ${i + 1}`} value={r.element} onChange={(e) => set(i, { element: value(e) as api.SpaceRange["element"], key: TUNABLE[value(e) as api.SpaceRange["element"]][0] })}>
                  <option value="feature_learners_">feature learner</option>
                  <option value="predictors_">predictor</option>
                </select>
              </td>
              <td>
                <input aria-label={`Number of the element of range ${i + 1}`} type="number" min={1} size={3} value={r.index + 1} onInput={(e) => set(i, { index: Math.max(0, Number(value(e)) - 1) })} />
              </td>
              <td>
                <select aria-label={`Parameter of range ${i + 1}`} value={r.key} onChange={(e) => set(i, { key: value(e) })}>
                  {TUNABLE[r.element].map((k) => (
                    <option value={k}>{k}</option>
                  ))}
                </select>
              </td>
              <td>
                <input aria-label={`From of range ${i + 1}`} type="number" step="any" size={6} value={r.min} onInput={(e) => set(i, { min: Number(value(e)) })} />
              </td>
              <td>
                <input aria-label={`To of range ${i + 1}`} type="number" step="any" size={6} value={r.max} onInput={(e) => set(i, { max: Number(value(e)) })} />
              </td>
              <td>
                <button type="button" onClick={() => setRanges(ranges.filter((_, j) => j !== i))}>
                  Remove
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p>
        <button type="button" onClick={() => setRanges([...ranges, { element: "feature_learners_", index: 0, key: "shrinkage_", min: 0, max: 0.3 }])}>
          Add a range
        </button>
      </p>
      <p class="fields">
        <label>
          Iterations <input type="number" min={2} size={4} value={nIter} required onInput={(e) => setNIter(Number(value(e)))} />
        </label>{" "}
        <label>
          Score{" "}
          <select value={score} onChange={(e) => setScore(value(e))}>
            {SCORES.map((s) => (
              <option value={s}>{s}</option>
            ))}
          </select>
        </label>{" "}
        <label>
          Training population <input list="frame-names" value={training} required onInput={(e) => setTraining(value(e))} />
        </label>{" "}
        <label>
          Validation population <input list="frame-names" value={validation} placeholder="(the training population)" onInput={(e) => setValidation(value(e))} />
        </label>{" "}
        <label>
          Peripheral tables <input list="frame-names" value={peripheral} placeholder="comma-separated" onInput={(e) => setPeripheral(value(e))} />
        </label>
      </p>
      <button type="submit">Launch</button>
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
    </form>
  );
}
