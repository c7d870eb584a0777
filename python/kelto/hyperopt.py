"""Hyperparameter searches and tuning. The engine hands both over to the
monitor, which fits the pipelines of the search on the engine; the client
registers the search, launches it and reads its evaluations.

    search = GaussianHyperparameterSearch(
        pipe, {"feature_learners": [{"num_features": (5, 20)}]},
        n_iter=10, score="rmse")
    search.fit(train, validation, peripheral=[trans])
    best = search.best_pipeline()
"""

import json
import random
import string

from .connection import expect, expect_one
from .errors import Error, ParameterError
from .progress import logger

SCORES = ("auc", "mae", "rmse", "accuracy", "rsquared", "cross_entropy")

# Scores of which more is better are stored negated by the search.
_NEGATED = ("auc", "accuracy", "rsquared")

_SPACE_LISTS = ("feature_learners", "feature_selectors", "predictors")


def _name():
    return "".join(random.choice(string.ascii_letters + string.digits)
                   for _ in range(6))


def _space(pipeline, space):
    """The parameter space as the engine reads it: for each list of the
    pipeline, one {key_: [low, high]} per element; keys are checked against
    the element's hyperparameters."""
    if not isinstance(space, dict):
        raise ParameterError("GaussianHyperparameterSearch: the parameter "
                             "space must be a dict of lists.")
    out = {}
    for key, subspaces in space.items():
        if key not in _SPACE_LISTS:
            raise ParameterError(
                "GaussianHyperparameterSearch: unknown list '%s' of the "
                "parameter space; the lists are %s." %
                (key, ", ".join(_SPACE_LISTS)))
        records = getattr(pipeline, key)
        subspaces = list(subspaces)
        if len(subspaces) != len(records):
            raise Error("GaussianHyperparameterSearch: %d subspace%s for %d "
                        "%s of the pipeline; give one per element." %
                        (len(subspaces), "" if len(subspaces) == 1 else "s",
                         len(records), key.replace("_", " ")))
        converted = []
        for record, subspace in zip(records, subspaces):
            entry = {}
            for param, bounds in dict(subspace).items():
                if param not in record.fields:
                    raise record._unknown(param)
                if (not isinstance(bounds, (tuple, list)) or
                        len(bounds) != 2 or
                        not all(isinstance(b, (int, float)) and
                                not isinstance(b, bool) for b in bounds)):
                    raise ParameterError(
                        "GaussianHyperparameterSearch: the range of '%s' of "
                        "%s must be two numbers (low, high), not %r." %
                        (param, type(record).__name__, bounds))
                entry[param + "_"] = [bounds[0], bounds[1]]
            converted.append(entry)
        out[key + "_"] = converted
    return out


# The letter by which the search names a dimension's list.
_LIST_LETTERS = {"feature_learners_": "F", "feature_selectors_": "S",
                 "predictors_": "P"}


def _dimension_names(space):
    """{the search's name of a dimension: (list, index, keyword)}, for the
    parameter space as the engine reads it. The search names a dimension by
    its list's letter, the element's index and the key in upper camel case
    ("F0NumFeatures" for num_features_ of the first feature learner)."""
    names = {}
    for lst, subspaces in space.items():
        letter = _LIST_LETTERS.get(lst)
        if letter is None:
            continue
        for index, subspace in enumerate(subspaces):
            for key in subspace:
                camel = "".join(part[:1].upper() + part[1:]
                                for part in key.split("_") if part)
                names["%s%d%s" % (letter, index, camel)] = (
                    lst.rstrip("_"), index, key.rstrip("_"))
    return names


class GaussianHyperparameterSearch:
    """A search over ranges of the pipeline's hyperparameters, guided by a
    Gaussian process."""

    def __init__(self, pipeline, param_space, n_iter=100, score="rmse",
                 ratio_iter=0.8, early_stopping=False, seed=5483,
                 gaussian_kernel="matern52", gaussian_nugget=50.0,
                 optimization_burn_ins=500, gaussian_optimization_burn_ins=500):
        if score not in SCORES:
            raise ParameterError("GaussianHyperparameterSearch: unknown score "
                                 "%r; choose from %s." %
                                 (score, ", ".join(SCORES)))
        for key, value in (("n_iter", n_iter), ("seed", seed),
                           ("optimization_burn_ins", optimization_burn_ins),
                           ("gaussian_optimization_burn_ins",
                            gaussian_optimization_burn_ins)):
            if isinstance(value, bool) or not isinstance(value, int) or \
                    value < 0:
                raise ParameterError("GaussianHyperparameterSearch: '%s' "
                                     "must be a non-negative integer." % key)
        self.pipeline = pipeline
        self.record = {
            "early_stopping_": bool(early_stopping),
            "gaussian_kernel_": gaussian_kernel,
            "gaussian_nugget_": float(gaussian_nugget),
            "gaussian_optimization_algorithm_": "nelderMead",
            "gaussian_optimization_burn_in_algorithm_": "latinHypercube",
            "gaussian_optimization_burn_ins_": gaussian_optimization_burn_ins,
            "name_": "NOT FITTED",
            "n_iter_": n_iter,
            "optimization_algorithm_": "nelderMead",
            "optimization_burn_in_algorithm_": "latinHypercube",
            "optimization_burn_ins_": optimization_burn_ins,
            "param_space_": _space(pipeline, param_space),
            "pipeline_": pipeline.to_json(),
            "ratio_iter_": float(ratio_iter),
            "score_": score,
            "seed_": seed,
            "surrogate_burn_in_algorithm_": "latinHypercube",
            "type_": "GaussianHyperparameterSearch",
        }
        self.engine = None
        self._running = None

    @property
    def name(self):
        return self.record["name_"]

    def fit(self, population_training, population_validation,
            peripheral=None, on_log=None):
        """Runs n_iter evaluations; returns self."""
        frames = self.pipeline._frames(population_training, peripheral)
        self.pipeline.data_model.check(population_training, frames)
        engine = population_training.engine
        record = dict(self.record, name_=_name())
        # Known before the search runs, so that another thread can cancel it.
        self._running = (engine, record["name_"])
        expect(engine.command("GaussianHyperparameterSearch",
                              record["name_"], **{
                                  k: v for k, v in record.items()
                                  if k not in ("type_", "name_")}),
               "Success!")
        cmd = {"type_": "Hyperopt.launch", "name_": record["name_"],
               "population_training_df_": population_training._cmd(),
               "population_validation_df_": population_validation._cmd(),
               "peripheral_dfs_": [df._cmd() for df in frames]}
        on_line, done = logger(on_log)
        try:
            with engine.connection() as conn:
                conn.send_json(cmd)
                replies = conn.recv_all(on_line)
        finally:
            done()
            self._running = None
        try:
            expect(replies, "Success!")
        except Error:
            # A cancelled search is kept (and saved) by the engine with the
            # evaluations made until the cancel: they are read before the
            # error goes on.
            try:
                record_now = self._refresh(engine, record["name_"])
            except Error:
                record_now = {}
            if record_now.get("cancelled_"):
                self.engine = engine
                self.record = record_now
            raise
        self.engine = engine
        self.record = self._refresh(engine, record["name_"])
        expect(engine.command("Hyperopt.save", self.name), "Success!")
        return self

    def cancel(self, monitor=None):
        """Stops the search that fit runs (in another thread): it ends after
        the pipeline it is fitting, and fit raises Error("The search '...'
        was cancelled."). The search stays, saved and listed as cancelled,
        with the evaluations made until then: `evaluations`, `best_score()`
        and `best_pipeline()` answer from them. The monitor is the one the
        engine was opened through (kelto.connect), else `monitor`."""
        running = self._running
        if running is None:
            raise Error("The hyperparameter search is not running; only a "
                        "search that fit runs can be cancelled.")
        engine, name = running
        if monitor is None:
            monitor = engine.monitor
        if monitor is None or engine.project is None:
            raise Error("Cancelling a search goes through the monitor: open "
                        "the engine with kelto.connect, or pass the monitor "
                        "(kelto.Monitor) of the engine's project.")
        expect(monitor.command("cancelhyperopt", name,
                               project=engine.project), "Success!")

    @staticmethod
    def _refresh(engine, name):
        replies = engine.command("Hyperopt.refresh", name)
        if len(replies) != 1 or not replies[0].startswith("{"):
            raise Error(replies[0] if replies else
                        "No reply to Hyperopt.refresh.")
        return json.loads(replies[0])

    @property
    def evaluations(self):
        """The evaluations of the search, in the order they ran: one dict
        each, {"pipeline_name": ..., "score": ..., "params": {...}}. The
        score is the one the search was asked for, as its metric gives it
        (an AUC of 0.59 is 0.59); "params" holds the values tried, by the
        names of the parameter space: {"feature_learners": [{"num_features":
        21}]}. The search's own record is `record["evaluations_"]`."""
        names = _dimension_names(self.record.get("param_space_", {}))
        out = []
        for entry in self.record.get("evaluations_", []):
            evaluation = entry.get("evaluation", {})
            params = {}
            for sample in evaluation.get("point", []):
                where = names.get(sample.get("name"))
                if where is None:
                    params[sample.get("name")] = sample.get("value")
                    continue
                lst, index, key = where
                elements = params.setdefault(lst, [])
                while len(elements) <= index:
                    elements.append({})
                elements[index][key] = sample.get("value")
            out.append({"pipeline_name": entry.get("pipeline_name"),
                        "score": self._user_score(evaluation.get("score")),
                        "params": params})
        return out

    def _user_score(self, stored):
        if stored is None:
            return None
        return -stored if self.record["score_"] in _NEGATED else stored

    def _best(self):
        stored = self.record.get("evaluations_", [])
        if not stored:
            raise Error("The hyperparameter search has not been fitted.")
        return min(stored, key=lambda e: e["evaluation"]["score"])

    def best_score(self):
        return self._user_score(self._best()["evaluation"]["score"])

    def best_pipeline(self):
        from .pipeline import Pipeline
        return Pipeline.get(self.engine, self._best()["pipeline_name"])


TUNING_ROUTINES = ("KiteSpan", "KiteSpanTimeSeries", "Quillan",
                   "QuillanTimeSeries", "Dravik", "DravikTimeSeries", "Vesko",
                   "VeskoTimeSeries", "Linear", "XGBoost")


def tune(pipeline, what, population_training, population_validation,
         peripheral=None, n_iter=0, score="rmse", num_threads=0,
         on_log=None):
    """Runs the monitor's tuning routine `what` (one of TUNING_ROUTINES) from
    the pipeline; returns the best pipeline it found."""
    if what not in TUNING_ROUTINES:
        raise ParameterError("tune: unknown routine %r; choose from %s." %
                             (what, ", ".join(TUNING_ROUTINES)))
    if score not in SCORES:
        raise ParameterError("tune: unknown score %r; choose from %s." %
                             (score, ", ".join(SCORES)))
    frames = pipeline._frames(population_training, peripheral)
    engine = population_training.engine
    cmd = {"type_": "Hyperopt.tune", "name_": "",
           "allow_lagged_targets_": False, "delta_t_": 0.0, "horizon_": 0.0,
           "memory_": 0.0, "n_iter_": n_iter, "num_threads_": num_threads,
           "peripheral_dfs_": [df._cmd() for df in frames],
           "pipeline_": pipeline.to_json(),
           "population_training_df_": population_training._cmd(),
           "population_validation_df_": population_validation._cmd(),
           "score_": score, "self_join_keys_": [], "ts_name_": "",
           "what_": what}
    on_line, done = logger(on_log)
    try:
        with engine.connection() as conn:
            conn.send_json(cmd)
            replies = conn.recv_all(on_line)
    finally:
        done()
    best = expect_one(replies, "Success!")
    from .pipeline import Pipeline
    return Pipeline.get(engine, best)
