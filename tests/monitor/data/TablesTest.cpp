// The shared pieces of the page tables: filter operators, sorting, bin
// edges, the number texts; and both filter languages with their defaults.

#include "monitor/data/helpers/Tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "monitor/data/FeatureFilters.hpp"
#include "monitor/data/pipelineview/Filters.hpp"

namespace {

namespace h = monitor::data::helpers;
namespace filters = monitor::data::pipelineview::filters;
namespace ff = monitor::data::featurefilters;
using monitor::api::structs::Pipeline;

// Checks the helpers behind the page tables and the two filter languages built around them, mostly
// through tables of cases that name the failing input. A filter text is split into operator and
// value, then compared as text or as a number, and the pipeline and feature tests run whole
// filters of this kind. Small builders make the pipelines, so a case states only the scores that
// matter to it. The default filter tests then check which filters are offered for given data.
TEST(ParseOperator, TableOfCases) {
  struct Case {
    const char* filter;
    const char* value;
    int op;
  };
  // The operator that starts first in the text wins, so a<b=c splits at the smaller sign, and a<=b
  // is read as one two-character operator. LIKE must be in capitals. Spaces and tabs around the
  // value are dropped. An operator with nothing after it is still found, which sets x= apart from
  // plain auc.
  const Case cases[] = {
      {"AUC>=0.8", "0.8", h::GREATER_EQUAL},
      {"AUC > 0.8", "0.8", h::GREATER},
      {"a = b = c", "b = c", h::EQUAL},
      {"x != 3", "3", h::NOT_EQUAL},
      {"name NOT LIKE foo", "foo", h::NOT_LIKE},
      {"name LIKE foo", "foo", h::LIKE},
      {"name like foo", "", h::NO_OPERATOR_FOUND},
      {"a<b=c", "b=c", h::SMALLER},
      {"a<=b", "b", h::SMALLER_EQUAL},
      {"AUC  >=  0.8 ", "0.8", h::GREATER_EQUAL},
      {"x=\t y \t", "y", h::EQUAL},
      {"auc", "", h::NO_OPERATOR_FOUND},
      {"", "", h::NO_OPERATOR_FOUND},
      {"id=a=b", "a=b", h::EQUAL},
      {"x=", "", h::EQUAL},
  };
  for (const auto& c : cases) {
    const auto [value, op] = h::parse_operator(c.filter);
    EXPECT_EQ(value, c.value) << c.filter;
    EXPECT_EQ(op, c.op) << c.filter;
  }
}

TEST(ApplyOperatorString, TableOfCases) {
  struct Case {
    const char* field;
    const char* key;
    int op;
    bool result;
  };
  // LIKE ignores case, also beyond ASCII, while the order operators compare bytes: 9 sorts after
  // 10, and Z1 before m because capitals come first. Unknown operator codes such as 9 and -1 let
  // everything pass.
  const Case cases[] = {
      {"Monthly sales", "SALES", h::LIKE, true},
      {"Monthly sales", "SALES", h::NOT_LIKE, false},
      {"Monthly", "x", h::NOT_LIKE, true},
      {"abc", "abc", h::NOT_EQUAL, false},
      {"abc", "abc", h::EQUAL, true},
      {"abc", "abd", 9, true},
      {"abc", "abd", -1, true},
      {"9", "10", h::GREATER, true},
      {"10", "9", h::SMALLER, true},
      {"ab", "abc", h::SMALLER, true},
      {"abc", "abc", h::GREATER_EQUAL, true},
      {"abc", "abc", h::SMALLER_EQUAL, true},
      {"Z1", "m", h::GREATER, false},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T", h::LIKE, true},  // été, ÉT
      {"x\xC3\xA9", "a", h::GREATER, true},  // bytes above 0x7f sort last
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h::apply_operator_string(c.field, c.key, c.op), c.result)
        << c.field << " " << c.op << " " << c.key;
  }
}

TEST(ApplyOperatorFloat, NaNAndLike) {
  const double nan = std::nan("");
  // NaN equals nothing, not even itself, so only NOT_EQUAL holds for it.
  EXPECT_FALSE(h::apply_operator_float(nan, nan, h::EQUAL));
  EXPECT_TRUE(h::apply_operator_float(nan, 1.0, h::NOT_EQUAL));
  // LIKE and NOT_LIKE have no meaning for numbers and both pass, so such a filter excludes
  // nothing.
  EXPECT_TRUE(h::apply_operator_float(1.0, 2.0, h::LIKE));
  EXPECT_TRUE(h::apply_operator_float(1.0, 2.0, h::NOT_LIKE));
  EXPECT_TRUE(h::apply_operator_float(3.0, 2.0, h::GREATER));
  EXPECT_FALSE(h::apply_operator_float(2.0, 2.0, h::GREATER));
}

// Outer index is the feature, inner index the target. Correlations are the negated importances, so
// one input gives opposite orders for the two sort keys and a mix-up shows.
Pipeline with_features(const std::vector<std::vector<double>>& _importances) {
  Pipeline p;
  for (std::size_t i = 0; i < _importances.size(); ++i) {
    p.scores_.feature_names_.push_back("feature_" + std::to_string(i));
  }
  p.scores_.feature_importances_ = _importances;
  p.scores_.feature_correlations_ = _importances;
  for (auto& row : p.scores_.feature_correlations_) {
    for (auto& v : row) v = -v;
  }
  return p;
}

TEST(Argsort, TableOfCases) {
  const auto p = with_features({{0.1}, {0.7}, {0.3}});
  // Largest first: 0.7, 0.3, 0.1 gives the indices 1, 2, 0.
  EXPECT_EQ(h::argsort("importance", 0, p),
            (std::vector<std::int64_t>{1, 2, 0}));
  // An unknown sort key falls back to importance.
  EXPECT_EQ(h::argsort("anything", 0, p), (std::vector<std::int64_t>{1, 2, 0}));
  // Correlations sort by signed value and not by size: -0.1, -0.3, -0.7 gives 0, 2, 1.
  EXPECT_EQ(h::argsort("correlation", 0, p),
            (std::vector<std::int64_t>{0, 2, 1}));
  // Each feature has a single target, so 0 is the only valid index and both neighbours must be
  // refused.
  for (const std::int64_t ix : {std::int64_t{1}, std::int64_t{-1}}) {
    try {
      h::argsort("importance", ix, p);
      ADD_FAILURE() << ix;
    } catch (const std::runtime_error& ex) {
      EXPECT_STREQ(ex.what(), "targetIx out of range");
    }
  }
  // No features: no error whatever the index.
  EXPECT_TRUE(h::argsort("importance", 7, Pipeline()).empty());
  auto bad = p;
  // Three names now face two importance rows. The mismatch has to be reported instead of reading
  // past the end.
  bad.scores_.feature_importances_.pop_back();
  try {
    h::argsort("importance", 0, bad);
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(),
                 "Length of FeatureImportances does not match Nfeatures");
  }
  bad = p;
  bad.scores_.feature_correlations_.clear();
  try {
    h::argsort("correlation", 0, bad);
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(),
                 "Length of FeatureCorrelations does not match Nfeatures");
  }
  // NaN keys land after every number and never break the sort.
  const auto with_nan =
      with_features({{std::nan("")}, {0.5}, {std::nan("")}, {0.9}});
  // Only the two real numbers have a fixed place, 0.9 before 0.5. The order of the two NaN entries
  // is left open.
  const auto order = h::argsort("importance", 0, with_nan);
  EXPECT_EQ(order[0], 3);
  EXPECT_EQ(order[1], 1);
}

TEST(MakeIntervals, TableOfCases) {
  // Counts down from n - 1 to 0, so the results are right only if the helper sorts.
  const auto range = [](int _n) {
    std::vector<double> v;
    for (int i = _n - 1; i >= 0; --i) v.push_back(i);
    return v;
  };
  EXPECT_TRUE(h::make_intervals({}, 5).empty());
  // Duplicates are dropped and the rest sorted, and with no more values than bins each one is an
  // edge.
  EXPECT_EQ(h::make_intervals({3, 1, 2, 2, 1}, 5),
            (std::vector<double>{1, 2, 3}));
  // The results match a whole-number step of count / bins: 10 / 5 = 2 takes every second value.
  EXPECT_EQ(h::make_intervals(range(10), 5),
            (std::vector<double>{0, 2, 4, 6, 8}));
  // 11 / 5 is also 2, which reaches the values 0 to 10 and gives six edges, so the bin count is
  // not an upper limit.
  EXPECT_EQ(h::make_intervals(range(11), 5).size(), 6u);
  EXPECT_EQ(h::make_intervals(range(12), 5),
            (std::vector<double>{0, 2, 4, 6, 8, 10}));
  // 9 / 5 is 1, so all nine values stay.
  EXPECT_EQ(h::make_intervals(range(9), 5).size(), 9u);
}

TEST(GetAverageString, TableOfCases) {
  EXPECT_EQ(h::get_average_string({0.25, 0.75}), "0.5");
  // A mean of -1 shows as dashes, the same as an empty list.
  EXPECT_EQ(h::get_average_string({-1}), "--");
  EXPECT_EQ(h::get_average_string({}), "--");
  EXPECT_EQ(h::get_average_string({123456}), "1.235e+05");
  EXPECT_EQ(h::get_average_string({std::nan("")}), "NaN");
  // The negative entry still counts towards the mean: (-1 + 3) / 2 = 1, whereas skipping it would
  // give 3.
  EXPECT_EQ(h::get_average_string({-1, 3}), "1");
  EXPECT_EQ(h::round_metric(std::numeric_limits<double>::infinity()), "+Inf");
  // round_metric shows negative infinity as dashes, while round_general below keeps the sign.
  EXPECT_EQ(h::round_metric(-std::numeric_limits<double>::infinity()), "--");
  EXPECT_EQ(h::round_general(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(h::round_general(0.812345), "0.8123");
  EXPECT_EQ(h::round_general(12345.6), "1.235e+04");
  EXPECT_EQ(h::round_general(0.00001234), "1.234e-05");
  EXPECT_EQ(h::round_general(0.000012), "1.2e-05");
  EXPECT_EQ(h::round_general(1500), "1500");
  EXPECT_EQ(h::round_general(0.00001), "1e-05");
  // Rounding to four digits carries 9999.5 up to 10000, which needs a fifth digit, so the exponent
  // form takes over. At the small end 0.0001 is the last power of ten written plainly.
  EXPECT_EQ(h::round_general(9999.5), "1e+04");
  EXPECT_EQ(h::round_general(0.0001), "0.0001");
  EXPECT_EQ(h::round_general(-2.5), "-2.5");
}

// The 4-significant-digit form equals python3's '%.4g' on random doubles
// of every magnitude (and on values that sit on rounding ties).
TEST(RoundGeneral, AgreesWithPythonOnRandomDoubles) {
  if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  // The fixed seed repeats the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> values;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 4) {
      case 0:
        values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
        break;
      case 1: {
        // Ties and near-ties: five digits ending in 5.
        const double base = std::floor(std::fabs(mantissa(rng)) * 1000) + 0.5;
        // With a mantissa of 1.2345 the base is 1234.5, halfway between two four-digit results.
        // The remainder keeps the sign of the exponent, so the power of ten runs from -8 to 2.
        values.push_back(base * std::pow(10.0, exponent(rng) % 6 - 3));
        break;
      }
      case 2: {
        // Random bit patterns reach extreme magnitudes and subnormals that the scaled cases miss.
        // memcpy reinterprets the bits without breaking the aliasing rules.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        // Python writes nan and inf where these helpers write NaN and +Inf, so such values are
        // replaced instead of compared.
        if (std::isnan(d) || std::isinf(d)) d = 0.0;
        values.push_back(d);
        break;
      }
      default:
        values.push_back(std::ldexp(mantissa(rng), exponent(rng) * 3));
    }
  }
  const std::string in_file = testing::TempDir() + "round_general_in.txt";
  {
    // The inner block closes the stream, and so flushes the file, before python opens it.
    std::ofstream out(in_file);
    char buf[64];
    for (const double d : values) {
      // The hexadecimal form carries every bit of the double, and float.fromhex reads it back
      // without rounding.
      std::snprintf(buf, sizeof(buf), "%a\n", d);
      out << buf;
    }
  }
  // The line break inside the script is needed because python does not allow a for loop after a
  // semicolon.
  const std::string cmd =
      "python3 -c \"import sys\nfor l in open(sys.argv[1]): "
      "print('%.4g' % float.fromhex(l.strip()))\" " +
      in_file;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
  // A failing script would leave output missing, so its exit status is checked before the lines
  // are compared.
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream lines(output);
  std::string line;
  std::size_t i = 0;
  int mismatches = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, values.size());
    // Each mismatch is counted but only the first nine are printed, so a systematic error does not
    // flood the log.
    if (h::round_general(values[i]) != line && ++mismatches < 10) {
      ADD_FAILURE() << values[i] << ": " << h::round_general(values[i])
                    << " vs " << line;
    }
    ++i;
  }
  // Catches output that ends early, which the loop alone would accept.
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(mismatches, 0);
}

TEST(ParseNumbers, WholeTextOnly) {
  EXPECT_EQ(h::parse_int("42"), 42);
  // One leading plus is accepted, but a second sign is not.
  EXPECT_EQ(h::parse_int("+42"), 42);
  EXPECT_EQ(h::parse_int("-3"), -3);
  EXPECT_FALSE(h::parse_int(""));
  EXPECT_FALSE(h::parse_int("4x"));
  EXPECT_FALSE(h::parse_int("+-3"));
  EXPECT_FALSE(h::parse_int("1.0"));
  EXPECT_EQ(h::parse_double("0.8"), 0.8);
  EXPECT_EQ(h::parse_double("+1e3"), 1000.0);
  EXPECT_FALSE(h::parse_double("high"));
  // Parsing just the front would give 2021, so a date must not pass for a number.
  EXPECT_FALSE(h::parse_double("2021-01-05"));
  EXPECT_FALSE(h::parse_double(""));
}

// Each entry of _auc is the score for one target. An empty list stands for a pipeline without
// scores.
Pipeline pipeline(const std::string& _name, std::vector<double> _auc,
                  const std::string& _created = "2021-03-04 00:00:00") {
  Pipeline p;
  p.name_ = _name;
  p.scores_.auc_ = std::move(_auc);
  p.creation_time_ = _created;
  return p;
}

TEST(PipelineFilters, TableOfCases) {
  struct Case {
    Pipeline pipe;
    const char* filter;
    bool passes;
  };
  auto tagged = pipeline("p", {});
  tagged.tags_ = {"a", "b"};
  auto only_a = pipeline("p", {});
  only_a.tags_ = {"a"};
  auto targets = pipeline("p", {});
  targets.targets_ = {"x", "y"};
  auto acc = pipeline("p", {});
  // Slightly above 0.9, so equality must use the full value and not the rounded text shown on the
  // page.
  acc.scores_.accuracy_ = {0.9000000001};
  auto base = pipeline("MyBaseline", {});
  // Tag and target filters pass when at least one entry satisfies them. That is why tag!=a accepts
  // the tags a and b but rejects a alone, and why tag=a fails on a pipeline with no tags.
  const Case cases[] = {
      {pipeline("p", {0.7, 0.95}), "auc>=0.8", true},
      {pipeline("p", {0.9, 0.6}), "auc>=0.8", false},
      {pipeline("p", {}), "auc>=0.8", false},
      {pipeline("p", {-1, 0.99}), "auc>=0.8", false},
      {pipeline("p", {0.7, 0.95}), "AUC  >=  0.8 ", true},
      {pipeline("p", {0.7, 0.95}), "auc_test>=0.8", true},
      {pipeline("p", {}), "auc>=high", true},
      {pipeline("p", {}), "auc", true},
      {pipeline("p", {0.5}), "auc LIKE 0.5", true},
      {pipeline("p", {}), "auc LIKE 0.5", false},
      {acc, "accuracy=0.9", false},
      {base, "id LIKE Base", true},
      {pipeline("Z1", {}), "id>m", false},
      {pipeline("z1", {}), "id>m", true},
      {pipeline("a=b", {}), "id=a=b", true},
      {pipeline("p", {}, "2021-03-04 00:00:00"), "created>=2021-03-04", true},
      {pipeline("p", {}, "2021-03-03 23:59:59"), "created>=2021-03-04", false},
      {pipeline("p", {}, "2021-03-03 23:59:59"), "created>=2021-03", true},
      {pipeline("p", {}), "tag=a", false},
      {pipeline("p", {}), "tag", true},
      {pipeline("p", {}), "tagline", true},
      {tagged, "tag!=a", true},
      {only_a, "tag!=a", false},
      {only_a, "tags=a", true},
      {targets, "target=y", true},
      {targets, "target=z", false},
      {pipeline("p", {}), "foo=1", true},
      {pipeline("p", {}), "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filters::include_pipeline(c.pipe, {c.filter}), c.passes)
        << c.filter << " on " << c.pipe.name_;
  }
  // The first failing filter ends the walk.
  EXPECT_FALSE(
      filters::include_pipeline(pipeline("x", {0.9}), {"auc>=2", "id=x"}));
  // With no filters, everything is included.
  EXPECT_TRUE(filters::include_pipeline(pipeline("x", {0.9}), {}));
}

// Only the pipelines map is filled. It is keyed by name, so two pipelines of the same name would
// leave just the last.
monitor::data::StandardVariables vars_with(std::vector<Pipeline> _pipes) {
  monitor::data::StandardVariables vars;
  vars.pipelines_map_ = std::make_shared<
      std::map<std::string, monitor::api::structs::Pipeline>>();
  // std::move is only a cast, so the name is still intact when it is used as the key.
  for (auto& p : _pipes) (*vars.pipelines_map_)[p.name_] = std::move(p);
  return vars;
}

TEST(PipelineFilters, DefaultFilters) {
  EXPECT_TRUE(filters::make_default(vars_with({}), {}).empty());

  std::vector<Pipeline> pipes;
  for (int i = 0; i < 12; ++i) {
    // The scores run from 0.5 to 0.61 in steps of 0.01, and the seconds repeat after ten
    // pipelines.
    auto p = pipeline("p" + std::to_string(i), {0.5 + 0.01 * i},
                      "2021-03-04 10:00:0" + std::to_string(i % 10));
    p.tags_ = {"t"};
    p.targets_ = {"y"};
    pipes.push_back(p);
  }
  const auto defaults = filters::make_default(vars_with(pipes), {});
  std::vector<std::string> auc;
  for (const auto& d : defaults) {
    if (d.rfind("auc>=", 0) == 0) auc.push_back(d);
  }
  // Twelve distinct means give a step of 12 / 5 = 2, so every second one is offered, from 0.5 to
  // 0.6.
  EXPECT_EQ(auc,
            (std::vector<std::string>{"auc>=0.5", "auc>=0.52", "auc>=0.54",
                                      "auc>=0.56", "auc>=0.58", "auc>=0.6"}));
  // Distinct values only, sorted as texts.
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "tag=t"), 1);
  // No pipeline here sets this field, and the shared empty value is still offered, once.
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "set-used="), 1);
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "target=y"), 1);
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(),
                       "created>=2021-03-04 10:00:00"),
            1);
  EXPECT_TRUE(std::is_sorted(defaults.begin(), defaults.end()));

  // Four pipelines: all four means offered; filters narrow the defaults.
  pipes.resize(4);
  // The filter removes p0, leaving p1 to p3 with the means 0.51, 0.52 and 0.53, hence three score
  // filters.
  const auto four = filters::make_default(vars_with(pipes), {"id!=p0"});
  EXPECT_EQ(
      std::count_if(four.begin(), four.end(),
                    [](const auto& _d) { return _d.rfind("auc>=", 0) == 0; }),
      3);

  // An unreadable creation time suppresses only the created defaults.
  auto bad = pipeline("b", {0.7}, "yesterday");
  // The warning goes to stderr, so capture has to start before the call and be collected straight
  // after it.
  testing::internal::CaptureStderr();
  const auto with_bad = filters::make_default(vars_with({bad}), {});
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("yesterday"), std::string::npos);
  // One line break means one warning for the one bad value.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(with_bad, (std::vector<std::string>{"auc>=0.7", "set-used="}));
}

TEST(PipelineFilters, DateTimesRoundTrip) {
  // The dates include the epoch itself and the leap day of 2000, a century year that has one.
  for (const char* t : {"1970-01-01 00:00:00", "2021-03-04 17:05:09",
                        "2000-02-29 23:59:59", "2100-12-31 00:00:01"}) {
    const auto s = filters::parse_date_time(t);
    ASSERT_TRUE(s) << t;
    EXPECT_EQ(filters::format_date_time(*s), t);
  }
  // This count of seconds is the UTC reading of the text, so applying a local time zone would
  // shift it and fail.
  EXPECT_EQ(filters::parse_date_time("2021-03-04 17:05:09"), 1614877509);
  // Refused are a day that does not exist in 2021, a T as separator, missing zero padding, plain
  // words and month 13.
  for (const char* t :
       {"2021-02-29 00:00:00", "2021-03-04T17:05:09", "2021-3-4 17:05:09",
        "yesterday", "2021-13-01 00:00:00"}) {
    EXPECT_FALSE(filters::parse_date_time(t)) << t;
  }
}

TEST(FeatureFilters, TableOfCases) {
  // At target 0 the importances are 0.7 and 0.2 and the correlations -0.7 and -0.2, so
  // correlation<=-0.5 keeps feature 0 and drops feature 1.
  auto p = with_features({{0.7, 0.1}, {0.2, 0.3}});  // correlations negated
  struct Case {
    const char* sql;
    std::int64_t ix;
    std::int64_t target;
    const char* filter;
    bool passes;
  };
  // A feature or target index outside the lists fails a numeric comparison, and a feature index
  // outside them also fails a name filter. Values that are not numbers, and LIKE on a number, let
  // the feature pass. Empty SQL code fails sql LIKE, which otherwise ignores case.
  const Case cases[] = {
      {"", 0, 0, "correlation<=-0.5", true},
      {"", 1, 0, "correlation<=-0.5", false},
      {"", 0, 2, "correlation<=-0.5", false},
      {"", 0, 2, "correlation", true},  // no longer than the word: no field
      {"", 0, 0, "importance>0.5", true},
      {"", 0, 1, "importance>0.5", false},
      {"", 5, 0, "importance>0.5", false},
      {"", 0, 0, "importance>=abc", true},
      {"", 0, 0, "importance LIKE 3", true},
      {"", 0, 0, "name LIKE FEATURE_", true},
      {"", 0, 0, "name NOT LIKE feature_", false},
      {"", 9, 0, "name LIKE feature_", false},
      {"", 0, 0, "sql LIKE SUM", false},
      {"SELECT sum(x)", 0, 0, "sql LIKE SUM", true},
      {"SELECT AVG(x)", 0, 0, "sql LIKE avg", true},
      {"SELECT AVG(x)", 0, 0, "sql", true},
      {"", 0, 0, "foo=1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ff::include(p, c.sql, c.ix, c.target, {c.filter}), c.passes)
        << c.filter << " ix " << c.ix << " target " << c.target;
  }
}

TEST(FeatureFilters, DefaultFilters) {
  // Without any features the six name and SQL filters are still offered, since they do not depend
  // on the data.
  EXPECT_EQ(ff::make_default(Pipeline(), {}, 0, {}),
            (std::vector<std::string>{
                "name LIKE feature_", "name NOT LIKE feature_", "sql LIKE AVG",
                "sql LIKE SUM", "sql NOT LIKE AVG", "sql NOT LIKE SUM"}));
  auto p = with_features({{0.25, 0.1}, {0.125, 0.3}});
  // There are two features but only one SQL text, so the second has to be handled without reading
  // past the list.
  const auto d = ff::make_default(p, {"SELECT SUM(x)"}, 0, {});
  // The list is sorted as text, which puts -0.125 before -0.25 although it is the larger number.
  EXPECT_EQ(
      d, (std::vector<std::string>{
             "correlation>=-0.125", "correlation>=-0.25", "importance>=0.125",
             "importance>=0.25", "name LIKE feature_", "name NOT LIKE feature_",
             "sql LIKE AVG", "sql LIKE SUM", "sql NOT LIKE AVG",
             "sql NOT LIKE SUM"}));
  // Only features that pass: the second has no SQL code.
  const auto only_first =
      ff::make_default(p, {"SELECT SUM(x)"}, 0, {"sql LIKE sum"});
  EXPECT_EQ(
      std::count(only_first.begin(), only_first.end(), "importance>=0.125"), 0);
  EXPECT_EQ(
      std::count(only_first.begin(), only_first.end(), "importance>=0.25"), 1);
  // A target outside the lists offers no numbers.
  EXPECT_EQ(ff::make_default(p, {}, 2, {}).size(), 6u);
}

}  // namespace
