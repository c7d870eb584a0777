// The pages' entry point: sign-in and sign-out, the project page with its tabs,
// and the routing between them.

import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import "./style.css";
import * as api from "./api";
import { pauseLive, startLive } from "./live";
import { href, useRoute } from "./router";
import { Busy, ErrorBox, useAction, useLoad } from "./components/widgets";
import { WhenRunning } from "./components/Running";
import { Projects } from "./pages/Projects";
import { FrameList, FramePage } from "./pages/Frames";
import { PipelineList, PipelinePage } from "./pages/Pipelines";
import { SearchList, SearchPage } from "./pages/Searches";
import { Deployed } from "./pages/Deployed";
import { Log } from "./pages/Log";

/** "#/token/<token>": the address the monitor prints at start-up. */
function SignIn({ token }: { token: string }) {
  const [error, setError] = useState<unknown>(null);
  // The same token entered again checks it again (the address stays).
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    setError(null);
    api
      .verifyToken(token)
      .then(() => api.getText("listprojectsdata"))
      .then(
        () => {
          startLive();
          location.replace(href());
        },
        (e) => setError(e),
      );
  }, [token, attempt]);
  return (
    <main>
      <h1>Signing in</h1>
      {error ? <SignedOut problem={signInProblem(error)} onToken={(t) => (t === token ? setAttempt((a) => a + 1) : (location.hash = href("token", t)))} /> : <Busy what="Checking the token" />}
    </main>
  );
}

/** What the page says when the token did not open a session: the monitor
 * refuses a wrong token without a word (the session stays closed), and
 * says how long to wait after too many. */
function signInProblem(error: unknown): string {
  if (error instanceof api.MonitorError && error.status === 401) return "The token was not accepted: it is not the monitor's access token. Check it and sign in again.";
  if (error instanceof api.MonitorError) return `Signing in failed: ${error.message}`;
  return `Signing in failed: ${error instanceof Error ? error.message : String(error)}`;
}

function SignedOut({ problem, onToken = (t) => (location.hash = href("token", t)) }: { problem?: string; onToken?: (token: string) => void }) {
  const [token, setToken] = useState("");
  return (
    <main>
      <h1>Signed out</h1>
      {problem && (
        <p class="error" role="alert" data-testid="signin-problem">
          {problem}
        </p>
      )}
      <p class="error" role={problem ? undefined : "alert"}>
        This monitor asks for its access token. Open the address that the monitor printed when it started (it ends with "#/token/" and the token), or enter the token here.
      </p>
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          onToken(token.trim());
        }}
      >
        <label>
          Token <input type="password" value={token} onInput={(e) => setToken((e.target as HTMLInputElement).value)} autoComplete="off" required />
        </label>
        <button type="submit">Sign in</button>
      </form>
    </main>
  );
}

const TABS = [
  ["frames", "Data frames"],
  ["pipelines", "Pipelines"],
  ["searches", "Searches"],
  ["deployed", "Deployed"],
  ["log", "Log"],
] as const;

function ProjectPage({ project, tab }: { project: string; tab: string }) {
  const running = useLoad(() => api.listRunning(), [project]);
  const action = useAction();
  const isRunning = (running.value?.data ?? []).some((r) => r[0] === project);
  return (
    <main>
      <h1>
        Project <span class="name">{project}</span>
      </h1>
      <ErrorBox error={running.error} />
      {running.value && !isRunning && (
        <p>
          The project is not running.{" "}
          <button
            onClick={() =>
              action.run(`Starting ${project}`, async () => {
                await api.projectAction("setproject", project);
                running.reload();
              })
            }
          >
            Start it
          </button>
        </p>
      )}
      {action.running && <Busy what={action.running} />}
      <ErrorBox error={action.error} />
      <nav class="tabs" aria-label="Parts of the project">
        {TABS.map(([t, title]) => (
          <a href={href("p", project, t)} aria-current={tab === t ? "page" : undefined}>
            {title}
          </a>
        ))}
      </nav>
      {tab === "frames" && <FrameList project={project} running={running.value ? isRunning : undefined} />}
      {tab === "pipelines" && <PipelineList project={project} />}
      {tab === "searches" && <SearchList project={project} />}
      {tab === "deployed" && <Deployed project={project} />}
      {tab === "log" && <Log project={project} />}
    </main>
  );
}

function App() {
  const route = useRoute();
  const [signedOut, setSignedOut] = useState(false);
  useEffect(() => {
    api.setSignedOutHandler(() => {
      pauseLive();
      setSignedOut(true);
    });
  }, []);
  useEffect(() => setSignedOut(false), [route.join("/")]);
  let page;
  if (route[0] === "token") page = <SignIn token={route[1] ?? ""} />;
  else if (signedOut || route[0] === "signedout") page = <SignedOut />;
  else if (route[0] === "p" && route[1]) {
    const [, project, kind, name] = route;
    // Keyed: another frame, pipeline or search is a new page, with none of
    // the state of the one before.
    const key = route.join("/");
    if (kind === "frame" && name) page = <WhenRunning key={key} project={project}><FramePage project={project} frame={name} /></WhenRunning>;
    else if (kind === "pipeline" && name) page = <WhenRunning key={key} project={project}><PipelinePage project={project} pipeline={name} /></WhenRunning>;
    else if (kind === "search" && name) page = <WhenRunning key={key} project={project}><SearchPage project={project} search={name} /></WhenRunning>;
    else page = <ProjectPage project={project} tab={kind ?? "frames"} />;
  } else page = <Projects />;
  const project = route[0] === "p" ? route[1] : undefined;
  return (
    <>
      <a class="skip" href="#content" onClick={(e) => (e.preventDefault(), document.getElementById("content")?.focus())}>
        Skip to content
      </a>
      <header>
        <nav aria-label="Main">
          <a href={href()} class="brand">
            Kelto
          </a>
          <a href={href()}>Projects</a>
          {project && <a href={href("p", project)}>{project}</a>}
        </nav>
      </header>
      <div id="content" tabIndex={-1}>
        {page}
      </div>
    </>
  );
}

// Signing in opens the websocket once the session is there; before, the
// monitor would refuse it.
if (!location.hash.startsWith("#/token/")) startLive();
render(<App />, document.getElementById("app")!);
