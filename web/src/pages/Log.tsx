// The page of a project's engine log, kept current by update events and a
// timer.

import { useEffect, useRef, useState } from "preact/hooks";
import * as api from "../api";
import { onUpdate } from "../live";
import { ErrorBox } from "../components/widgets";

export function Log({ project }: { project: string }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<unknown>(null);
  const [follow, setFollow] = useState(true);
  const pre = useRef<HTMLPreElement>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      api.projectLog(project).then(
        (t) => live && (setText(t), setError(null)),
        (e) => live && setError(e),
      );
    load();
    // New lines come with update events; the timer catches lines that
    // the engine wrote without a change of state.
    const off = onUpdate(load);
    const timer = setInterval(load, 2000);
    return () => {
      live = false;
      off();
      clearInterval(timer);
    };
  }, [project]);
  useEffect(() => {
    if (follow && pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [text, follow]);
  return (
    <section aria-labelledby="log-h">
      <h2 id="log-h">Log</h2>
      <label>
        <input type="checkbox" checked={follow} onChange={() => setFollow(!follow)} /> Follow new lines
      </label>
      <ErrorBox error={error} />
      <pre class="log" ref={pre} tabIndex={0} aria-label="Project log">
        {text || "(empty)"}
      </pre>
    </section>
  );
}
