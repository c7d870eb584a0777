// The one module that speaks to the monitor's routes. Every route takes its
// arguments as path elements after its name; each element is encoded here,
// so no name of a project, frame or column can change the path.

export class MonitorError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** Called when a guarded route answers 401: the session is missing. */
let onSignedOut: () => void = () => {};
export function setSignedOutHandler(f: () => void) {
  onSignedOut = f;
}

export function routePath(route: string, ...args: (string | number)[]): string {
  return "/" + route + "/" + args.map((a) => encodeURIComponent(String(a))).join("/");
}

async function request(method: string, path: string, body?: string): Promise<string> {
  // Same-origin only: the session cookie never goes anywhere else.
  const res = await fetch(path, {
    method,
    body,
    credentials: "same-origin",
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
  });
  const text = await res.text();
  if (res.status === 401) {
    onSignedOut();
    throw new MonitorError(401, "You are signed out: open the address with the access token that the monitor printed.");
  }
  if (!res.ok) {
    throw new MonitorError(res.status, text.trim() || res.status + " " + res.statusText);
  }
  return text;
}

/** A POST whose answer is a file: the bytes, or the monitor's message as the error. */
async function postRaw(path: string, body: BodyInit, type: string): Promise<Response> {
  const res = await fetch(path, { method: "POST", body, credentials: "same-origin", headers: { "Content-Type": type } });
  if (res.status === 401) {
    onSignedOut();
    throw new MonitorError(401, "You are signed out: open the address with the access token that the monitor printed.");
  }
  if (!res.ok) {
    const text = await res.text();
    throw new MonitorError(res.status, text.trim() || res.status + " " + res.statusText);
  }
  return res;
}

export async function getText(route: string, ...args: (string | number)[]): Promise<string> {
  return request("GET", routePath(route, ...args));
}

export async function getJson<T>(route: string, ...args: (string | number)[]): Promise<T> {
  const text = await getText(route, ...args);
  if (text === "") throw new MonitorError(200, "The monitor sent no data for " + route + ".");
  return JSON.parse(text) as T;
}

export async function post(route: string, args: (string | number)[], body?: unknown): Promise<string> {
  return request("POST", routePath(route, ...args), body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body));
}

// ---- records ----

export type Cell = string | number | boolean | null;
export interface Rows {
  data: Cell[][];
}
export interface Series {
  labels: Cell[];
  data: Cell[][] | Cell[];
}
export interface ListItems {
  ListItems: { Title: string; Description: string; Value: Cell }[];
}
export interface FrameColumns {
  ColNames: string[];
  Roles: string[];
  Units: string[];
}
export interface ContentPage {
  draw: number;
  recordsTotal: number;
  recordsFiltered?: number;
  data: Cell[][];
}

// ---- projects ----

export const listProjects = () => getJson<Rows>("listprojectsdata");
export const listRunning = () => getJson<Rows>("listrunningprojects");
export const createProject = (name: string) => post("createnewproject", [], name);
export type ProjectAction = "setproject" | "suspendproject" | "restartproject" | "deleteproject";
export const projectAction = (action: ProjectAction, name: string) => post(action, [], { name });
export const verifyToken = (token: string) => getText("verifytoken", token);
export const isAuthenticated = () => getText("isauthenticated");

// ---- data frames ----

export const frames = (p: string) => getJson<Rows>("getdataframesdata", p);
export const savedFrames = (p: string) => getJson<Rows>("getprojectdataframes", p);
export const frameColumns = (p: string, df: string) => getJson<FrameColumns>("getdataframedata", p, df);
export async function frameContent(p: string, df: string, draw: number, start: number, length: number): Promise<ContentPage> {
  // The query is the route's last element, encoded as one piece.
  const text = await request("GET", routePath("getdataframecontent", p, df) + "/" + `draw=${draw}&length=${length}&start=${start}`);
  if (text === "") throw new MonitorError(200, `The data frame '${df}' has no content page (is it loaded?).`);
  return JSON.parse(text) as ContentPage;
}
export type FrameAction = "savedataframe" | "loaddataframe" | "deletedataframe" | "deletedataframefrommemonly";
export const frameAction = (action: FrameAction, p: string, df: string) => post(action, [p, df]);
export const columnSummary = (p: string, df: string, col: string) => getJson<Rows>("calccolumnsummary", p, df, col);
export function columnPlot(p: string, df: string, col: string, role: string, bins: number) {
  const categorical = ["categorical", "join key", "text", "unused string"].includes(role.replace(/_/g, " "));
  return getJson<Series>(categorical ? "calccategoricalcolumnfrequencies" : "calccolumndensities", p, col, role, df, bins);
}
export const databaseTables = (p: string) => getJson<Rows>("getdbtableslister", p);

// ---- pipelines ----

export interface PipelineListData {
  DefaultFilters: string[] | null;
  Dialects: string[] | null;
  HasClassificationScores: boolean;
  HasRegressionScores: boolean;
  /** What the project's start could not load, one line each. */
  LoadFailures: string[] | null;
}
export const pipelineListData = (p: string) => getJson<PipelineListData>("getlistpipelinesdata", p);
/** Rows: name, tags, created, three scores, targets, sets used, … */
export const fittedPipelines = (p: string, filters: string[] = []) => getJson<Rows>("getfittedpipelinesdata", p, ...filters);
export interface FeatureData {
  Dependencies: { dependencies_: number[]; file_name_: string; table_name_: string }[] | null;
  Features: string[] | null;
}
export const featureData = (p: string, pl: string) => getJson<FeatureData>("getfeaturedata", p, pl);
export const columnImportances = (p: string, pl: string, target: number) => getJson<Series>("getcolumnimportances", p, pl, target);
export const deployedPipelines = (p: string) => getJson<Rows>("getdeployedpipelinesdata", p);
export interface PipelineData {
  DefaultFilters: string[] | null;
  HasClassificationScores: boolean;
  HasRegressionScores: boolean;
  NumFeatureLearners: number;
  NumPredictors: number;
  NumPreprocessors: number;
  Targets: string[] | null;
}
export const pipelineData = (p: string, pl: string, target: number) => getJson<PipelineData>("getpipelinedata", p, pl, target, "");
export const pipelineSchema = (p: string, pl: string) => getJson<import("./format").PipelineSchema>("getpipelineschema", p, pl);
export const dataModel = (p: string, pl: string) => getJson<{ html: string }>("getdatamodel", p, pl);
export const featureLearnerParams = (p: string, pl: string, ix: number) => getJson<Rows>("getfeaturelearnerhyperparameters", p, pl, ix);
export const predictorParams = (p: string, pl: string, ix: number) => getJson<Rows>("getpredictorhyperparameters", p, pl, ix);
export const preprocessorParams = (p: string, pl: string, ix: number) => getJson<Rows>("getpreprocessorhyperparameters", p, pl, ix);
export const sidebar = (p: string, pl: string, target: number) => getJson<ListItems>("getpipelineviewsidebardata", p, pl, target);
export const featureTable = (p: string, pl: string, target: number, sortKey = "") => getJson<Rows>("getfeaturetable", p, pl, target, sortKey);
export const featureImportances = (p: string, pl: string, target: number) => getJson<Series>("getfeatureimportances", p, pl, target);
export type Curve = "getroccurve" | "getliftcurve" | "getprecisionrecallcurve" | "getaccuracycurve" | "getscorehistory";
export const curve = (c: Curve, p: string, pl: string, target: number) => getJson<Series>(c, p, pl, target);
export const sqlCode = (p: string, pl: string, feature: number) => getText("getsqlcode", p, pl, feature);
// "Download": the monitor answers the code itself instead of writing files.
export const toSql = (p: string, pl: string, dialect: string) => post("tosql", [], { Project: p, Pipeline: pl, Dialect: dialect, Download: true });
export const deploy = (p: string, pl: string, on: boolean) => post(on ? "deploypipeline" : "undeploypipeline", [p], { name: pl });
export const deletePipeline = (p: string, pl: string) => post("deletepipeline", [p], { name: pl });

// ---- searches ----

export const searches = (p: string) => getJson<Rows>("gethyperopttable", p);
/** Stops a running search after the pipeline it is fitting. */
export const cancelSearch = (p: string, search: string) => post("cancelhyperopt", [p, search]);
export interface SearchEvaluations {
  score: string;
  running: boolean;
  cancelled?: boolean;
  space: Record<string, Record<string, unknown>[] | undefined> | null;
  evaluations: { pipeline_name?: string; evaluation?: { score?: number; point?: { name?: string; value?: number; kind?: string }[] } }[];
}
export const searchEvaluations = (p: string, s: string) => getJson<SearchEvaluations>("gethyperoptevaluations", p, s);

// ---- deployed pipelines ----

export const predict = (kind: "predict" | "transform", p: string, pl: string, body: string) => post(kind, [p, pl], body);

// ---- log and load ----

export const projectLog = (p: string) => getText("getlog", p);

// ---- forms that start work ----

/** The roles a column of an uploaded CSV file can take ("" leaves it out). */
export const ROLES = ["", "categorical", "join_key", "numerical", "target", "text", "time_stamp", "unused_float", "unused_string"] as const;
export type Role = (typeof ROLES)[number];

/** The roles record of an upload: column names by role, roles without columns left out. */
export function rolesRecord(columns: string[], roles: Role[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  columns.forEach((c, i) => {
    const r = roles[i];
    if (!r) return;
    (out[r] ??= []).push(c);
  });
  return out;
}

/** Uploads a CSV text as a data frame; `timeFormats`: the formats of its
 * time stamps that are no numbers. A frame of that name that the project
 * holds or has saved is replaced only with `replace` (the user said so);
 * else the monitor refuses with 409. */
export const uploadFrame = async (p: string, name: string, roles: Record<string, string[]>, csv: string, timeFormats?: string[], replace = false) =>
  JSON.parse(
    await post("uploaddataframe", [], {
      project: p,
      name,
      roles,
      csv,
      ...(timeFormats && timeFormats.length > 0 ? { time_formats: timeFormats } : {}),
      ...(replace ? { replace: true } : {}),
    }),
  ) as { name: string };

/** Whether an upload was refused because a frame of its name exists. */
export const isNameTaken = (e: unknown) => e instanceof MonitorError && e.status === 409 && / exists in project /.test(e.message);

/** One range of a search's space: the element (feature learner or predictor, by index), its parameter and the bounds. */
export interface SpaceRange {
  element: "feature_learners_" | "predictors_";
  index: number;
  key: string;
  min: number;
  max: number;
}

/** The space record of a search: per element list, one object per element with its ranges as [min, max]. */
export function spaceRecord(ranges: SpaceRange[]): { feature_learners_: Record<string, number[]>[]; predictors_: Record<string, number[]>[] } {
  const out = { feature_learners_: [] as Record<string, number[]>[], predictors_: [] as Record<string, number[]>[] };
  for (const r of ranges) {
    const list = out[r.element];
    while (list.length <= r.index) list.push({});
    list[r.index][r.key] = [Math.min(r.min, r.max), Math.max(r.min, r.max)];
  }
  return out;
}

export interface SearchLaunch {
  project: string;
  pipeline: string;
  n_iter: number;
  score: string;
  population_training: string;
  population_validation: string;
  peripheral: string[];
  space: ReturnType<typeof spaceRecord>;
}
export const launchSearch = async (l: SearchLaunch) => JSON.parse(await post("launchhyperopt", [], l)) as { name: string };

/** The project's bundle as a file. */
export const packProject = async (name: string) => (await postRaw("/saveproject/", JSON.stringify({ name }), "application/json")).blob();

/** Unpacks a bundle as the project `name` (empty: the bundle's own name, made unique); the name used. */
export async function unpackProject(bundle: Blob, name: string): Promise<string> {
  const res = await postRaw("/loadproject/" + (name ? "?name=" + encodeURIComponent(name) : ""), bundle, "application/zip");
  return (JSON.parse(await res.text()) as { name: string }).name;
}
