// The page of deployed pipelines: a request body built from the pipeline's
// template, sent to it, and the answer shown.

import { useEffect, useRef, useState } from "preact/hooks";
import * as api from "../api";
import { requestTemplate } from "../format";
import { Busy, DataTable, ErrorBox, useAction, useLoad } from "../components/widgets";

export const EXAMPLE_ROWS = `{
  "population": {"id": ["1", "2"]},
  "peripheral": [{"id": ["1", "1", "2"], "x": [1, 2, 3]}]
}`;

/** The answer of /predict/ or /transform/ as rows: one column per key. */
export function answerRows(text: string): { columns: string[]; rows: api.Cell[][] } {
  const v = JSON.parse(text) as unknown;
  if (Array.isArray(v)) {
    const rows = v.map((r) => (Array.isArray(r) ? r : [r])) as api.Cell[][];
    return { columns: (rows[0] ?? []).map((_, i) => `#${i + 1}`), rows };
  }
  if (v && typeof v === "object") {
    const obj = v as Record<string, api.Cell[] | api.Cell>;
    const columns = Object.keys(obj);
    const lists = columns.map((k) => (Array.isArray(obj[k]) ? (obj[k] as api.Cell[]) : [obj[k] as api.Cell]));
    const n = Math.max(0, ...lists.map((l) => l.length));
    return { columns, rows: Array.from({ length: n }, (_, i) => lists.map((l) => l[i] ?? null)) };
  }
  return { columns: ["value"], rows: [[v as api.Cell]] };
}

export function Deployed({ project }: { project: string }) {
  const list = useLoad(() => api.deployedPipelines(project), [project]);
  const names = (list.value?.data ?? []).map((r) => String(r[0]));
  const [pipeline, setPipeline] = useState("");
  const [kind, setKind] = useState<"predict" | "transform">("predict");
  const [body, setBody] = useState("");
  // The text box holds the template of the pipeline chosen until the user
  // writes in it. A ref, not state: a template that arrives after the
  // user's first keystroke (or an effect that runs late) must see it.
  const edited = useRef(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const [answer, setAnswer] = useState<{ columns: string[]; rows: api.Cell[][] } | null>(null);
  const action = useAction();
  const chosen = pipeline || names[0] || "";
  // The schema with the pipeline it belongs to: the one loaded for the
  // pipeline chosen before is no template for this one.
  const schema = useLoad(() => (chosen ? api.pipelineSchema(project, chosen).then((s) => ({ of: chosen, s })) : Promise.resolve(null)), [project, chosen]);
  const template = schema.value && schema.value.of === chosen ? requestTemplate(schema.value.s) : "";
  useEffect(() => {
    // Nor is it put into the box while the user is in it (about to type).
    if (!edited.current && template && document.activeElement !== box.current) setBody(template);
  }, [template]);
  return (
    <section aria-labelledby="dp-h">
      <h2 id="dp-h">Deployed pipelines</h2>
      <ErrorBox error={list.error} />
      {names.length === 0 && list.value && <p>No pipeline of this project is deployed; deploy one on its page.</p>}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          action.run(kind === "predict" ? "Predicting" : "Transforming", async () => {
            setAnswer(null);
            const text = await api.predict(kind, project, chosen, body);
            setAnswer(answerRows(text));
          });
        }}
      >
        <label>
          Pipeline{" "}
          <select
            aria-label="Pipeline"
            value={chosen}
            onChange={(e) => {
              const next = (e.target as HTMLSelectElement).value;
              setPipeline(next);
              edited.current = false;
              // Another pipeline's template comes when its schema does.
              setBody(next === chosen ? template : "");
            }}
          >
            {names.map((n) => (
              <option value={n}>{n}</option>
            ))}
          </select>
        </label>{" "}
        <label>
          <input type="radio" name="kind" checked={kind === "predict"} onChange={() => setKind("predict")} /> predict
        </label>{" "}
        <label>
          <input type="radio" name="kind" checked={kind === "transform"} onChange={() => setKind("transform")} /> transform
        </label>
        <label class="block">
          Rows (JSON: "population" and "peripheral" tables, one list per column; time stamps as seconds since 1970 or as text like "2001-03-05 10:00:00")
          <textarea
            ref={box}
            rows={8}
            value={body}
            placeholder={EXAMPLE_ROWS}
            onInput={(e) => {
              edited.current = true;
              setBody((e.target as HTMLTextAreaElement).value);
            }}
            spellcheck={false}
          />
        </label>
        <p class="actions">
          <button type="submit" disabled={!chosen}>
            Send
          </button>
          <button
            type="button"
            disabled={!template}
            onClick={() => {
              edited.current = false;
              setBody(template);
            }}
          >
            Fill in a template
          </button>
        </p>
        <ErrorBox error={schema.error} />
      </form>
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      {answer && <DataTable label="Answer" columns={answer.columns.map((c) => ({ title: c }))} rows={answer.rows} full />}
    </section>
  );
}
