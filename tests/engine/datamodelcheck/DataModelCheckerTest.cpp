// Tests of src/engine/datamodelcheck/DataModelChecker.hpp: a clean model draws
// no warning; progress over frames and joins; too many matches.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/featurelearners/AbstractFeatureLearner.hpp"
#include "engine/datamodelcheck/DataModelChecker.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"

namespace {

using engine::datamodelcheck::DataModelChecker;
using kelto::test::DataFrame;
using kelto::test::Frame;
using kelto::test::kNaN;
using kelto::test::Texts;

/// A learner of which the checks read nothing but its type; the learners of
/// some types are not part of this engine, so this stands in for them.
class TypedLearner : public engine::featurelearners::AbstractFeatureLearner {
 public:
  // Tests the data model checks by the exact texts of the warnings and errors they give.
  // TypedLearner stands in for real learners and carries just a type name; CheckerTest::check
  // builds names, placeholder and learners around small frames and returns the warnings. Most
  // tests go through that helper, while some call check_matches, own_rows_warnings or
  // DataModelChecker::check directly, to see match counts and weights or to pass arguments the
  // helper would not produce. Frames of one test share the fixture's encodings, so that join keys
  // agree between tables.
  explicit TypedLearner(const std::string& _type) : type_(_type) {}

  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>&) const override {
    // Throwing, instead of returning an empty value, makes a test fail visibly if a check starts
    // to use more of the learner than these stubs provide.
    throw std::logic_error("not used by the checks");
  }
  std::shared_ptr<AbstractFeatureLearner> clone() const override {
    return std::make_shared<TypedLearner>(type_);
  }
  Poco::JSON::Object::Ptr fingerprint() const override {
    throw std::logic_error("not used by the checks");
  }
  void fit(const engine::featurelearners::FitParams&) override {
    throw std::logic_error("not used by the checks");
  }
  bool is_classification() const override { return false; }
  void load(const std::string&) override {
    throw std::logic_error("not used by the checks");
  }
  helpers::Placeholder make_placeholder() const override {
    throw std::logic_error("not used by the checks");
  }
  size_t num_features() const override { return 0; }
  bool population_needs_targets() const override { return false; }
  void save(const std::string&) const override {
    throw std::logic_error("not used by the checks");
  }
  bool silent() const override { return true; }
  bool supports_multiple_targets() const override { return false; }
  Poco::JSON::Object to_json_obj(const bool) const override {
    throw std::logic_error("not used by the checks");
  }
  std::vector<std::string> to_sql(
      const schema::StringIterator&, const bool, const bool,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>&,
      const std::string&, const learners::Sharing) const override {
    throw std::logic_error("not used by the checks");
  }
  std::vector<helpers::Feature<double, true>> transform(
      const engine::featurelearners::TransformParams&) const override {
    throw std::logic_error("not used by the checks");
  }
  // This name steers the checks: the same frames can draw a warning for "Dravik" and none for
  // "KiteSpan".
  std::string type() const override { return type_; }

 private:
  std::string type_;
};

// Makes one stub per type name, in the order given. An empty list is allowed and means a check
// without learners, which accepts a population that has no joins.
DataModelChecker::FeatureLearners learners(
    const std::vector<std::string>& _types) {
  DataModelChecker::FeatureLearners result;
  for (const auto& t : _types) {
    result.push_back(std::make_shared<TypedLearner>(t));
  }
  return result;
}

class CheckerTest : public ::testing::Test {
 protected:
  // Runs the checks and returns the warnings as texts. Without a placeholder it has one built that
  // joins the population to each named peripheral frame; a test that needs time stamps, nested
  // joins or flags passes its own.
  std::vector<std::string> check(
      const DataFrame& _population, const std::vector<DataFrame>& _peripheral,
      const std::vector<std::string>& _types,
      const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr,
      const std::optional<helpers::Placeholder>& _placeholder = std::nullopt) {
    std::vector<std::string> names;
    for (const auto& df : _peripheral) {
      // Frames split off from text fields are no tables of the data model. They stay out of the
      // names and the default placeholder but are still passed on with the peripheral frames.
      if (df.name().find("$KELTO_TEXT_FIELD") == std::string::npos) {
        names.push_back(df.name());
      }
    }
    const auto ph = _placeholder
                        ? *_placeholder
                        : kelto::test::placeholder(_population.name(), names);
    // The names come from the same frames that are passed, because the checker throws when the
    // number of names and the number of tables differ.
    return DataModelChecker::check(
               std::make_shared<const helpers::Placeholder>(ph),
               std::make_shared<const std::vector<std::string>>(names),
               _population, _peripheral, learners(_types), _logger)
        .warnings();
  }

  Frame frame(const std::string& _name) { return Frame(_name, cats_, jks_); }

  // Shared by the frames of a test, so that a key text has the same code in the population and in
  // the peripheral frames. GoogleTest makes a new fixture for each test, so no codes carry over
  // from one test to the next.
  fct::Ref<kelto::test::Encoding> cats_ =
      fct::Ref<kelto::test::Encoding>::make();
  fct::Ref<kelto::test::Encoding> jks_ =
      fct::Ref<kelto::test::Encoding>::make();
};

/// One population row per key 1..n and _per_row peripheral rows per key.
std::pair<Texts, Texts> keys(const int _rows, const int _per_row) {
  // The keys start at 0: keys(2, 3) gives the population "0", "1" and the peripheral rows "0",
  // "0", "0", "1", "1", "1".
  Texts population;
  Texts peripheral;
  for (int i = 0; i < _rows; ++i) {
    population.push_back(std::to_string(i));
    for (int j = 0; j < _per_row; ++j) {
      peripheral.push_back(std::to_string(i));
    }
  }
  return {population, peripheral};
}

TEST_F(CheckerTest, ACleanModelDrawsNoWarning) {
  // Two partners per key keep the join from looking one-to-one, and each key is found, so neither
  // join warning applies.
  const auto [pk, qk] = keys(4, 2);
  const Frame p = frame("p").jk("id", pk).num("x", {1, 2, 3, 4});
  // Two values over eight rows are neither constant nor mostly distinct, so the column checks stay
  // silent too.
  const Frame q = frame("q").jk("id", qk).cat(
      "c", {"a", "b", "a", "b", "a", "b", "a", "b"});
  EXPECT_EQ(check(p, {q}, {"KiteSpan"}), std::vector<std::string>{});
}

TEST_F(CheckerTest, ProgressOverFramesAndJoins) {
  const auto [pk, qk] = keys(4, 2);
  Frame p = frame("p").jk("id", pk).num("x", {1, 2, 3, 4});
  std::vector<DataFrame> peripheral;
  // Each frame gets the same keys, two rows per population key, so the four joins differ in name
  // alone.
  for (const auto* name : {"a", "b", "c", "d"}) {
    peripheral.push_back(frame(name).jk("id", qk));
  }
  const auto logger = std::make_shared<kelto::test::LinesLogger>();
  check(p, peripheral, {"KiteSpan"}, logger);
  // The first half of the progress goes to the five frames, 10% each, the second to the four
  // joins, 12.5% each. Fractions are cut off, not rounded: 62.5 shows as 62 and 87.5 as 87.
  EXPECT_EQ(
      logger->lines(),
      (std::vector<std::string>{
          "Checking...", "Progress: 10%.", "Progress: 20%.", "Progress: 30%.",
          "Progress: 40%.", "Progress: 50%.", "Progress: 62%.",
          "Progress: 75%.", "Progress: 87%.", "Progress: 100%."}));
}

TEST_F(CheckerTest, TooManyMatches) {
  // The two sizes lie on either side of the limit: 301 expected matches per population row draw
  // the warning, 300 do not.
  for (const int per_row : {301, 300}) {
    const auto [pk, qk] = keys(8, per_row);
    const Frame p = frame("p").jk("id", pk);
    const Frame q = frame("q").jk("id", qk);
    const auto warnings = check(p, {q}, {"Dravik"});
    if (per_row == 301) {
      ASSERT_EQ(warnings.size(), 1u);
      // 8 keys with 301 rows each make the 2408 matches. The start, the first remedy and the end
      // of the text are compared; the wording between them is left open.
      const std::string head =
          "INFO [MIGHT TAKE LONG]: There are 2408 matches between 'p' and 'q' "
          "when joined over 'id' and 'id'. This pipeline";
      EXPECT_EQ(warnings[0].substr(0, head.size()), head);
      EXPECT_NE(warnings[0].find("fix this: \n1) You could"),
                std::string::npos);
      const std::string tail =
          "\n3) You could also use KiteSpan for the entire pipeline.";
      EXPECT_EQ(warnings[0].substr(warnings[0].size() - tail.size()), tail);
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{});
    }
    // KiteSpan alone never draws it.
    EXPECT_EQ(check(p, {q}, {"KiteSpan"}), std::vector<std::string>{});
  }
}

TEST_F(CheckerTest, ColumnWarnings) {
  // Ten rows with one value: the NULL share of 90% draws no warning, but the single value is both
  // constant and 100% unique, which draws two.
  Texts c(10, std::nullopt);
  c[0] = "v";
  // 19 of 20 entries are missing, which is 95% and enough for the NULL warning. The one value left
  // also makes the column constant.
  std::vector<double> x(20, kNaN);
  x[0] = 1.5;
  const Frame p = frame("p").cat("c", c);
  // The columns have 10 and 20 rows and so need a frame each. Both frames are called "p", which
  // the messages show as a capital P.
  const Frame p2 = frame("p").num("x", x);
  // No learners are passed, because a population without joins is refused as soon as a relational
  // learner is present.
  auto warnings = check(p, {}, {});
  for (const auto& w : check(p2, {}, {})) {
    // The warnings of the second frame go after those of the first; the comparison below depends
    // on that order.
    warnings.push_back(w);
  }
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "WARNING [COLUMN SHOULD BE UNUSED]: All non-NULL entries in column "
          "'c' in P are equal to each other. You should consider setting its "
          "role to unused_string or using it for comparison only (you can do "
          "the latter by setting a unit that contains 'comparison only').",
          "WARNING [COLUMN SHOULD BE UNUSED]: The ratio of unique entries to "
          "non-NULL entries in column 'c' in data frame P is 100.000000%. You "
          "should consider setting its role to unused_string or using it for "
          "comparison only (you can do the latter by setting a unit that "
          "contains 'comparison only').",
          "WARNING [COLUMN SHOULD BE UNUSED]: 95.000000% of all entries in "
          "column 'x' in P are NULL values. You should consider setting its "
          "role to unused_float.",
          "WARNING [COLUMN SHOULD BE UNUSED]: All non-NULL entries in column "
          "'x' in P are equal to each other. You should consider setting its "
          "role to unused_float or using it for comparison only (you can do "
          "the latter by setting a unit that contains 'comparison only')."}));

  // A unit that says "comparison only" leaves only the NULL share.
  const Frame q = frame("q").cat("c", c, {}, "id, comparison only");
  // The unit silences the constant and the unique warning, and 9 NULLs out of 10 are too few for
  // the remaining one, so nothing is left.
  EXPECT_EQ(check(q, {}, {}), std::vector<std::string>{});

  // Without learners an empty population draws the frame warning.
  const Frame e = frame("e").num("x", {});
  // Once learners are present, an empty population is an error instead of this warning.
  EXPECT_EQ(check(e, {}, {}),
            std::vector<std::string>{"It appears that E is empty."});
}

TEST_F(CheckerTest, JoinWarnings) {
  // Every row finds one partner, but one in four finds none.
  const Frame p = frame("p").jk("id", {"1", "2", "3", "4"});
  // Keys 1 to 3 have one partner each, which looks one-to-one, and key 4 has none, which is the
  // 25% in the second warning. The unused 9 in q is not reported, since just the population's keys
  // are counted.
  const Frame q = frame("q").jk("id", {"1", "2", "3", "9"});
  EXPECT_EQ(
      check(p, {q}, {"KiteSpan"}),
      (std::vector<std::string>{
          "WARNING [DATA MODEL CAN BE IMPROVED]: It appears that 'p' and 'q' "
          "are in a many-to-one or one-to-one relationship when joined over "
          "'id' "
          "and 'id'. If the relationship must always be many-to-one or "
          "one-to-one, you should mark the relationship as such in the "
          ".join(...) method of the placeholder. If this is just an "
          "idiosyncracy of the training set, you should consider using a "
          "different training set.",
          "INFO [FOREIGN KEYS NOT FOUND]: When joining 'p' and 'q' over 'id' "
          "and "
          "'id', there are no corresponding entries for 25.000000% of entries "
          "in 'id' in 'p'. You might want to double-check your join keys."}));

  // Without a single common key this warning replaces the two above, although no key of p is
  // found.
  const Frame none = frame("q").jk("id", {"7", "8"});
  EXPECT_EQ(check(p, {none}, {"KiteSpan"}),
            (std::vector<std::string>{
                "WARNING [DATA MODEL CAN BE IMPROVED]: There are no matches "
                "between 'id' in 'p' and 'id' in 'q'. You should consider "
                "removing this join from your data model or re-examine your "
                "join keys."}));
}

/// Time stamps: a joined row as old as the parent row matches, one whose
/// upper time stamp equals it does not, a NaN upper time stamp does.
TEST_F(CheckerTest, TimeConditionsOfMatches) {
  const Frame p =
      frame("p").jk("id", {"1", "2", "3"}).num("t", {10, 10, 10}, "time_stamp");
  // Against a parent time of 10, row 0 is just as old, row 1 is later, rows 2 and 3 are earlier,
  // and row 4 has no time stamp. The upper time stamps are missing for key 1, equal to 10 in row
  // 2, and later than 10 in rows 3 and 4.
  const Frame q = frame("q")
                      .jk("id", {"1", "1", "2", "3", "3"})
                      .num("t", {10, 11, 5, 5, kNaN}, "time_stamp")
                      .num("u", {kNaN, kNaN, 10, 11, 20}, "time_stamp");
  // Each population row weighs one third, so the weights sum to 1 and the expected matches are an
  // average per row.
  const std::vector<double> w(3, 1.0 / 3.0);

  // Without the upper time stamp: rows 0, 2, 3 match (one per parent row).
  const auto lower =
      DataModelChecker::check_matches("id", "id", "t", "t", "", p, q, w);
  // Row 1 is too late, and row 4 drops out because a missing time stamp does not match, unlike a
  // missing upper one.
  EXPECT_EQ(lower.num_matches, 3u);
  EXPECT_TRUE(lower.is_many_to_one);
  // A matched row takes over the weight of the population row that reached it; an unmatched row
  // gets 0 and so adds nothing to joins further down.
  EXPECT_EQ(lower.peripheral_weights,
            (std::vector<double>{1.0 / 3.0, 0, 1.0 / 3.0, 1.0 / 3.0, 0}));

  // With it: row 2 ends at 10 and no longer matches.
  const auto upper =
      DataModelChecker::check_matches("id", "id", "t", "t", "u", p, q, w);
  // Rows 0 and 3 remain: row 0 has no upper limit and row 3 ends at 11, after the parent's 10.
  EXPECT_EQ(upper.num_matches, 2u);
  EXPECT_EQ(upper.peripheral_weights,
            (std::vector<double>{1.0 / 3.0, 0, 0, 1.0 / 3.0, 0}));
  // Two of three population rows have one match each: 1/3 + 0 + 1/3. The tolerance allows for
  // rounding in the sum.
  EXPECT_NEAR(upper.expected_matches, 2.0 / 3.0, 1e-15);

  // A NULL key is never found.
  const Frame n =
      frame("p").jk("id", {std::nullopt, "1"}).num("t", {10, 10}, "time_stamp");
  // The second row, key "1", has partners in q, so the one key not found is the NULL. Empty time
  // stamp names switch the time conditions off.
  EXPECT_EQ(
      DataModelChecker::check_matches("id", "id", "", "", "", n, q, {0.5, 0.5})
          .num_not_found,
      1u);
  // Here the population's time stamp is named and the peripheral one is empty, which is refused
  // instead of being read as a join without time conditions.
  EXPECT_EQ(kelto::test::error_of([&] {
              DataModelChecker::check_matches("id", "id", "t", "", "", p, q, w);
            }),
            "You have to pass both time_stamp_used and other_time_stamps_used "
            "or neither of them.");
}

/// Weights carry down the tree: each population row reaches 20 rows, each
/// of which reaches 20 rows, so the deeper join expects 400 matches.
TEST_F(CheckerTest, DeeperJoinsUseTheCarriedWeights) {
  // Gives 2 population rows and 40 rows in q, 20 for each key.
  const auto [pk, qk] = keys(2, 20);
  Texts qk2;
  Texts rk;
  for (int i = 0; i < 40; ++i) {
    // Each row of q gets an id2 of its own, with 20 partners in r, so q and r have 40 * 20 = 800
    // matches.
    qk2.push_back("k" + std::to_string(i));
    for (int j = 0; j < 20; ++j) {
      rk.push_back("k" + std::to_string(i));
    }
  }
  const Frame p = frame("p").jk("id", pk);
  const Frame q = frame("q").jk("id", qk).jk("id2", qk2);
  const Frame r = frame("r").jk("id2", rk);
  // The placeholder is written out because the join from q to r sits one level down: r is listed
  // among the joined tables of q, not of p.
  const auto ph = helpers::Placeholder(*kelto::test::parse_object(
      R"({"name_": "p", "join_keys_used_": ["id"],
          "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
          "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
          "allow_lagged_targets_": [false], "propositionalization_": [false],
          "joined_tables_": [{"name_": "q", "join_keys_used_": ["id2"],
            "other_join_keys_used_": ["id2"], "time_stamps_used_": [""],
            "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
            "allow_lagged_targets_": [false],
            "propositionalization_": [false],
            "joined_tables_": [{"name_": "r"}]}]})"));
  const auto warnings = check(p, {q, r}, {"Dravik"}, nullptr, ph);
  // The join of p and q expects 20 matches per row and draws nothing. For the deeper join each of
  // the 40 rows carries the 1/2 of its population row, so 40 * 1/2 * 20 = 400 is above the limit
  // of 300. Weights spread evenly over q would give 20 and no warning.
  ASSERT_EQ(warnings.size(), 1u);
  // The text shows the 800 actual matches, not the 400 expected ones that triggered it.
  EXPECT_EQ(warnings[0].find("INFO [MIGHT TAKE LONG]: There are 800 matches "
                             "between 'q' and 'r'"),
            0u);
}

TEST_F(CheckerTest, VeskoSelfJoinShowsHalfTheCount) {
  Frame p = frame("p").jk("id", {"1", "2"});
  for (int i = 0; i < 15; ++i) {
    // The two values differ by i + 1, so no column is constant, not even the first with 0 and 1,
    // and the column checks add no warnings.
    p.num("n" + std::to_string(i), {1.0 * i, 2.0 * i + 1});
  }
  for (int i = 0; i < 6; ++i) {
    p.num("t" + std::to_string(i), {1.0 * i, 2.0 * i + 1}, "time_stamp");
  }
  // The population is passed as its own peripheral table, so both sides have the same name and the
  // same columns.
  const auto warnings = check(p, {p}, {"Vesko"});
  ASSERT_FALSE(warnings.empty());
  // The 15 numerical and 6 time stamp columns make the 21 shown. The first 67 characters reach
  // just past that number, and the rest of the text is left open.
  EXPECT_EQ(warnings[0].substr(0, 67),
            "INFO [MIGHT TAKE LONG]: P contains 21 numerical columns and time "
            "st");
}

/// A table joined to itself: with a horizon of 0 a row is among its own
/// matches and its own values (the target's too) go into its features. The
/// warning names the join as the user named its tables; a horizon, or a
/// table of other rows on the same keys, draws none. With one row per key
/// the join is also one-to-one, and both warnings are given.
TEST_F(CheckerTest, ATableJoinedToItselfWithoutAHorizon) {
  const Texts ids = {"a", "a", "a", "b", "b", "b"};
  const std::vector<double> t = {1, 2, 3, 1, 2, 3};
  const std::vector<double> y = {5, 6, 7, 1, 2, 3};
  std::vector<double> t_plus_1;
  for (const auto v : t) {
    // Imitates a horizon of 1: the joined row with t = 1 becomes visible at 2, so a row is later
    // than itself and cannot be among its own matches.
    t_plus_1.push_back(v + 1);
  }
  // The staging suffix is part of the frame name and must appear in the placeholder too, whereas
  // the warning shows plain 'days' and 'series'.
  const Frame days = frame("days$KELTO_STAGING_TABLE_NUM1")
                         .jk("id", ids)
                         .num("t", t, "time_stamp")
                         .num("y", y, "target");
  // The same rows as in days, with y as a plain numerical column instead of the target: a row must
  // be recognised as itself even when a column has another role.
  const Frame series = frame("series$KELTO_STAGING_TABLE_NUM2")
                           .jk("id", ids)
                           .num("t", t, "time_stamp")
                           .num("th", t_plus_1, "time_stamp")
                           .num("y", y);
  // Keys and time stamps equal those of days, but no y there is 9, so the values alone tell that
  // these are other rows.
  const Frame others = frame("others$KELTO_STAGING_TABLE_NUM2")
                           .jk("id", ids)
                           .num("t", t, "time_stamp")
                           .num("y", {9, 9, 9, 9, 9, 9});
  // Builds a placeholder with one join over id. The second argument picks the joined table's time
  // stamp: "t" for no horizon, "th" for the shifted one.
  const auto model = [](const std::string& _peripheral,
                        const std::string& _other_ts) {
    return helpers::Placeholder(*kelto::test::parse_object(
        R"({"name_": "days$KELTO_STAGING_TABLE_NUM1", "join_keys_used_": ["id"],
            "other_join_keys_used_": ["id"], "time_stamps_used_": ["t"],
            "other_time_stamps_used_": [")" +
        _other_ts + R"("], "upper_time_stamps_used_": [""],
            "allow_lagged_targets_": [false], "propositionalization_": [false],
            "joined_tables_": [{"name_": ")" +
        _peripheral + R"("}]})"));
  };
  const std::string warning =
      "WARNING [DATA MODEL CAN BE IMPROVED]: When joining 'days' and 'series' "
      "over 'id' and 'id', 100.000000% of the rows of 'days' are among their "
      "own matches (the same key, time stamp and values): the joined table "
      "holds the rows themselves, and a row is not later than itself, so its "
      "own values, its targets' among them, go into its features. You should "
      "set a horizon above 0 in the .join(...) method of the placeholder (for "
      "example the time between two rows), so that a row's features see only "
      "earlier rows.";
  // One row per key, with an empty field and a very old row.
  const Texts single_ids = {"a", "b", "c", "d", "e", "f"};
  const std::vector<double> single_t = {-2.0e9, 2, 3, 1, 2, 3};
  const std::vector<double> single_y = {5, 6, 7, 1, 2, 3};
  // The missing value is in both frames. The warning expects 100% of the rows, so two missing
  // values must count as equal, although NaN == NaN is false.
  const std::vector<double> rain = {0.5, kNaN, 0, 0, 2.5, 0};
  const Frame single_days = frame("days$KELTO_STAGING_TABLE_NUM1")
                                .jk("id", single_ids)
                                .num("t", single_t, "time_stamp")
                                .num("rain", rain)
                                .num("y", single_y, "target");
  const Frame single_series = frame("series$KELTO_STAGING_TABLE_NUM2")
                                  .jk("id", single_ids)
                                  .num("t", single_t, "time_stamp")
                                  .num("rain", rain)
                                  .num("y", single_y);
  const auto series_name = series.df().name();
  const auto others_name = others.df().name();
  // The pointers refer to frames declared earlier in this test, which outlive the list of cases.
  struct Case {
    const char* what;
    const DataFrame* population;
    const DataFrame* peripheral;
    std::string name;
    std::string other_ts;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {{"itself, horizon 0",
                                    &days.df(),
                                    &series.df(),
                                    series_name,
                                    "t",
                                    {warning}},
                                   {"itself, the rows shifted by a horizon",
                                    &days.df(),
                                    &series.df(),
                                    series_name,
                                    "th",
                                    {}},
                                   {"other rows on the same keys",
                                    &days.df(),
                                    &others.df(),
                                    others_name,
                                    "t",
                                    {}},
                                   {"itself, one row per key, horizon 0",
                                    &single_days.df(),
                                    &single_series.df(),
                                    single_series.df().name(),
                                    "t",
                                    {warning}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ph = model(c.name, c.other_ts);
    std::vector<std::string> own;
    for (const auto& w :
         check(*c.population, {*c.peripheral}, {"Dravik"}, nullptr, ph)) {
      // Other warnings may come along, such as the one-to-one warning when each key has one row,
      // so just the texts about own matches are kept.
      if (w.find("own matches") != std::string::npos) {
        own.push_back(w);
      }
    }
    EXPECT_EQ(own, c.expected);
    // The check is also called by itself and must give the same texts, which shows that the full
    // run neither drops nor repeats them.
    EXPECT_EQ(DataModelChecker::own_rows_warnings(ph, {c.name}, *c.population,
                                                  {*c.peripheral}),
              c.expected);
  }
}

TEST_F(CheckerTest, Refusals) {
  const Frame p = frame("p").jk("id", {"1"});
  // A relational learner needs at least one join that is not many-to-one or one-to-one; here there
  // is no peripheral table at all.
  EXPECT_EQ(kelto::test::error_of([&] { check(p, {}, {"KiteSpan"}); }),
            "The data model you have passed is not relational (there are no "
            "joins in it that aren't many-to-one or one-to-one), yet you have "
            "passed relational feature learners.");
  const Frame empty = frame("p").jk("id", {});
  const Frame q = frame("q").jk("id", {"1"});
  // The join with q rules out the refusal above, so the error comes from the missing rows.
  EXPECT_EQ(kelto::test::error_of([&] { check(empty, {q}, {"KiteSpan"}); }),
            "There are no rows in the population table.");
  // Calls the checker directly, because the fixture's helper derives the names from the frames and
  // could not pass zero names with one table.
  EXPECT_EQ(kelto::test::error_of([&] {
              DataModelChecker::check(
                  std::make_shared<const helpers::Placeholder>(
                      kelto::test::placeholder("p", {"q"})),
                  std::make_shared<const std::vector<std::string>>(), p, {q},
                  learners({"KiteSpan"}), nullptr);
            }),
            "The number of peripheral tables in the placeholder must be equal "
            "to the number of peripheral tables passed (0 vs. 1). This is the "
            "point of having placeholders.");
}

TEST_F(CheckerTest, AllPropositionalizationNeedsKiteSpan) {
  const Frame p = frame("p").jk("id", {"1", "2"});
  // Key "1" has two partners and both keys are found, so the join draws no warning of its own and
  // the last check can expect an empty list.
  const Frame q = frame("q").jk("id", {"1", "1", "2"});
  const auto ph = helpers::Placeholder(*kelto::test::parse_object(
      R"({"name_": "p", "join_keys_used_": ["id"],
          "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
          "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
          "allow_lagged_targets_": [false], "propositionalization_": [true],
          "joined_tables_": [{"name_": "q"}]})"));
  EXPECT_EQ(
      kelto::test::error_of([&] {
        // One learner besides KiteSpan is enough for the refusal when the flag is set for each
        // join, here the single one.
        check(p, {q}, {"KiteSpan", "Dravik"}, nullptr, ph);
      }),
      "All joins in the data model have been set to propositionalization. "
      "You should use KiteSpan instead.");
  // The same model passes once KiteSpan is the sole learner.
  EXPECT_EQ(check(p, {q}, {"KiteSpan"}, nullptr, ph),
            std::vector<std::string>{});
}

TEST_F(CheckerTest, PreprocessorsAskTheCategoricalCheck) {
  Texts two;
  for (int i = 0; i < 8; ++i) {
    // Even rows get "b" and odd rows "a", four of each.
    two.push_back(i % 2 ? "a" : "b");
  }
  const Frame p = frame("p").cat("ok", two).cat("one", Texts(8, "a"));
  // Columns are indexed in the order they were added: 0 is "ok" with two values over eight rows, 1
  // is "one" with the same value throughout, which is what draws the warning.
  EXPECT_FALSE(engine::preprocessors::PreprocessorImpl::has_warnings(
      p.df().categoricals()[0]));
  EXPECT_TRUE(engine::preprocessors::PreprocessorImpl::has_warnings(
      p.df().categoricals()[1]));
}

}  // namespace
