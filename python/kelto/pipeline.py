"""Pipelines: a data model, feature learners, feature selectors,
preprocessors and predictors, fitted and used in the engine.

    pipe = Pipeline(model, feature_learners=[KiteSpan()],
                    predictors=[XGBoostClassifier()])
    pipe.fit(population_train, peripheral=[trans])
    pipe.score(population_test, peripheral=[trans])   # {"auc": 0.93, ...}
    X = pipe.transform(population_test, peripheral=[trans])
    sql = pipe.to_sql("sqlite3")
"""

import json
import random
import re
import string

from .connection import expect, expect_one
from .datamodel import DataModel, Placeholder
from .errors import Error, ParameterError
from .learners import FEATURE_LEARNERS
from .predictors import CLASSIFIERS, PREDICTORS
from .preprocessors import PREPROCESSORS
from .progress import logger
from .records import Record, parse

DIALECTS = ("bigquery", "human-readable sql", "mysql", "postgres",
            "spark sql", "sqlite3", "tsql")

_NAME_CHARS = string.ascii_letters + string.digits


def _make_name():
    return "".join(random.choice(_NAME_CHARS) for _ in range(6))


def _records(owner, key, values, classes):
    if values is None:
        return []
    if isinstance(values, Record):
        values = [values]
    values = list(values)
    for v in values:
        if not isinstance(v, classes):
            raise ParameterError(
                "%s: '%s' must hold %s objects, not %r." %
                (owner, key, " or ".join(c.__name__ for c in classes), v))
    return values


class Features:
    """The features of a fitted pipeline: names, importances and
    correlations per target (lists in the order of names), and the SQL of
    each feature in a dialect."""

    def __init__(self, pipeline, target_num=0):
        self.pipeline = pipeline
        engine = pipeline._engine()
        imp = _json_reply(engine.command("Pipeline.feature_importances",
                                         pipeline.name,
                                         target_num_=target_num))
        cor = _json_reply(engine.command("Pipeline.feature_correlations",
                                         pipeline.name,
                                         target_num_=target_num))
        self.names = list(imp.get("feature_names_", []))
        self.importances = list(imp.get("feature_importances_", []))
        self.correlations = list(cor.get("feature_correlations_", []))

    def __len__(self):
        return len(self.names)

    def __iter__(self):
        return iter(self.names)

    def sql(self, dialect="sqlite3"):
        """{feature name: the SQL that computes it} for the pipeline's own
        features: its aggregation, conditions and joins over the staged
        tables (and the subfeatures' tables of a snowflake), which are all
        it needs (the script of to_sql makes them first). The script itself
        computes features that read the same join together, one statement
        for several."""
        script = self.pipeline.to_sql(dialect, targets=False,
                                      share_statements=False)
        statements = {}
        for name in self.names:
            # Each feature's table is dropped first; its statements end
            # with the blank lines that end every statement of the script.
            m = re.search(r"^DROP TABLE IF EXISTS (?:\S+\.)?[\"`\[]?%s"
                          r"[\"`\]]?;\n\n(.*?)(?:\n\n\n|\Z)"
                          % re.escape(name.upper()), script,
                          re.DOTALL | re.MULTILINE)
            if m is not None:
                statements[name] = m.group(1).rstrip()
        return statements

    def to_records(self):
        return [{"name": n, "importance": i, "correlation": c}
                for n, i, c in zip(self.names, self.importances,
                                   self.correlations)]

    def __repr__(self):
        return "Features(%r)" % self.names


def _json_reply(replies):
    """The JSON document after "Success!" (or an engine error)."""
    rest = expect(replies, "Success!")
    if not rest:
        raise Error("The engine sent nothing after 'Success!'.")
    try:
        return json.loads(rest[0])
    except ValueError:
        raise Error(rest[0]) from None


class Pipeline:
    """A pipeline definition; fit sends it to the engine of the frames."""

    def __init__(self, data_model, feature_learners=None, predictors=None,
                 preprocessors=None, feature_selectors=None,
                 share_selected_features=1.0, include_categorical=False,
                 tags=None, name=None):
        owner = "Pipeline"
        if isinstance(data_model, Placeholder):
            data_model = DataModel(data_model)
        if not isinstance(data_model, DataModel):
            raise ParameterError("Pipeline: the data model must be a DataModel "
                                 "or a Placeholder, not %s." %
                                 type(data_model).__name__)
        self.data_model = data_model
        self.feature_learners = _records(owner, "feature_learners",
                                         feature_learners, FEATURE_LEARNERS)
        self.predictors = _records(owner, "predictors", predictors,
                                   PREDICTORS)
        self.preprocessors = _records(owner, "preprocessors", preprocessors,
                                      PREPROCESSORS)
        self.feature_selectors = _records(owner, "feature_selectors",
                                          feature_selectors, PREDICTORS)
        if isinstance(share_selected_features, bool) or not isinstance(
                share_selected_features, (int, float)):
            raise ParameterError("Pipeline: 'share_selected_features' must be "
                                 "a number.")
        self.share_selected_features = float(share_selected_features)
        if not isinstance(include_categorical, bool):
            raise ParameterError("Pipeline: 'include_categorical' must be a "
                                 "boolean.")
        self.include_categorical = include_categorical
        self.tags = [str(t) for t in (tags or [])]
        if name is not None and (not isinstance(name, str) or not name):
            raise ParameterError("Pipeline: 'name' must be a non-empty text.")
        self.name = name or _make_name()
        self.engine = None
        # The definition the engine holds under self.name once fitted.
        self._fitted_definition = None

    def __repr__(self):
        return "Pipeline(%r, fitted=%s)" % (self.name, self.engine is not None)

    def _loss_function(self):
        """Learners whose loss function the user left alone learn for the
        predictors: cross entropy when every predictor classifies."""
        classifiers = [isinstance(p, CLASSIFIERS) for p in self.predictors +
                       self.feature_selectors]
        if classifiers and all(classifiers):
            return {"loss_function": "CrossEntropyLoss"}
        return {}

    def to_json(self):
        """The pipeline record the engine reads."""
        loss = self._loss_function()
        return {
            "type_": "Pipeline",
            "name_": self.name,
            "data_model_": self.data_model.to_json(),
            "peripheral_": [p.to_json() for p in self.data_model.peripheral],
            "feature_learners_": [r.to_json(loss)
                                  for r in self.feature_learners],
            "feature_selectors_": [r.to_json()
                                   for r in self.feature_selectors],
            "predictors_": [r.to_json() for r in self.predictors],
            "preprocessors_": [r.to_json() for r in self.preprocessors],
            "include_categorical_": self.include_categorical,
            "share_selected_features_": self.share_selected_features,
            "tags_": list(self.tags),
        }

    @staticmethod
    def from_json(obj):
        """A Pipeline object from the definition the engine holds."""
        model = DataModel(Placeholder.from_json(obj["data_model_"]),
                          [Placeholder.from_json(p)
                           for p in obj.get("peripheral_", [])])
        return Pipeline(
            model,
            feature_learners=[parse(r, FEATURE_LEARNERS)
                              for r in obj.get("feature_learners_", [])],
            predictors=[parse(r, PREDICTORS)
                        for r in obj.get("predictors_", [])],
            preprocessors=[parse(r, PREPROCESSORS)
                           for r in obj.get("preprocessors_", [])],
            feature_selectors=[parse(r, PREDICTORS)
                               for r in obj.get("feature_selectors_", [])],
            share_selected_features=float(obj.get("share_selected_features_",
                                                  1.0)),
            include_categorical=bool(obj.get("include_categorical_", False)),
            tags=obj.get("tags_", []), name=obj.get("name_"))

    # -- the engine's side -------------------------------------------------

    def _engine(self):
        if self.engine is None:
            raise Error("The pipeline '%s' has not been fitted; call fit "
                        "first." % self.name)
        return self.engine

    def _frames(self, population, peripheral):
        frames = self.data_model.frames_in_order(peripheral)
        for df in [population] + frames:
            if not hasattr(df, "_cmd"):
                raise ParameterError(
                    "Pipeline: expected data frames of the engine (from "
                    "read_csv, from_pandas, ...), got %s." %
                    type(df).__name__)
        return frames

    def _frame_keys(self, population, frames):
        return {"population_df_": population._cmd(),
                "peripheral_dfs_": [df._cmd() for df in frames]}

    def fit(self, population, peripheral=None, validation=None, on_log=None,
            check=True):
        """Fits the pipeline on the engine of the population frame, which
        keeps it under its name once the fit succeeds (a fit that fails
        leaves the engine's pipeline of that name as it was). Progress lines
        go to on_log (default: a progress line on a terminal). Returns
        self."""
        frames = self._frames(population, peripheral)
        if check:
            self.data_model.check(population, frames)
        engine = population.engine
        # The definition travels with the fit, which stores both only when
        # it succeeds: a fit that fails leaves the engine's pipeline as it
        # was, fitted or not.
        cmd = {"type_": "Pipeline.fit", "name_": self.name,
               "pipeline_": {k: v for k, v in self.to_json().items()
                             if k not in ("type_", "name_")}}
        cmd.update(self._frame_keys(population, frames))
        if validation is not None:
            cmd["validation_df_"] = validation._cmd()
        on_line, done = logger(on_log)
        try:
            with engine.connection() as conn:
                conn.send_json(cmd)
                replies = conn.recv_all(on_line)
        finally:
            done()
        rest = expect(replies, "Found!")
        if not rest or "Trained" not in rest[0]:
            raise Error(rest[0] if rest else
                        "The engine sent no reply after 'Found!'.")
        self._fitted(engine)
        return self

    def _fitted(self, engine):
        self.engine = engine
        self._fitted_definition = _definition_text(self.to_json())

    def _holds_fitted(self, engine):
        """Whether `engine` holds this pipeline fitted under self.name."""
        return (self.engine is not None and
                (self.engine.host, self.engine.port) ==
                (engine.host, engine.port))

    def _transform(self, population, peripheral, predict, score, df_name="",
                   table_name="", on_log=None, as_rows=False):
        engine = self._engine()
        frames = self._frames(population, peripheral)
        # The same check as fit's: frames passed in the wrong order are
        # named as passed, not by the placeholders they were taken for.
        self.data_model.check(population, frames)
        second = {"type_": "Pipeline.transform", "name_": self.name,
                  "df_name_": df_name, "table_name_": table_name,
                  "predict_": predict, "score_": score, "num_threads_": 0}
        second.update(self._frame_keys(population, frames))
        on_line, done = logger(on_log)
        try:
            with engine.connection() as conn:
                conn.send_json({"type_": "Pipeline.transform",
                                "name_": self.name, "http_request_": False})
                first = conn.recv_reply(on_line)
                if first != "Found!":
                    raise Error(first)
                conn.send_json(second)
                reply = conn.recv_reply(on_line)
                if reply != "Success!":
                    raise Error(reply)
                if score:
                    expect([conn.recv_reply(on_line)], "Success!")
                    return json.loads(conn.recv_reply(on_line))
                if df_name or table_name:
                    return None
                return conn.recv_matrix(as_rows)
        finally:
            done()

    def transform(self, population, peripheral=None, as_rows=False,
                  df_name="", on_log=None):
        """The feature matrix, one row per population row: a numpy array
        when numpy is installed (and as_rows is false), else a list of
        rows. With df_name the features are stored as that frame instead
        and its handle is returned."""
        result = self._transform(population, peripheral, False, False,
                                 df_name=df_name, on_log=on_log,
                                 as_rows=as_rows)
        if df_name:
            from .frames import DataFrame
            return DataFrame(self.engine, df_name)
        return result

    def predict(self, population, peripheral=None, as_rows=False,
                on_log=None):
        """The predictions, one row per population row and one column per
        target (a numpy array or a list of rows, as transform)."""
        if not self.predictors:
            raise Error("The pipeline '%s' has no predictor; add one to "
                        "predict." % self.name)
        return self._transform(population, peripheral, True, False,
                               on_log=on_log, as_rows=as_rows)

    def score(self, population, peripheral=None, on_log=None):
        """The metrics on these rows, as a dict: for one target each metric
        is a number, for several a list with one number per target."""
        if not self.predictors:
            raise Error("The pipeline '%s' has no predictor to score." %
                        self.name)
        metrics = self._transform(population, peripheral, True, True,
                                  on_log=on_log)
        result = {}
        for key, values in metrics.items():
            name = key[:-1] if key.endswith("_") else key
            if isinstance(values, list) and len(values) == 1:
                values = values[0]
            result[name] = values
        return result

    def check(self, population, peripheral=None, on_log=False):
        """The engine's warnings about the data model and the data, as a
        list of texts (empty when it found nothing)."""
        frames = self._frames(population, peripheral)
        engine = population.engine
        definition = self.to_json()
        # Checking never unfits: a fitted pipeline is checked as the engine
        # holds it, and a definition changed since the fit is checked under
        # a name of its own, which goes afterwards.
        name = self.name
        scratch = False
        if self._holds_fitted(engine):
            if _definition_text(definition) != self._fitted_definition:
                name = "check-" + _make_name()
                scratch = True
        if name != self.name or not self._holds_fitted(engine):
            expect(engine.command("Pipeline", name, **{
                k: v for k, v in definition.items() if k not in
                ("type_", "name_")}), "Success!")
        try:
            cmd = {"type_": "Pipeline.check", "name_": name}
            cmd.update(self._frame_keys(population, frames))
            on_line, done = logger(on_log)
            try:
                with engine.connection() as conn:
                    conn.send_json(cmd)
                    replies = conn.recv_all(on_line)
            finally:
                done()
        finally:
            if scratch:
                engine.command("Pipeline.delete", name, mem_only_=True)
        text = expect_one(replies, "Found!", "Success!")
        return _warning_texts(json.loads(text))

    def refresh(self):
        """The engine's description of the pipeline (definition, scores,
        metadata of the tables it was fitted on) as a dict."""
        replies = self._engine().command("Pipeline.refresh", self.name)
        if len(replies) != 1 or not replies[0].startswith("{"):
            raise Error(replies[0] if replies else
                        "No reply to Pipeline.refresh.")
        return json.loads(replies[0])

    @property
    def features(self):
        return Features(self)

    def feature_importances(self, target_num=0):
        return dict(zip(*_names_values(self, "Pipeline.feature_importances",
                                       "feature_importances_", target_num)))

    def feature_correlations(self, target_num=0):
        return dict(zip(*_names_values(self, "Pipeline.feature_correlations",
                                       "feature_correlations_", target_num)))

    def to_sql(self, dialect="sqlite3", targets=True, subfeatures=True,
               schema="", nchar_categorical=128, nchar_join_key=128,
               nchar_text=4096, size_threshold=None, load_extension=None,
               share_statements=True):
        """The SQL script that makes the features from the raw tables in
        `dialect` (one of DIALECTS). With `load_extension` (a path, "sqlite3"
        only) the script opens with the sqlite3 shell's `.load` of it.
        Features that read the same join under the same conditions are
        computed by one statement; with `share_statements` False every
        feature's statement computes it alone (as `features.sql` shows it)."""
        if dialect not in DIALECTS:
            raise ParameterError("to_sql: unknown dialect %r; choose from %s."
                                 % (dialect, ", ".join(DIALECTS)))
        for key, value in (("nchar_categorical", nchar_categorical),
                           ("nchar_join_key", nchar_join_key),
                           ("nchar_text", nchar_text)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise ParameterError("to_sql: '%s' must be an integer." % key)
        keys = {"dialect_": dialect, "targets_": bool(targets),
                "subfeatures_": bool(subfeatures), "schema_": schema,
                "nchar_categorical_": nchar_categorical,
                "nchar_join_key_": nchar_join_key, "nchar_text_": nchar_text,
                "share_statements_": bool(share_statements)}
        if size_threshold is not None:
            keys["size_threshold_"] = int(size_threshold)
        if load_extension is not None:
            keys["load_extension_"] = str(load_extension)
        return expect_one(self._engine().command("Pipeline.to_sql", self.name,
                                                 **keys), "Found!")

    def save(self):
        """Writes the fitted pipeline into the project's folder."""
        expect(self._engine().command("Pipeline.save", self.name),
               "Success!")
        return self

    def delete(self, mem_only=False):
        expect(self._engine().command("Pipeline.delete", self.name,
                                      mem_only_=bool(mem_only)), "Success!")
        self.engine = None
        self._fitted_definition = None

    @staticmethod
    def load(engine, name):
        """The pipeline `name` saved in the project's folder, loaded into
        the engine (replacing one of that name in memory)."""
        expect(engine.command("Pipeline.load", name), "Success!")
        return Pipeline.get(engine, name)

    @staticmethod
    def get(engine, name):
        """The pipeline `name` that the engine holds in memory."""
        replies = engine.command("Pipeline.refresh", name)
        if len(replies) != 1 or not replies[0].startswith("{"):
            raise Error(replies[0] if replies else
                        "No reply to Pipeline.refresh.")
        obj = json.loads(replies[0])["obj"]
        obj = dict(obj, name_=name)
        pipe = Pipeline.from_json(obj)
        pipe._fitted(engine)
        return pipe


def _definition_text(definition):
    return json.dumps(definition, sort_keys=True)


def _names_values(pipeline, type_, key, target_num):
    obj = _json_reply(pipeline._engine().command(type_, pipeline.name,
                                                 target_num_=target_num))
    return obj.get("feature_names_", []), obj.get(key, [])


def _warning_texts(obj):
    """The warnings of Pipeline.check as texts."""
    if isinstance(obj, list):
        return [w if isinstance(w, str) else json.dumps(w) for w in obj]
    if isinstance(obj, dict):
        for key in ("warnings_", "warnings"):
            if key in obj:
                return _warning_texts(obj[key])
    return []
