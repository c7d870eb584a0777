"""The data model: the population placeholder and the tables joined to it.

    population = Placeholder("population")
    trans = Placeholder("trans")
    population.join(trans, on="customer_id", time_stamps="ts",
                    memory=30 * 86400.0)
    model = DataModel(population)
"""

from .errors import Error, ParameterError

RELATIONSHIPS = ("many-to-many", "many-to-one", "one-to-many", "one-to-one",
                 "propositionalization")


def _pair(owner, key, value):
    """A column given as "name" (the same in both tables) or as a pair
    (this table's column, the joined table's column)."""
    if value is None:
        return "", ""
    if isinstance(value, str):
        return value, value
    if (isinstance(value, (tuple, list)) and len(value) == 2 and
            all(isinstance(v, str) for v in value)):
        return value[0], value[1]
    raise ParameterError(
        "%s: '%s' must be a column name or a pair (this table's column, the "
        "joined table's column), not %r." % (owner, key, value))


def _number(owner, key, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ParameterError("%s: '%s' must be a number (seconds), not %r." %
                             (owner, key, value))
    return float(value)


class Placeholder:
    """A table of the data model, named as its data frame will be passed."""

    def __init__(self, name):
        if not isinstance(name, str) or not name:
            raise ParameterError("Placeholder: the name must be a non-empty "
                                 "text, not %r." % (name,))
        self.name = name
        self.joins = []

    def __repr__(self):
        return "Placeholder(%r)" % self.name

    def join(self, other, on=None, time_stamps=None, upper_time_stamp=None,
             memory=0.0, horizon=0.0, lagged_targets=False,
             relationship="many-to-many"):
        """Joins `other` to this table: rows of `other` whose key `on`
        matches, and whose time stamp is not later than this row's (minus
        horizon, no earlier than memory before it when memory > 0), are
        aggregated into features of this row. Returns self.

        relationship: how many rows of `other` match one row of this table,
        one of
          "many-to-many" (the default) and "one-to-many": any number; their
            rows are aggregated by the feature learners;
          "many-to-one" and "one-to-one": at most one; its columns become
            columns of this table (no aggregation), and the tables joined
            to `other` are joined to this one;
          "propositionalization": any number, aggregated by KiteSpan for
            this join whatever the feature learner."""
        owner = "Placeholder.join"
        if not isinstance(other, Placeholder):
            raise ParameterError("%s: expected a Placeholder to join, got %s."
                                 % (owner, type(other).__name__))
        if other is self or self in other._tree():
            raise Error("%s: joining '%s' to '%s' would make the data model "
                        "circular." % (owner, other.name, self.name))
        if on is None:
            raise ParameterError("%s: 'on' (the join key) is required." %
                                 owner)
        key, other_key = _pair(owner, "on", on)
        ts, other_ts = _pair(owner, "time_stamps", time_stamps)
        if upper_time_stamp is not None and not isinstance(upper_time_stamp,
                                                           str):
            raise ParameterError("%s: 'upper_time_stamp' must be a column "
                                 "name of the joined table." % owner)
        if not isinstance(lagged_targets, bool):
            raise ParameterError("%s: 'lagged_targets' must be a boolean." %
                                 owner)
        if relationship not in RELATIONSHIPS:
            raise ParameterError("%s: 'relationship' must be one of %s, not "
                                 "%r." % (owner, ", ".join(RELATIONSHIPS),
                                          relationship))
        horizon = _number(owner, "horizon", horizon)
        memory = _number(owner, "memory", memory)
        if lagged_targets and horizon <= 0.0:
            raise Error("If you allow lagged targets, then the horizon must "
                        "be greater than 0.0. Otherwise, you will have a "
                        "data leak.")
        self.joins.append({
            "table": other, "key": key, "other_key": other_key, "ts": ts,
            "other_ts": other_ts, "upper_ts": upper_time_stamp or "",
            "memory": memory, "horizon": horizon,
            "lagged_targets": lagged_targets, "relationship": relationship})
        return self

    def _tree(self):
        """Every placeholder joined below this one, depth first."""
        result = []
        for j in self.joins:
            result.append(j["table"])
            result.extend(j["table"]._tree())
        return result

    def to_json(self):
        """The placeholder record the engine reads: one entry per join in
        every per-join list."""
        js = self.joins
        return {
            "name_": self.name,
            "allow_lagged_targets_": [j["lagged_targets"] for j in js],
            "horizon_": [j["horizon"] for j in js],
            "join_keys_used_": [j["key"] for j in js],
            "joined_tables_": [j["table"].to_json() for j in js],
            "memory_": [j["memory"] for j in js],
            "other_join_keys_used_": [j["other_key"] for j in js],
            "other_time_stamps_used_": [j["other_ts"] for j in js],
            "relationship_": [j["relationship"] for j in js],
            "time_stamps_used_": [j["ts"] for j in js],
            "upper_time_stamps_used_": [j["upper_ts"] for j in js],
        }

    @staticmethod
    def from_json(obj):
        p = Placeholder(obj["name_"])
        n = len(obj.get("joined_tables_", []))

        def entry(key, i, default):
            values = obj.get(key) or []
            return values[i] if i < len(values) else default

        for i in range(n):
            p.joins.append({
                "table": Placeholder.from_json(obj["joined_tables_"][i]),
                "key": entry("join_keys_used_", i, ""),
                "other_key": entry("other_join_keys_used_", i, ""),
                "ts": entry("time_stamps_used_", i, ""),
                "other_ts": entry("other_time_stamps_used_", i, ""),
                "upper_ts": entry("upper_time_stamps_used_", i, ""),
                "memory": entry("memory_", i, 0.0),
                "horizon": entry("horizon_", i, 0.0),
                "lagged_targets": entry("allow_lagged_targets_", i, False),
                "relationship": entry("relationship_", i, "many-to-many")})
        return p


class DataModel:
    """The population placeholder and, in order, the peripheral tables that
    the frames passed to fit, transform and score stand for."""

    def __init__(self, population, peripheral=None):
        if not isinstance(population, Placeholder):
            raise ParameterError("DataModel: the population must be a "
                                 "Placeholder, not %s." %
                                 type(population).__name__)
        self.population = population
        if peripheral is None:
            peripheral, seen = [], set()
            for p in population._tree():
                if p.name not in seen:
                    seen.add(p.name)
                    peripheral.append(p)
        self.peripheral = list(peripheral)
        if not self.peripheral:
            raise Error("DataModel: the population '%s' has no table joined "
                        "to it; join one with population.join(...)." %
                        population.name)

    @property
    def peripheral_names(self):
        return [p.name for p in self.peripheral]

    def frames_in_order(self, peripheral):
        """The peripheral frames in the order of the model: a dict by
        placeholder name, a list of frames named like the placeholders, or
        a list in the model's order."""
        names = self.peripheral_names
        if peripheral is None:
            peripheral = []
        if isinstance(peripheral, dict):
            missing = [n for n in names if n not in peripheral]
            extra = [n for n in peripheral if n not in names]
            if missing or extra:
                raise Error(
                    "The data model's peripheral tables are %s; %s." % (
                        ", ".join("'%s'" % n for n in names),
                        "missing: " + ", ".join("'%s'" % m for m in missing)
                        if missing else "not in the model: " +
                        ", ".join("'%s'" % e for e in extra)))
            return [peripheral[n] for n in names]
        peripheral = list(peripheral)
        if len(peripheral) != len(names):
            raise Error("The data model has %d peripheral table%s (%s); %d "
                        "frame%s given." % (
                            len(names), "" if len(names) == 1 else "s",
                            ", ".join("'%s'" % n for n in names),
                            len(peripheral),
                            " was" if len(peripheral) == 1 else "s were"))
        by_name = {getattr(df, "name", None): df for df in peripheral}
        if set(by_name) == set(names):
            return [by_name[n] for n in names]
        return peripheral

    def check(self, population, peripheral):
        """Checks the names of the joins against the frames' columns before
        anything is sent; raises Error naming every problem."""
        frames = dict(zip(self.peripheral_names,
                          self.frames_in_order(peripheral)))
        roles = {}

        def roles_of(placeholder):
            df = (population if placeholder is self.population
                  else frames[placeholder.name])
            key = id(df)
            if key not in roles:
                roles[key] = (df, df.roles)
            return roles[key]

        problems = []

        def need(placeholder, column, role, kw, what):
            if not column:
                return
            df, r = roles_of(placeholder)
            if column not in r[kw]:
                where = [k for k in r.lists if column in r[k]]
                problems.append(
                    "the %s '%s' of the join is no %s of the frame '%s' (%s)"
                    % (what, column, role, df.name,
                       "it is in %s" % where[0] if where else
                       "there is no such column"))

        def walk(placeholder):
            for j in placeholder.joins:
                need(placeholder, j["key"], "join key", "join_keys",
                     "join key")
                need(j["table"], j["other_key"], "join key", "join_keys",
                     "join key")
                need(placeholder, j["ts"], "time stamp", "time_stamps",
                     "time stamp")
                need(j["table"], j["other_ts"], "time stamp", "time_stamps",
                     "time stamp")
                need(j["table"], j["upper_ts"], "time stamp", "time_stamps",
                     "upper time stamp")
                walk(j["table"])

        walk(self.population)
        if problems:
            raise Error("The data model does not fit the frames: " +
                        "; ".join(problems) + ".")

    def to_json(self):
        return self.population.to_json()
