# The reference of VeskoSplitReference: the first Vesko feature of a small
# star schema computed by brute force, with numpy's minimum-norm least squares
# (and, at depth 0, scikit-learn's linear models), independently of the
# learner's code.
#
# The test prepends the data and the settings:
#   pk, y, z            population: join key, target, numerical column z
#   qk, qc, qd, qx, qw  peripheral: join key, categorical c (-1 is missing),
#                       discrete d, numerical x (may hold NaN) and w
#   pt, qt              time stamps of both tables (empty lists for none);
#                       the learner reads them as one more numerical column
#                       of each table, for comparison only: in the
#                       difference of the two and in the time window, never
#                       as a regressor or a split on their own values
#   UNITS               whether z and x share a unit
#   LOSS, DEPTH, LAM, GAMMA, MIN, KINDS, DT (delta_t_)
# and reads one JSON object per aggregation kind from the output.
#
# The model. Every match m of population row p (a peripheral row q of p's
# key, not later than p when there are time stamps) has the inputs
# x_m = (1, z*[p], d*[q], x*[q], w*[q]) (and 0 for the time stamps of p and
# q, which no leaf weighs), standardised over the matched rows (mean and population variance of the
# finite values, missing values 0), divided by p's number of matches for
# AVG. The feature
# of p is the intercept plus the sum over p's matches of x_m times the
# weights of the leaf that holds m. The first tree is one Newton step of
# the loss from the mean target: with g and h the derivatives there, its
# model minimises sum_p h_p (t_p - F_p)^2 + LAM * |leaf weights|^2 with
# t = -g / h. A split replaces the model of one node's matches by two
# models, one per side, and refits the intercept; the models of the other
# matches stay. Every candidate split is fitted by least squares and the
# one of least loss is kept when it lowers the loss by at least GAMMA.

import json
import math

import numpy as np

npop, nper = len(pk), len(qk)
pk = np.array(pk)
qk = np.array(qk)
y = np.array(y, dtype=float)


def standardise(col, rows):
    rows = sorted(set(rows))
    v = np.array([col[r] for r in rows], dtype=float)
    k = len(rows)
    fin = np.isfinite(v)
    mean = v[fin].sum() / k if k else 0.0
    var = ((v[fin] - mean) ** 2).sum() / k if k else 0.0
    inv = 1.0 / math.sqrt(var) if var != 0.0 else 0.0
    return np.array([(c - mean) * inv if math.isfinite(c) else 0.0
                     for c in col])


# The matches: (peripheral row, population row) with equal keys, the
# peripheral row not later.
pairs = [(q, p) for p in range(npop) for q in range(nper)
         if qk[q] == pk[p] and (not pt or qt[q] <= pt[p])]
mq = np.array([q for q, _ in pairs])
mp = np.array([p for _, p in pairs])
M = len(mq)
# The columns of the leaf models: the population's numerical columns, then
# the peripheral table's discrete and numerical columns.
OUT_NUM = [z] + ([pt] if pt else [])
IN_COLS = [qd, qx, qw] + ([qt] if qt else [])
# Whether a column is a regressor and split on by its own values: the time
# stamps are neither.
OUT_OWN = [True] + ([False] if pt else [])
IN_OWN = [True, True, True] + ([False] if qt else [])
XM = np.column_stack(
    [np.ones(M)] +
    [standardise(c, mp)[mp] if own else np.zeros(M)
     for c, own in zip(OUT_NUM, OUT_OWN)] +
    [standardise(c, mq)[mq] if own else np.zeros(M)
     for c, own in zip(IN_COLS, IN_OWN)])
n = XM.shape[1]
counts = np.bincount(mp, minlength=npop).astype(float)

# Derivatives of the loss at the initial prediction.
p0 = y.mean()
if LOSS == "SquareLoss":
    f0 = p0
    g = f0 - y
    h = np.ones(npop)
else:
    f0 = math.log(p0) - math.log(1.0 - p0)
    s = 1.0 / (1.0 + math.exp(-f0))
    g = s - y
    h = np.full(npop, s * (1.0 - s))
t = -g / h


def per_match(values, by_row=False):
    return np.array([values[p] for p in mp] if by_row else
                    [values[q] for q in mq], dtype=float)


# The threshold searches in the order the node tries them, each with its
# value per match: (kind, column, input column, values, discrete, window).
# A candidate split is (kind, column, input column, threshold, categories,
# greater-side mask over all matches).
SEARCHES = [("discrete_input", 0, 0, per_match(qd), True, False)]
for j, c in enumerate(IN_COLS[1:]):
    if IN_OWN[j + 1]:
        SEARCHES.append(("numerical_input", j, 0, per_match(c), False,
                         False))
if UNITS:
    # Output column z minus input column x (unit "cm").
    SEARCHES.append(("same_units_numerical", 0, 0,
                     per_match(z, True) - per_match(qx), False, False))
if pt:
    # The time stamp columns (unit "time stamp").
    SEARCHES.append(("same_units_numerical_ts", 1, 2,
                     per_match(pt, True) - per_match(qt), False, False))
if DT > 0.0 and pt:
    SEARCHES.append(("time_stamps_window", 0, 0,
                     per_match(pt, True) - per_match(qt), False, True))
for j, c in enumerate(OUT_NUM):
    if OUT_OWN[j]:
        SEARCHES.append(("numerical_output", j, 0, per_match(c, True), False,
                         False))
CODES = np.array([qc[q] for q in mq])


def thresholds(values, node, discrete):
    """The edges of about sqrt(count) buckets of equal width (a whole width
    for discrete columns) from the largest finite value of the node down;
    the greater side of a threshold holds the values above it."""
    v = values[node]
    fin = v[np.isfinite(v)]
    if len(fin) == 0 or not fin.min() < fin.max():
        return []
    lo, hi = fin.min(), fin.max()
    bins = max(int(math.sqrt(float(len(fin)))), 1)
    step = (hi - lo) / bins
    if discrete:
        step = float(math.ceil(step))
    num = int((hi - lo) / step) + 1
    return [hi - i * step for i in range(1, num + 1)]


def windows(values, node):
    """The lower ends of the windows (cv, cv + DT] that cover the node's
    time differences, from the largest down."""
    v = values[node]
    if len(v) == 0 or not v.min() < v.max():
        return []
    lo, hi = v.min(), v.max()
    num = int((hi - lo) / DT) + 1
    return [hi - i * DT for i in range(1, num + 1)] if num <= 1000000 else []


class Tree:
    def __init__(self, kind):
        self.kind = kind
        div = counts[mp] if kind == "AVG" else np.ones(M)
        self.A = XM / div[:, None]  # each match's share of its row's inputs
        everything = np.ones(M, dtype=bool)
        _, theta = self.solve([everything], np.zeros(npop))
        self.intercept = theta[0]
        self.W = np.tile(theta[1:], (M, 1))
        self.root = self.fit_node(everything, 0, theta[1:])

    def eta(self, mask):
        out = np.zeros((npop, n))
        np.add.at(out, mp[mask], self.A[mask])
        return out

    def offset(self, node):
        out = np.zeros(npop)
        rest = ~node
        np.add.at(out, mp[rest], (self.A[rest] * self.W[rest]).sum(axis=1))
        return out

    def solve(self, sides, offset):
        """Least squares of t - offset on (1, eta of each side), weighted by
        h, the leaf weights penalised by LAM; numpy's lstsq gives the
        minimum-norm solution. Returns (loss change, theta)."""
        x = np.column_stack([np.ones(npop)] + [self.eta(s) for s in sides])
        sw = np.sqrt(h)
        xa = sw[:, None] * x
        ta = sw * (t - offset)
        if LAM > 0.0:
            k = x.shape[1]
            xa = np.vstack([xa, math.sqrt(LAM) * np.eye(k)[1:]])
            ta = np.concatenate([ta, np.zeros(k - 1)])
        theta = np.linalg.lstsq(xa, ta, rcond=None)[0]
        rss = ((xa @ theta - ta) ** 2).sum()
        return 0.5 * (rss - (ta ** 2).sum()), theta

    def predict(self):
        f = np.full(npop, self.intercept)
        np.add.at(f, mp, (self.A * self.W).sum(axis=1))
        return f

    def candidates(self, node):
        """Every candidate in the order the node tries them. The category
        column first proposes each present category alone; the categories
        are then ranked by the mean prediction, over the node's matches
        outside the category, of the model that its candidate fitted for the
        other side (highest first), and the sets of the first 1, 2, ...
        ranked categories are proposed. Missing codes are in no set."""
        out = []
        present = sorted(set(CODES[node & (CODES >= 0)].tolist()))
        if len(present) >= 2:
            offset = self.offset(node)
            averages = []
            for c in present:
                greater = node & (CODES == c)
                out.append(("categorical_input", 0, 0, 0.0, (c,), greater))
                _, theta = self.solve([greater, node & ~greater], offset)
                w2 = theta[1 + n:]
                outside = node & (CODES != c)
                k = outside.sum()
                averages.append((XM[outside] @ w2).sum() / k if k else 0.0)
            order = sorted(range(len(present)), key=lambda i: -averages[i])
            ranked = [present[i] for i in order]
            for i in range(len(ranked)):
                cats = tuple(sorted(ranked[:i + 1]))
                out.append(("categorical_input", 0, 0, 0.0, cats,
                            node & np.isin(CODES, ranked[:i + 1])))
        for kind, col, col_in, values, discrete, window in SEARCHES:
            with np.errstate(invalid="ignore"):
                if window:
                    for cv in windows(values, node):
                        out.append((kind, col, col_in, cv, (), node & (
                            cv < values) & (values <= cv + DT)))
                else:
                    for cv in thresholds(values, node, discrete):
                        out.append((kind, col, col_in, cv, (),
                                    node & (values > cv)))
        return out

    def loss(self):
        f = self.predict()
        return (g * f + 0.5 * h * f * f).sum() / npop

    def fit_node(self, node, depth, weights):
        result = {"weights": list(weights), "split": None}
        if depth == DEPTH:
            return result
        offset = self.offset(node)
        scored = []
        for cand in self.candidates(node):
            # A side needs more than MIN matches (so, with MIN 0, any); a
            # candidate with an empty side could not win anyway, since every
            # split can reproduce its model.
            greater = cand[5]
            smaller = node & ~greater
            if greater.sum() <= MIN or smaller.sum() <= MIN:
                continue
            change, theta = self.solve([greater, smaller], offset)
            if math.isfinite(change):
                scored.append((change, cand, theta))
        if not scored:
            return result
        best = scored[0]
        for s in scored[1:]:
            if s[0] < best[0]:
                best = s
        change, (kind, col, col_in, cv, cats, greater), theta = best
        # How clearly the best partition wins, and whether another column
        # gives the very same model: the same partition, or its sides
        # swapped (then rounding picks the column).
        def equivalent(mask):
            return (np.array_equal(mask, greater) or
                    np.array_equal(mask, node & ~greater))

        others = [s[0] for s in scored if not equivalent(s[1][5])]
        gap = ((min(others) - change) / max(abs(change), 1e-300)
               if others else 1e300)
        same = {s[1][:3] + ((s[1][4],) if s[1][4] else ())
                for s in scored if np.array_equal(s[1][5], greater)}
        swapped = any(np.array_equal(s[1][5], node & ~greater)
                      for s in scored)
        before = self.loss()
        saved = (self.intercept, self.W.copy())
        smaller = node & ~greater
        self.intercept = theta[0]
        self.W[greater] = theta[1:1 + n]
        self.W[smaller] = theta[1 + n:]
        r = before - self.loss()
        result.update({"gap": gap, "ambiguous": len(same) > 1 or swapped,
                       "r": r})
        if not r >= GAMMA:
            self.intercept, self.W = saved
            return result
        result["split"] = {"kind": kind, "column": col, "column_input": col_in,
                           "cv": cv, "cats": list(cats)}
        result["greater"] = self.fit_node(greater, depth + 1, theta[1:1 + n])
        result["smaller"] = self.fit_node(smaller, depth + 1, theta[1 + n:])
        return result


def sklearn_initial(tree):
    """The initial model by scikit-learn: a linear regression (a ridge
    regression when LAM > 0) of t on each row's aggregated inputs."""
    from sklearn.linear_model import LinearRegression, Ridge

    x = tree.eta(np.ones(M, dtype=bool))
    model = LinearRegression() if LAM == 0.0 else Ridge(alpha=LAM)
    model.fit(x, t, sample_weight=h)
    return model.predict(x)


result = {}
for kind in KINDS:
    tree = Tree(kind)
    f = tree.predict()
    rate = -(g * f).sum() / (h * f * f).sum()
    c = rate * f
    result[kind] = {
        "score": (g * c + 0.5 * h * c * c).sum() / npop,
        "intercept": tree.intercept,
        "prediction": list(f),
        "root": tree.root,
    }
    if DEPTH == 0:
        result[kind]["initial"] = list(sklearn_initial(tree))
print(json.dumps(result, default=float))
