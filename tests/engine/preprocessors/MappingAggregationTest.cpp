// Tests of src/engine/preprocessors/MappingAggregation.hpp: names parse to
// their place and nothing else parses; hand checked values; empty list gives
// NaN or zero.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/preprocessors/MappingAggregation.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::preprocessors::MappingAggregation;
using engine::preprocessors::MappingAggregations;

// Stands for a null in the inputs and for "no result" in the expectations. NaN is unequal to
// itself, so the tests ask std::isnan before they compare.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the path from name to number in one step; an unknown name throws in parse before anything
// is computed.
double aggregate(const std::string& _name, const std::vector<double>& _values) {
  return MappingAggregations::apply(MappingAggregations::parse(_name), _values);
}

// The numeric value of a parsed aggregation is its index in names_, so reordering one without the
// other breaks this test. Matching is case sensitive: "avg" is refused although "AVG" is a name.
TEST(MappingAggregation, NamesParseToTheirPlaceAndNothingElseParses) {
  for (std::size_t i = 0; i < MappingAggregations::names_.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(
                  MappingAggregations::parse(MappingAggregations::names_[i])),
              i);
  }
  EXPECT_EQ(kelto::test::error_of([] { MappingAggregations::parse("avg"); }),
            "Mapping: Unknown aggregation: 'avg'");
}

TEST(MappingAggregation, HandCheckedValues) {
  struct Case {
    std::string agg;
    std::vector<double> values;
    double expected;
  };
  // For 1, 2, 3, 4 the quantiles interpolate between neighbours: Q25 sits at 0.25 * 3 = 0.75, so 1
  // + 0.75 = 1.75. VAR divides by n: (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25. VARIATION COEFFICIENT
  // is the variance over the mean, 1.25 / 2.5 = 0.5, not the deviation over the mean. KURTOSIS is
  // 2.5625 / 1.25^2 = 1.64, with no 3 subtracted.
  const std::vector<double> four = {1, 2, 3, 4};
  const std::vector<Case> cases = {
      {"MEDIAN", four, 2.5},
      {"Q25", four, 1.75},
      {"Q75", four, 3.25},
      {"VAR", four, 1.25},
      {"VARIATION COEFFICIENT", four, 0.5},
      {"KURTOSIS", four, 1.64},
      {"SKEW", four, 0.0},
      {"COUNT ABOVE MEAN", four, 2},
      {"COUNT BELOW MEAN", four, 2},
      {"AVG", {5}, 5},
      {"VAR", {5}, 0},
      {"SKEW", {5}, 0},
      {"KURTOSIS", {5}, 0},
      {"Q99", {5}, 5},
      {"COUNT ABOVE MEAN", {5}, 0},
      // Row list 7, 7, 9: the first row counts twice.
      {"COUNT", {1, 1, 0}, 3},
      {"AVG", {1, 1, 0}, 2.0 / 3.0},
      {"COUNT DISTINCT", {1, 1, 0}, 2},
      {"COUNT MINUS COUNT DISTINCT", {1, 1, 0}, 1},
      {"MODE", {1, 1, 0}, 1},
      {"MODE", {2, 2, 3, 3}, 2},
      {"NUM MAX", {2, 2, 3, 3}, 2},
      {"NUM MIN", {2, 2, 3, 3}, 2},
      // Null values are skipped; a null makes "all equal" false.
      {"COUNT", {1, kNaN, 1}, 2},
      {"AVG", {1, kNaN, 1}, 1},
      {"SKEW", {1, kNaN, 1}, kNaN},
      {"KURTOSIS", {1, kNaN, 1}, kNaN},
      {"COUNT ABOVE MEAN", {1, kNaN, 1}, 0},
      {"MEDIAN", {3, kNaN, 1}, 2},
      {"Q25", {kNaN, 4, 3, 2, 1}, 1.75},
      {"MAX", {kNaN, kNaN}, kNaN},
      {"SUM", {kNaN, kNaN}, 0},
      {"NUM MAX", {kNaN, kNaN}, 0},
      {"MEDIAN", {kNaN, kNaN}, kNaN},
      {"COUNT DISTINCT", {0.0, -0.0}, 1},
  };
  // Cases worth knowing: a tie in MODE goes to the smaller value, so 2, 2, 3, 3 gives 2. For 1,
  // null, 1 the deviation is 0 but the list is not "all equal", so SKEW is 0 / 0, which is NaN,
  // where the single value 5 gives 0. 0.0 and -0.0 count as one distinct value.
  for (const auto& c : cases) {
    const double actual = aggregate(c.agg, c.values);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(actual)) << c.agg;
    } else {
      EXPECT_NEAR(actual, c.expected, 1e-12) << c.agg;
    }
  }
}

TEST(MappingAggregation, EmptyListGivesNaNOrZero) {
  // Counts and sums have a natural value for no rows at all, 0. The other names, COUNT DISTINCT
  // OVER COUNT among them, give NaN.
  const std::vector<std::string> zero = {"COUNT",
                                         "COUNT DISTINCT",
                                         "COUNT MINUS COUNT DISTINCT",
                                         "COUNT ABOVE MEAN",
                                         "COUNT BELOW MEAN",
                                         "NUM MAX",
                                         "NUM MIN",
                                         "SUM"};
  for (const auto* name : MappingAggregations::names_) {
    const double v = aggregate(name, {});
    if (std::find(zero.begin(), zero.end(), name) != zero.end()) {
      EXPECT_EQ(v, 0.0) << name;
    } else {
      EXPECT_TRUE(std::isnan(v)) << name;
    }
  }
}

/// All 27 aggregations on random lists (with repetitions and nulls) against
/// what numpy computes from their definitions.
TEST(MappingAggregation, AllAgreeWithNumpy) {
  // A fixed seed and plain remainders, not a standard distribution, whose results differ between
  // libraries, keep the lists the same on every platform.
  std::mt19937 rng(42);
  std::vector<std::vector<double>> lists;
  for (int l = 0; l < 40; ++l) {
    // One to thirty values; the empty list has its own test above.
    std::vector<double> list(1 + rng() % 30);
    for (auto& v : list) {
      const auto r = rng() % 10;
      // Nulls appear in even lists only, about one value in ten, so the odd lists test the case
      // without nulls.
      if (r == 0 && l % 2 == 0) {
        v = kNaN;
      } else if (l % 3 == 0) {
        // Whole numbers from 0 to 4 repeat often, which gives MODE, NUM MAX and COUNT DISTINCT
        // ties to resolve. The other lists range from -30 to about 70.3 and rarely repeat.
        v = static_cast<double>(rng() % 5);
      } else {
        v = static_cast<double>(rng() % 100000) / 997.0 - 30.0;
      }
    }
    lists.push_back(list);
  }

  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/mapping_aggregations_in.txt";
  const std::string out = dir + "/mapping_aggregations_out.txt";
  {
    // The enclosing block closes the stream, so the whole input is on disk before the script reads
    // it.
    std::ofstream f(in);
    for (const auto& list : lists) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        char buf[64];
        // Seventeen significant digits read back as the same double, so both sides aggregate
        // identical numbers. A null is printed as a nan, which Python's float() accepts.
        std::snprintf(buf, sizeof(buf), "%.17g", list[i]);
        f << (i ? " " : "") << buf;
      }
      f << "\n";
    }
  }

  // Takes the input file, the output file and the names, and writes one line per list with the
  // values in the order of the names. all_equal looks at x with its nulls, as NaN == NaN is false;
  // the rest uses v without them. np.unique sorts, so argmax picks the smallest of tied modes.
  const std::string script = R"PY(
import sys
import numpy as np
names = sys.argv[3].split(",")
out = open(sys.argv[2], "w")
for line in open(sys.argv[1]):
    x = np.array([float(v) for v in line.split()])
    v = x[~np.isnan(x)]
    n = len(v)
    m = len(x)
    all_equal = m <= 1 or bool(np.all(x == x[0]))
    mean = v.mean() if n else np.nan
    var = v.var() if n else np.nan
    sd = np.sqrt(var)
    def q(p):
        return np.quantile(v, p) if n else np.nan
    def moment(k):
        if n == 0:
            return np.nan
        if all_equal:
            return 0.0
        return float(np.mean(((v - mean) / sd) ** k))
    def mode():
        if n == 0:
            return np.nan
        vals, counts = np.unique(v, return_counts=True)
        return vals[np.argmax(counts)]
    r = {
        "AVG": mean, "COUNT": n,
        "COUNT ABOVE MEAN": 0 if all_equal else int(np.sum(v > mean)),
        "COUNT BELOW MEAN": 0 if all_equal else int(np.sum(v < mean)),
        "COUNT DISTINCT": len(np.unique(v)),
        "COUNT DISTINCT OVER COUNT": len(np.unique(v)) / n if n else np.nan,
        "COUNT MINUS COUNT DISTINCT": n - len(np.unique(v)),
        "KURTOSIS": moment(4), "MAX": v.max() if n else np.nan,
        "MEDIAN": np.median(v) if n else np.nan, "MIN": v.min() if n else np.nan,
        "MODE": mode(), "NUM MAX": int(np.sum(v == v.max())) if n else 0,
        "NUM MIN": int(np.sum(v == v.min())) if n else 0,
        "Q1": q(0.01), "Q5": q(0.05), "Q10": q(0.1), "Q25": q(0.25),
        "Q75": q(0.75), "Q90": q(0.9), "Q95": q(0.95), "Q99": q(0.99),
        "SKEW": moment(3), "STDDEV": sd, "SUM": v.sum() if n else 0.0,
        "VAR": var,
        "VARIATION COEFFICIENT": var / mean if n and mean != 0 else np.nan,
    }
    out.write(" ".join(repr(float(r[k])) for k in names) + "\n")
)PY";
  const std::string script_file = dir + "/mapping_aggregations.py";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // python3 is started.
  std::ofstream(script_file) << script;

  std::string names;
  for (const auto* name : MappingAggregations::names_) {
    names += (names.empty() ? "" : ",") + std::string(name);
  }
  // The names contain spaces, so the list is quoted to reach the script as a single argument.
  const auto cmd = "/usr/bin/python3 " + script_file + " " + in + " " + out +
                   " \"" + names + "\"";
  // Stops here if the script fails, for example without numpy, as there would be no fresh output
  // to compare with.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  std::ifstream f(out);
  std::string line;
  std::size_t l = 0;
  while (std::getline(f, line)) {
    // Guards lists[l] below against an output with too many lines; the check after the loop
    // catches one with too few.
    ASSERT_LT(l, lists.size());
    std::istringstream iss(line);
    for (const auto* name : MappingAggregations::names_) {
      std::string text;
      iss >> text;
      const double expected = text == "nan" ? kNaN : std::stod(text);
      const double actual = aggregate(name, lists[l]);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << name << " list " << l;
      } else {
        // The tolerance is absolute up to 1 and relative beyond: an expected sum of 1000 may be
        // off by 1e-9.
        EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::abs(expected)))
            << name << " list " << l;
      }
    }
    ++l;
  }
  EXPECT_EQ(l, lists.size());
}

}  // namespace
