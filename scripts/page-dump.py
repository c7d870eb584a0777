#!/usr/bin/env python3
"""Writes the data of every page the monitor serves and the replies of the
engine's read commands for a set of test projects, one file per route or
command, with what differs from run to run masked: two builds' folders
compared with diff show whether a change altered what a user or a client
reads.

    scripts/page-dump.py --bin-dir build/bin --out /tmp/dump-new
    scripts/page-dump.py --bin-dir ../old/build/bin --out /tmp/dump-old
    diff -r /tmp/dump-old /tmp/dump-new

It starts a real monitor (and through it the real engine) of --bin-dir in a
temporary folder, builds the project "dump" through the Python client of
this checkout (frames of every role with missing values and very old rows,
a fitted pipeline of each feature learner with preprocessors and each
predictor, a saved frame and pipeline, a small hyperparameter search, a
SQLite database), fetches every GET route of docs/routes.md over HTTP and
the engine's read commands over TCP, then restarts the project (so that it
is read back from its files) and fetches the pages once more under
reloaded/.
"""

import argparse
import json
import os
import random
import re
import sqlite3
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "python"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "python"))

TOKEN = "page-dump-token"
PROJECT = "dump"
CONN = "dumpdb"

# ---- the project's data ----------------------------------------------------


def make_data(seed=11, n=90):
    """A population whose targets depend on its peripheral rows; keys that
    repeat and keys that do not, minutes in the time stamps, empty fields,
    NA and rows from 1901."""
    rng = random.Random(seed)
    population, peripheral = [], []
    for i in range(n):
        k = 0 if i % 17 == 0 else rng.randint(1, 9)
        total = 0.0
        for j in range(k):
            x = round(rng.uniform(0, 10), 3)
            total += x
            old = rng.random() < 0.05
            peripheral.append({
                "id": "c%d" % i,
                "ts": ("1901-01-%02d 00:00:00" % rng.randint(1, 28)) if old
                else "2024-%02d-%02d %02d:%02d:00" % (
                    rng.randint(1, 3), rng.randint(1, 28),
                    rng.randint(0, 23), rng.randint(0, 59)),
                "x": x,
                "z": None if rng.random() < 0.15 else round(
                    rng.uniform(-1, 1), 4),
                "kind": rng.choice(["a", "b", "c", "", "NA"]),
                "mail": rng.choice(["x@one.org", "y@two.com", "z@one.org",
                                    ""]),
                "note": rng.choice(["red fox", "blue sky", "red sky", ""]),
                "code": "%d" % rng.randint(100, 130),
                "email": rng.choice(["x@one.org", "y@two.com", "NA", ""]),
                "comment": rng.choice(["kept", "n/a"]),
            })
        population.append({
            "id": "c%d" % i,
            "date": "2024-04-%02d %02d:%02d:00" % (1 + i % 28, i % 24,
                                                    (7 * i) % 60),
            "y": round(total + rng.gauss(0, 0.1), 4),
            "label": float(total > 20),
            "zip": "%05d" % rng.randint(10000, 10040),
            "weight": None if i % 11 == 0 else round(rng.uniform(0, 5), 2),
            "batch": "b%d" % (i % 3),
        })
    return population, peripheral


POPULATION_ROLES = dict(join_keys=["id"], time_stamps=["date"],
                        targets=["y"], categorical=["zip"],
                        numerical=["weight"], unused_floats=["label"],
                        unused_strings=["batch"])
LABEL_ROLES = dict(join_keys=["id"], time_stamps=["date"], targets=["label"],
                   categorical=["zip"], numerical=["weight"],
                   unused_floats=["y"], unused_strings=["batch"])
PERIPHERAL_ROLES = dict(join_keys=["id"], time_stamps=["ts"],
                        numerical=["x", "z"],
                        categorical=["kind", "code", "email"],
                        text=["note", "mail"], unused_strings=["comment"])


def data_model():
    from kelto import DataModel, Placeholder
    population = Placeholder("population")
    population.join(Placeholder("peripheral"), on="id",
                    time_stamps=("date", "ts"))
    return DataModel(population)


def pipelines():
    """(name, population frame, pipeline) of each kind to fit."""
    import kelto as k
    preprocessors = [k.Seasonal(), k.CategoryTrimmer(min_freq=2),
                     k.EmailDomain(), k.Imputation(add_dummies=True),
                     k.Mapping(min_freq=2, multithreading=False),
                     k.Substring(begin=1, length=2, unit="product code"),
                     k.TextFieldSplitter()]
    return [
        ("ksLinear", "population", k.Pipeline(
            data_model(), name="ksLinear", tags=["kite", "linear"],
            feature_learners=[k.KiteSpan(num_features=6, min_df=1,
                                         num_threads=1)],
            predictors=[k.LinearRegression()], preprocessors=preprocessors)),
        ("quillanClass", "labels", k.Pipeline(
            data_model(), name="quillanClass", include_categorical=True,
            share_selected_features=0.5,
            feature_learners=[k.Quillan(num_features=4, min_df=1,
                                        num_threads=1, max_length=2)],
            feature_selectors=[k.XGBoostClassifier(n_estimators=4)],
            predictors=[k.XGBoostClassifier(n_estimators=5),
                        k.LogisticRegression()],
            preprocessors=[k.Seasonal(), k.Mapping(min_freq=2)])),
        ("dravikReg", "population", k.Pipeline(
            data_model(), name="dravikReg",
            feature_learners=[k.Dravik(num_features=4, min_df=1,
                                       num_threads=1, max_depth=2)],
            predictors=[k.XGBoostRegressor(n_estimators=5,
                                           tree_method="exact"),
                        k.LinearRegression(reg_lambda=0.5)],
            preprocessors=[k.Imputation(), k.CategoryTrimmer()])),
        ("veskoClass", "labels", k.Pipeline(
            data_model(), name="veskoClass",
            feature_learners=[k.Vesko(num_features=3, min_df=1,
                                      num_threads=1, max_depth=2),
                              k.KiteSpan(num_features=3, min_df=1,
                                         num_threads=1)],
            predictors=[k.LogisticRegression(reg_lambda=0.1)],
            preprocessors=[k.EmailDomain(), k.TextFieldSplitter()])),
    ]


def build_project(engine, work_dir):
    import kelto
    from kelto.connection import expect
    population, peripheral = make_data()
    engine.from_records("population", population, **POPULATION_ROLES)
    engine.from_records("labels", population, **LABEL_ROLES)
    engine.from_records("peripheral", peripheral, **PERIPHERAL_ROLES)
    expect(engine.command("StringColumn.set_unit", "code",
                          role_="categorical", df_name_="peripheral",
                          unit_="product code"), "Success!")
    per = [engine.data_frame("peripheral")]
    fitted = []
    for name, pop, pipe in pipelines():
        # The lists sort by the second of the fit: one second apart.
        time.sleep(1.1)
        pipe.fit(engine.data_frame(pop), per, on_log=False)
        pipe.score(engine.data_frame(pop), per, on_log=False)
        fitted.append((name, pop, pipe))
    engine.data_frame("peripheral").save()
    fitted[0][2].save()
    fitted[2][2].save()
    # A small search over the linear pipeline. Its pipelines, named at
    # random, are deleted once dumped: the lists sort by name.
    random.seed(5)
    search = kelto.GaussianHyperparameterSearch(
        fitted[0][2], {"feature_learners": [{"num_features": [2, 4]}],
                       "predictors": [{"reg_lambda": [0.0, 1.0]}]},
        n_iter=2, score="rmse", optimization_burn_ins=2,
        gaussian_optimization_burn_ins=2)
    search.fit(engine.data_frame("population"),
               engine.data_frame("population"), per, on_log=False)
    # A database for the database pages.
    path = os.path.join(work_dir, "dump.db")
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE sales (id TEXT, ts TEXT, amount REAL, "
               "kind TEXT)")
    db.executemany("INSERT INTO sales VALUES (?, ?, ?, ?)", [
        ("c1", "2024-01-02 10:15:00", 3.5, "a"),
        ("c1", "1901-01-01 00:00:00", None, ""),
        ("c2", "2024-02-29 23:59:00", 7.25, "b")])
    db.commit()
    db.close()
    engine.new_database("sqlite3", conn_id=CONN, name=path)
    return fitted, search.name


# ---- fetching ---------------------------------------------------------------


class Http:
    def __init__(self, port):
        self.port = port
        with urllib.request.urlopen("http://127.0.0.1:%d/verifytoken/%s" %
                                    (port, TOKEN), timeout=60) as reply:
            self.cookie = reply.headers.get("Set-Cookie", "").split(";")[0]

    def fetch(self, method, path, body=None):
        url = "http://127.0.0.1:%d%s" % (self.port, path)
        headers = {"Cookie": self.cookie,
                   "Origin": "http://127.0.0.1:%d" % self.port}
        data = None
        if body is not None:
            data = body.encode()
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(url, data=data, headers=headers,
                                     method=method)
        try:
            with urllib.request.urlopen(req, timeout=300) as reply:
                return reply.status, reply.headers.get(
                    "Content-Type", ""), reply.read()
        except urllib.error.HTTPError as ex:
            return ex.code, ex.headers.get("Content-Type", ""), ex.read()


def route_path(route, *args):
    return "/" + route + "/" + "/".join(urllib.parse.quote(str(a), safe="")
                                        for a in args)


def page_requests(fitted, search):
    """(file name, route, args) of every GET page for the project."""
    p = PROJECT
    out = [("listprojectsdata", "listprojectsdata", ()),
           ("listrunningprojects", "listrunningprojects", ()),
           ("isauthenticated", "isauthenticated", ()),
           ("isalive", "isalive", ()),
           ("getprojectproperties", "getprojectproperties", (p,)),
           ("getdataframesdata", "getdataframesdata", (p,)),
           ("getprojectdataframes", "getprojectdataframes", (p,)),
           ("getmemsize", "getmemsize", (p,)),
           ("getnumrows", "getnumrows", (p,)),
           ("getdataframesidebardata", "getdataframesidebardata", (p,)),
           ("getdbtableslister", "getdbtableslister", (p,)),
           ("getdatabasetablesidebardata", "getdatabasetablesidebardata",
            (p, CONN)),
           ("getdatabasetabledata", "getdatabasetabledata",
            (p, CONN, "sales")),
           ("getdatabasetablecontent", "getdatabasetablecontent",
            (p, CONN, "sales", "draw=1&length=10&start=0")),
           ("getlistpipelinesdata", "getlistpipelinesdata", (p,)),
           ("getfittedpipelinesdata", "getfittedpipelinesdata", (p,)),
           ("getdeployedpipelinesdata", "getdeployedpipelinesdata", (p,)),
           ("gethyperopttable", "gethyperopttable", (p,)),
           ("gethyperoptevaluations", "gethyperoptevaluations", (p, search)),
           ("getlog", "getlog", (p,)),
           ("getmanageusersdata", "getmanageusersdata", ()),
           ("getusers", "getusers", ()),
           ("getobserverdata", "getobserverdata", (p,)),
           ("getupdatedata", "getupdatedata", ()),
           ("getcpuusage", "getcpuusage", ()),
           ("getmemoryusage", "getmemoryusage", ())]
    for score in ("accuracy", "auc", "crossentropy", "mae", "rmse",
                  "rsquared"):
        out.append(("get" + score, "get" + score, (p,)))
    for frame, roles in (("population", POPULATION_ROLES),
                         ("labels", LABEL_ROLES),
                         ("peripheral", PERIPHERAL_ROLES)):
        f = "frame-%s/" % frame
        out += [(f + "getdataframedata", "getdataframedata", (p, frame)),
                (f + "getdataframecontent", "getdataframecontent",
                 (p, frame, "draw=1&length=25&start=0")),
                (f + "getdataframecontent-page2", "getdataframecontent",
                 (p, frame, "draw=2&length=25&start=25")),
                (f + "getcolumnsidebardata", "getcolumnsidebardata",
                 (p, frame))]
        target = (roles.get("targets") or [None])[0]
        for role, cols in roles.items():
            role_name = {"join_keys": "join_key", "time_stamps": "time_stamp",
                         "targets": "target", "unused_floats": "unused_float",
                         "unused_strings": "unused_string"}.get(role, role)
            for col in cols:
                c = f + "column-%s/" % col
                out += [(c + "calccolumnsummary", "calccolumnsummary",
                         (p, frame, col)),
                        (c + "getcolumndata", "getcolumndata",
                         (p, frame, col))]
                text = role_name in ("categorical", "join_key", "text",
                                     "unused_string")
                plot = ("calccategoricalcolumnfrequencies" if text else
                        "calccolumndensities")
                out.append((c + plot, plot, (p, col, role_name, frame, 10)))
                if target is not None:
                    cross = ("calccategoricalcorrelation" if text else
                             "calccolumncrosscorrelation")
                    out.append((c + cross, cross,
                                (p, col, role_name, frame, 10, target,
                                 "target")))
    for name, _, pipe in fitted:
        f = "pipeline-%s/" % name
        out += [(f + "getpipelinedata", "getpipelinedata", (p, name, 0, "")),
                (f + "getpipelineschema", "getpipelineschema", (p, name)),
                (f + "getdatamodel", "getdatamodel", (p, name)),
                (f + "getpipelineviewsidebardata",
                 "getpipelineviewsidebardata", (p, 0)),
                (f + "getfeaturedata", "getfeaturedata", (p, name)),
                (f + "getfeaturetable", "getfeaturetable", (p, name, 0, "")),
                (f + "getfeatureimportances", "getfeatureimportances",
                 (p, name, 0, "")),
                (f + "getcorrelations", "getcorrelations", (p, name, 0, "")),
                (f + "getcolumnimportances", "getcolumnimportances",
                 (p, name, 0)),
                (f + "getscorehistory", "getscorehistory", (p, name, 0))]
        for curve in ("accuracycurve", "liftcurve", "precisionrecallcurve",
                      "roccurve"):
            out.append((f + "get" + curve, "get" + curve, (p, name, 0)))
        for i in range(len(pipe.feature_learners) + 1):
            out.append((f + "getfeaturelearnerhyperparameters-%d" % i,
                        "getfeaturelearnerhyperparameters", (p, name, i)))
        for i in range(len(pipe.predictors) + 1):
            out.append((f + "getpredictorhyperparameters-%d" % i,
                        "getpredictorhyperparameters", (p, name, i)))
        for i in range(len(pipe.preprocessors) + 1):
            out.append((f + "getpreprocessorhyperparameters-%d" % i,
                        "getpreprocessorhyperparameters", (p, name, i)))
        for feature in range(3):
            g = f + "feature-%d/" % feature
            out += [(g + "getsqlcode", "getsqlcode", (p, name, feature)),
                    (g + "getfeaturedensities", "getfeaturedensities",
                     (p, name, feature)),
                    (g + "getaveragetargets", "getaveragetargets",
                     (p, name, feature, 0)),
                    (g + "getfeatureviewsidebardata",
                     "getfeatureviewsidebardata", (p, name, feature))]
    return out


def engine_requests(fitted, search):
    """(file name, type_, name_, keys) of the engine's read commands."""
    out = [("list_data_frames", "list_data_frames", "", {}),
           ("list_pipelines", "list_pipelines", "", {}),
           ("list_hyperopts", "list_hyperopts", "", {}),
           ("Pipeline.refresh_all", "Pipeline.refresh_all", "", {}),
           ("Hyperopt.refresh", "Hyperopt.refresh", search, {}),
           ("Database.list_connections", "Database.list_connections", "",
            {}),
           ("Database.describe_connection", "Database.describe_connection",
            CONN, {}),
           ("Database.list_tables", "Database.list_tables", CONN, {}),
           ("Database.get_colnames", "Database.get_colnames", "sales",
            {"conn_id_": CONN, "query_": ""}),
           ("Database.get_nrows", "Database.get_nrows", "sales",
            {"conn_id_": CONN}),
           ("Database.get_content", "Database.get_content", "sales",
            {"conn_id_": CONN, "draw_": 1, "length_": 10, "start_": 0})]
    for frame in ("population", "labels", "peripheral"):
        f = "frame-%s/" % frame
        out += [(f + t, t, frame, k) for t, k in (
            ("DataFrame.refresh", {}), ("DataFrame.summarize", {}),
            ("DataFrame.nrows", {}), ("DataFrame.nbytes", {}),
            ("DataFrame.get_string", {}),
            ("DataFrame.get_html", {"max_rows_": 5}),
            ("DataFrame.get_content",
             {"draw_": 1, "start_": 0, "length_": 30}))]
    for name, _, pipe in fitted:
        f = "pipeline-%s/" % name
        out += [(f + "Pipeline.refresh", "Pipeline.refresh", name, {}),
                (f + "Pipeline.feature_importances",
                 "Pipeline.feature_importances", name, {"target_num_": 0}),
                (f + "Pipeline.feature_correlations",
                 "Pipeline.feature_correlations", name, {"target_num_": 0}),
                (f + "Pipeline.column_importances",
                 "Pipeline.column_importances", name, {"target_num_": 0})]
        for curve in ("roc_curve", "lift_curve", "precision_recall_curve"):
            out.append((f + "Pipeline." + curve, "Pipeline." + curve, name,
                        {"target_num_": 0}))
        import kelto
        for dialect in kelto.DIALECTS:
            for share in (True, False):
                out.append((f + "Pipeline.to_sql-%s%s" % (
                    dialect.replace(" ", "_"), "" if share else "-apart"),
                    "Pipeline.to_sql", name, {
                        "dialect_": dialect, "targets_": True,
                        "subfeatures_": True, "schema_": "",
                        "nchar_categorical_": 128, "nchar_join_key_": 128,
                        "nchar_text_": 4096, "share_statements_": share}))
    return out


# ---- masking ----------------------------------------------------------------


class Masks:
    """What differs from run to run, replaced by a fixed text."""

    def __init__(self, run):
        self.pairs = [(run.root, "<ROOT>")]
        self.ports = [(run.tcp_port, "<TCP_PORT>"),
                      (run.http_port, "<HTTP_PORT>")]
        self.patterns = [
            # Moments of this run (the data's time stamps are from 1901 and
            # 2024).
            (re.compile(r"20[2-9]\d-\d\d-\d\d[T ]\d\d:\d\d:\d\d(\.\d+)?"
                        r"(Z|[+-]\d\d:?\d\d)?"), self._moment),
            (re.compile(r"\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \w{3} [ \d]\d "
                        r"\d\d:\d\d:\d\d \d{4}\b"), "<TIME>"),
            (re.compile(r"\b1[6-9]\d{8}(\.\d+)?\b"), "<EPOCH>"),
            (re.compile(r"\b1[6-9]\d{11}\b"), "<EPOCH_MS>"),
            (re.compile(r"127\.0\.0\.1:\d+"), "127.0.0.1:<PORT>"),
            (re.compile(r"(PID|pid)[\":= ]+\d+"), r"\1 <PID>"),
            (re.compile(r"(Port|port)[\":= ]+\d+"), r"\1 <PORT>"),
            (re.compile(r"\d+(\.\d+)?\s*(ms|s|seconds|milliseconds)\b"),
             "<DURATION>"),
        ]

    @staticmethod
    def _moment(m):
        return m.group(0) if m.group(0).startswith("2024-") else "<TIME>"

    def names(self, s):
        for old, new in self.pairs:
            s = s.replace(old, new)
        return s

    def text(self, s):
        s = self.names(s)
        for port, new in self.ports:
            s = re.sub(r"(?<![\d.])%d(?![\d.])" % port, new, s)
        for pattern, new in self.patterns:
            s = pattern.sub(new, s)
        return s


MACHINE = ("getcpuusage", "getmemoryusage", "getupdatedata")
# Keys whose values are moments, durations, processes or memory use.
TIMING_KEYS = re.compile(r"creat|fit_time|elapsed|duration|last_change|"
                         r"^time_?$|pid|port|memory|mem_?size|nbytes|cpu",
                         re.I)


def masked_json(value):
    """The JSON value with the values of the keys of TIMING_KEYS masked."""
    if isinstance(value, dict):
        return {k: ("<MASKED>" if TIMING_KEYS.search(k) and
                    not isinstance(v, (dict, list)) else masked_json(v))
                for k, v in value.items()}
    if isinstance(value, list):
        return [masked_json(v) for v in value]
    return value


RANDOM_NAME = re.compile(r"^<(SEARCH|LAUNCHED)")


def in_stable_order(value):
    """Lists that hold random names (masked), or rows that start with one,
    sorted: they are listed in the order of those names."""
    if isinstance(value, dict):
        return {k: in_stable_order(v) for k, v in value.items()}
    if not isinstance(value, list):
        return value
    value = [in_stable_order(v) for v in value]

    def named(v):
        return isinstance(v, str) and RANDOM_NAME.match(v)
    rows = value and all(isinstance(v, list) and v for v in value)
    if (rows and any(named(v[0]) for v in value)) or (
            value and all(named(v) for v in value)):
        value.sort(key=lambda v: json.dumps(v, sort_keys=True))
    return value


def render(body, masks):
    text = body.decode("utf-8", errors="replace")
    try:
        value = json.loads(text)
    except ValueError:
        return masks.text(text)
    # The random names first (inside strings, so the text stays JSON), to
    # sort by them; then the rest.
    text = masks.names(json.dumps(masked_json(value), ensure_ascii=False))
    return masks.text(json.dumps(in_stable_order(json.loads(text)),
                                 indent=1, sort_keys=True,
                                 ensure_ascii=False))


def write(out_dir, name, text):
    path = os.path.join(out_dir, name + ".txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text if text.endswith("\n") else text + "\n")


SEARCH_PIPELINE = re.compile(r"<(SEARCH|LAUNCHED_\w+)_PIPELINE_\d+>")


def log_tail(body, masks):
    """The last commands and errors of the project log: the log keeps a
    window of lines whose start moves with what comes at moments of its
    own, which is left out: the monitor's polls, progress lines, and what
    the searches' pipelines meet while they are deleted."""
    lines = [line for line in
             masks.names(body.decode("utf-8", errors="replace")).splitlines()
             if (line.startswith("{") or line.startswith("Error")) and
             '"is_alive"' not in line and "Broken pipe" not in line and
             not SEARCH_PIPELINE.search(line)]
    # A project's searches are loaded in the order of their folders' names.
    loads = [line for line in lines if '"Hyperopt.load"' in line]
    order = iter(sorted(loads))
    lines = [next(order) if '"Hyperopt.load"' in line else line
             for line in lines]
    return "\n".join(lines[-120:]).encode()


def dump_pages(http, requests, masks, out_dir):
    for file_name, route, args in requests:
        status, ctype, body = http.fetch("GET", route_path(route, *args))
        if route in MACHINE:
            body = b"<machine load>"
        if route == "getlog":
            body = log_tail(body, masks)
        write(out_dir, "pages/" + file_name, "%d %s\n%s" % (
            status, ctype.split(";")[0], render(body, masks)))


def dump_posts(http, fitted, masks, out_dir):
    """The SQL the pipeline list's export answers (a POST that changes
    nothing)."""
    import kelto
    for name, _, _ in fitted:
        for dialect in kelto.DIALECTS:
            body = json.dumps({"Project": PROJECT, "Pipeline": name,
                               "Dialect": dialect, "Download": True})
            status, ctype, reply = http.fetch("POST", "/tosql/", body)
            write(out_dir, "pages/pipeline-%s/tosql-%s" % (
                name, dialect.replace(" ", "_")), "%d %s\n%s" % (
                status, ctype.split(";")[0], render(reply, masks)))


def launch_searches(http, engine, masks, out_dir):
    """Searches launched from the monitor's page over a copy it makes of
    the pipeline, and launches it refuses; each answer and each finished
    search's record. Their pipelines are deleted once the search ends."""
    import kelto
    launches = [
        ("quillanClass", {"pipeline": "quillanClass", "score": "auc",
                          "population_training": "labels",
                          "space": {"feature_learners_": [
                              {"num_features_": [2, 4]}],
                              "predictors_": []}}),
        ("dravikReg", {"pipeline": "dravikReg", "score": "rmse",
                       "space": {"feature_learners_": [
                           {"num_features_": [2, 3]}],
                           "predictors_": [{"learning_rate_": [0.1, 0.3]},
                                           {"reg_lambda_": [0.1, 1.0]}]}}),
        ("unknown-pipeline", {"pipeline": "nosuchpipeline"}),
        ("no-plain-name", {"pipeline": "../ksLinear"}),
        ("frame-not-in-memory", {"pipeline": "ksLinear",
                                 "population_training": "nosuchframe"}),
        ("unknown-key", {"pipeline": "ksLinear", "seed": 3}),
    ]
    names = []
    for label, given in launches:
        body = {"project": PROJECT, "n_iter": 2, "score": "rmse",
                "population_training": "population",
                "population_validation": given.get(
                    "population_training", "population"),
                "peripheral": ["peripheral"],
                "space": {"feature_learners_": [{"num_features_": [2, 4]}],
                          "predictors_": []}}
        body.update(given)
        status, ctype, reply = http.fetch("POST", "/launchhyperopt/",
                                          json.dumps(body))
        if status == 200:
            name = json.loads(reply)["name"]
            masks.pairs.insert(0, (name, "<LAUNCHED_%s>" % label))
            names.append((label, name))
        write(out_dir, "launched/%s-launch" % label, "%d %s\n%s" % (
            status, ctype.split(";")[0], render(reply, masks)))
        if status == 200:
            # One search at a time: the log keeps the order of commands.
            finish_search(http, engine, masks, out_dir, label, name)
    return names


def finish_search(http, engine, masks, out_dir, label, name):
    """Waits for the launched search, writes its record, deletes its
    pipelines."""
    import kelto
    # Done when it has stopped running with its evaluations, or has not
    # run for a while (it ended with an error).
    start = time.monotonic()
    while time.monotonic() < start + 240:
        _, _, reply = http.fetch("GET", route_path(
            "gethyperoptevaluations", PROJECT, name))
        record = json.loads(reply)
        if not record.get("running") and (
                record.get("evaluations") or time.monotonic() > start + 10):
            break
        time.sleep(0.5)
    for i, e in enumerate(record.get("evaluations", [])):
        masks.pairs.insert(0, (e["pipeline_name"],
                               "<LAUNCHED_%s_PIPELINE_%d>" % (label, i)))
    write(out_dir, "launched/%s-gethyperoptevaluations" % label,
          render(reply, masks))
    replies = engine.command("Hyperopt.refresh", name)
    write(out_dir, "launched/%s-Hyperopt.refresh" % label,
          "\n----\n".join(render(r.encode(), masks) for r in replies))
    for e in record.get("evaluations", []):
        kelto.Pipeline.get(engine, e["pipeline_name"]).delete()


def dump_files(root, masks, out_dir):
    """The names of the files in the projects' folder (not their bytes:
    the fitted state is binary)."""
    lines = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            lines.append(masks.text(os.path.relpath(
                os.path.join(folder, f), root)))
    write(out_dir, "files", "\n".join(sorted(lines)))


def dump_engine(engine, requests, masks, out_dir):
    import kelto
    for file_name, type_, name, keys in requests:
        try:
            replies = engine.command(type_, name, **keys)
        except kelto.Error as ex:
            replies = ["client error: %s" % ex]
        write(out_dir, "engine/" + file_name, "\n----\n".join(
            render(r.encode() if isinstance(r, str) else r, masks)
            for r in replies))


def dump_transforms(engine, fitted, out_dir):
    per = [engine.data_frame("peripheral")]
    for name, pop, pipe in fitted:
        rows = pipe.transform(engine.data_frame(pop), per, as_rows=True)
        predictions = pipe.predict(engine.data_frame(pop), per, as_rows=True)
        write(out_dir, "engine/pipeline-%s/transform" % name,
              "\n".join(" ".join(repr(v) for v in row) for row in rows))
        write(out_dir, "engine/pipeline-%s/predict" % name,
              "\n".join(" ".join(repr(v) for v in row)
                        for row in predictions))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", required=True,
                        help="the folder of monitor and kelto-engine")
    parser.add_argument("--out", required=True,
                        help="the folder to write (emptied first)")
    args = parser.parse_args()
    import shutil
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    sys.dont_write_bytecode = True
    from monitor_run import MonitorRun
    import kelto
    run = MonitorRun(os.path.abspath(args.bin_dir),
                     args=["-token=" + TOKEN])
    try:
        masks = Masks(run)
        monitor = kelto.Monitor("127.0.0.1", run.tcp_port, 300)
        engine = monitor.set_project(PROJECT)
        fitted, search = build_project(engine, run.root + "/work")
        masks.pairs.append((search, "<SEARCH>"))
        masks.ports.append((engine.port, "<ENGINE_PORT>"))
        http = Http(run.http_port)
        # The search names its pipelines at random: by the order of its
        # evaluations.
        _, _, body = http.fetch("GET", route_path(
            "gethyperoptevaluations", PROJECT, search))
        searched = [e["pipeline_name"]
                    for e in json.loads(body)["evaluations"]]
        launched = launch_searches(http, engine, masks, args.out)
        for i, name in enumerate(searched):
            masks.pairs.insert(0, (name, "<SEARCH_PIPELINE_%d>" % i))
        for name in searched:
            kelto.Pipeline.get(engine, name).delete()
        pages = page_requests(fitted, search)
        dump_pages(http, pages, masks, args.out)
        dump_posts(http, fitted, masks, args.out)
        dump_engine(engine, engine_requests(fitted, search), masks,
                    args.out)
        dump_transforms(engine, fitted, args.out)
        dump_files(run.root + "/projects", masks, args.out)
        # The project read back from its files: the saved frame and
        # pipelines, the search.
        engine = monitor.restart_project(PROJECT)
        masks.ports.append((engine.port, "<ENGINE_PORT>"))
        engine.load_data_frame("peripheral")
        saved = [f for f in fitted if f[0] in ("ksLinear", "dravikReg")]
        dump_pages(http, page_requests(saved, search), masks,
                   os.path.join(args.out, "reloaded"))
        dump_engine(engine, [r for r in engine_requests(saved, search)
                             if not r[0].startswith("frame-population") and
                             not r[0].startswith("frame-labels")],
                    masks, os.path.join(args.out, "reloaded"))
    finally:
        left = run.stop()
    if left:
        sys.exit("processes left after the monitor stopped: %s" % left)
    print("wrote %s" % args.out)


if __name__ == "__main__":
    main()
