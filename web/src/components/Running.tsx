// A wrapper that shows its page only while the project runs, and asks nothing
// of a suspended project's engine.

import type { ComponentChildren } from "preact";
import * as api from "../api";
import { Busy, ErrorBox, useAction, useLoad } from "./widgets";

/** The pages of a project show its data only while it runs: a suspended
 * project's page says so and offers to start it, rather than showing
 * empty tables. */
export function WhenRunning({ project, children }: { project: string; children: ComponentChildren }) {
  const running = useLoad(() => api.listRunning(), [project]);
  const action = useAction();
  // Until the list of running projects is known the page asks nothing of
  // the project's engine: a suspended project has none to answer.
  if (!running.value) {
    return (
      <main>
        {running.error ? <ErrorBox error={running.error} /> : <Busy what={`Asking whether ${project} runs`} />}
      </main>
    );
  }
  const isRunning = running.value.data.some((r) => r[0] === project);
  if (!isRunning) {
    return (
      <main>
        <h1>
          Project <span class="name">{project}</span> is not running
        </h1>
        <p role="status">Its data frames, pipelines and searches are shown while it runs. Start it to see them.</p>
        <p>
          <button
            onClick={() =>
              action.run(`Starting ${project}`, async () => {
                await api.projectAction("setproject", project);
                running.reload();
              })
            }
          >
            Start {project}
          </button>
        </p>
        {action.running && <Busy what={action.running} />}
        <ErrorBox error={action.error} />
      </main>
    );
  }
  return (
    <>
      <ErrorBox error={running.error} />
      {children}
    </>
  );
}
