#!/usr/bin/env python3
"""A saved pipeline whose Substring or EmailDomain meets, when it
transforms, pieces and domains its fit never saw gives the same features
whatever texts the project met before and after its engine starts again.

The pieces "BD" and "XY" and the domain "corp.example" are missing from
the rows the pipeline is fitted on; another fit, on all rows and never
saved, puts them into the project's categories first. The features of the
saved pipeline on all rows must be those of a project that never met them,
before the start and after it, in memory and memory-mapped.

    LookedUpTextsTest.py --bin-dir build-test/bin --source-dir .
"""

import sys
import unittest

ARGS = None

from SavedCodesTest import (PERIPHERAL_ROLES, POPULATION_ROLES, SUBROLES,
                            bits, differences, peripheral, population,
                            records)

# The rows of the fit: orders whose code begins with "AB" or "AC" and whose
# mail is not at "corp.example".
def fit_rows(cols):
    keep = [i for i in range(len(cols["k"]))
            if (cols["code"][i] is None or cols["code"][i][:2] in ("AB", "AC"))
            and (cols["mail"][i] is None or
                 not cols["mail"][i].endswith("corp.example"))]
    return {n: [v[i] for i in keep] for n, v in cols.items()}


def load(engine, name, cols, roles):
    df = engine.from_records(name, records(cols), **roles)
    from kelto.connection import expect
    if "text" in roles:
        for col, role, subroles in SUBROLES:
            expect(engine.command("StringColumn.set_subroles", col,
                                  role_=role, df_name_=name,
                                  subroles_=subroles), "Success!")
    return df


def make_pipeline(prep, name):
    import kelto
    model = kelto.Placeholder("population")
    model.join(kelto.Placeholder("orders"), on="k",
               time_stamps=("ts", "ts"))
    preps = {"Substring": [kelto.Substring(begin=0, length=2)],
             "EmailDomain": [kelto.EmailDomain()]}[prep]
    return kelto.Pipeline(
        kelto.DataModel(model),
        feature_learners=[kelto.KiteSpan(
            aggregation=["COUNT", "COUNT DISTINCT",
                         "COUNT MINUS COUNT DISTINCT"],
            n_most_frequent=1, num_features=20, min_df=1, num_threads=1)],
        predictors=[kelto.LinearRegression()], preprocessors=preps,
        name=name)


def features(monitor, project, prep, other_fit_first):
    """The saved pipeline's features on all rows before and after the
    engine starts again."""
    import kelto
    engine = monitor.set_project(project)
    pop = load(engine, "population", population(), POPULATION_ROLES)
    per = load(engine, "orders", peripheral(), PERIPHERAL_ROLES)
    if other_fit_first:
        other = make_pipeline(prep, "other")
        other.fit(pop, [per], on_log=False)
    train = load(engine, "orders_fit", fit_rows(peripheral()),
                 PERIPHERAL_ROLES)
    pipe = make_pipeline(prep, "pipe")
    pipe.fit(pop, [train], on_log=False)
    pipe.save()
    before = bits(pipe.transform(pop, [per], as_rows=True))
    monitor.suspend_project(project)
    engine = monitor.set_project(project)
    pop = load(engine, "population", population(), POPULATION_ROLES)
    per = load(engine, "orders", peripheral(), PERIPHERAL_ROLES)
    after = bits(kelto.Pipeline.load(engine, "pipe").transform(
        pop, [per], as_rows=True))
    monitor.suspend_project(project)
    return before, after


class TextsLookedUp(unittest.TestCase):

    def check(self, in_memory):
        import kelto
        from monitor_run import MonitorRun, free_port
        run = MonitorRun(ARGS.bin_dir, in_memory=in_memory,
                         engine_port=free_port())
        failures = []
        try:
            monitor = kelto.Monitor("127.0.0.1", run.tcp_port, 300)
            for i, prep in enumerate(("Substring", "EmailDomain")):
                fresh, _ = features(monitor, "fresh%d" % i, prep, False)
                if not fresh or not fresh[0]:
                    failures.append("%s: no features" % prep)
                    continue
                before, after = features(monitor, "met%d" % i, prep, True)
                for what, got in (("after another fit", before),
                                  ("after the start", after)):
                    if got != fresh:
                        failures.append("%s, %s: %s" % (
                            prep, what, differences(got, fresh)))
        finally:
            left = run.stop()
        if left:
            failures.append("processes left (killed now): %s" % left)
        if failures:
            self.fail("\n".join(failures))

    def test_in_memory_projects(self):
        self.check(True)

    def test_memory_mapped_projects(self):
        self.check(False)


if __name__ == "__main__":
    from monitor_run import test_main
    test_main(globals())
