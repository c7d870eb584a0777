// The page records built from posted records and the project folder:
// data frames, databases, columns, pipelines, features, and the SQL export.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "monitor/data/ColumnView.hpp"
#include "monitor/data/DatabaseView.hpp"
#include "monitor/data/DataFrameView.hpp"
#include "monitor/data/FeatureView.hpp"
#include "monitor/data/pipelineview/PipelineView.hpp"
#include "monitor/data/PageProject.hpp"
#include "monitor/views/Transpilation.hpp"

namespace {

namespace data = monitor::data;
namespace structs = monitor::api::structs;
namespace pv = monitor::data::pipelineview;
namespace fv = monitor::data::featureview;

// Comparing the dumped text fixes the order of the keys and the form of the numbers as well as the
// values.
std::string dump(const data::helpers::JsonValue& _v) { return _v.dump(); }

using kelto::test::Project;

// The empty shapes differ: the sizes have an empty "data" list, while the row counts hold one
// empty series inside it. Both are checked as they stand.
TEST(DataFramePages, EmptyProject) {
  Project p;
  EXPECT_EQ(dump(data::dataframeview::new_data_frames_data(p.vars_).to_json()),
            "{\"data\":[]}");
  EXPECT_EQ(dump(data::dataframeview::new_mem_size(p.vars_).to_json()),
            "{\"labels\":[],\"data\":[]}");
  EXPECT_EQ(dump(data::dataframeview::new_num_rows(p.vars_).to_json()),
            "{\"labels\":[],\"data\":[[]]}");
  EXPECT_TRUE(data::dataframeview::new_project_data_frames(p.vars_).empty());
}

TEST(DataFramePages, TablesSizesAndSidebar) {
  Project p;
  // The frames are added out of order, and the variable a holds the frame "b", so the sorted rows
  // below cannot come from the order of insertion.
  auto& a = p.df("b");
  a.num_rows_ = 100;
  a.num_numerical_ = 3;
  a.num_text_ = 2;
  a.size_ = 0.000012;
  auto& b = p.df("a");
  b.num_rows_ = 100;
  b.size_ = 12345.6;
  p.df("c").num_rows_ = 200;
  const auto rows = data::dataframeview::new_data_frames_data(p.vars_).data_;
  ASSERT_EQ(rows.size(), 3u);
  // Sizes are shown with four significant digits: 12345.6 becomes 1.235e+04.
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"a", "100", "0", "1.235e+04", ""}));
  // The third cell is the number of numerical columns, 3; the two text columns are not counted in
  // it.
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"b", "100", "3", "1.2e-05", ""}));
  EXPECT_EQ(dump(data::dataframeview::new_num_rows(p.vars_).to_json()),
            "{\"labels\":[\"a\",\"b\",\"c\"],\"data\":[[100,100,200]]}");
  const auto side = data::dataframeview::new_sidebar_data(p.vars_);
  // The sidebar puts the frame with the most rows first, so c with 200 leads; a and b tie at 100
  // and follow by name.
  ASSERT_EQ(side.size(), 3u);
  EXPECT_EQ(side[0].title_, "c");
  EXPECT_EQ(side[1].title_, "a");
  EXPECT_EQ(side[2].title_, "b");
  EXPECT_EQ(side[0].description_, "Number of rows");
}

TEST(DataFramePages, SavedFoldersAndColumnUnits) {
  Project p;
  // Writing a file inside a folder is what makes the folder exist. The plain file beside them must
  // not be listed as a saved data frame.
  p.write("data/zeta/x", "");
  p.write("data/alpha/x", "");
  p.write("data/file.txt", "");
  EXPECT_EQ(
      data::dataframeview::new_project_data_frames(p.vars_),
      (std::vector<std::vector<std::string>>{{"alpha", ""}, {"zeta", ""}}));
  auto& d = p.df("d");
  // The numerical, text and join key columns get no units here, so their cells must be filled with
  // empty texts.
  d.numerical_ = {"n1", "n2"};
  d.categorical_ = {"c"};
  d.categorical_units_ = {"cu"};
  d.text_ = {"t"};
  d.time_stamps_ = {"ts"};
  d.time_stamp_units_ = {"time stamp"};
  d.join_keys_ = {"jk"};
  const auto cols = data::dataframeview::new_get_data_frame_data("d", p.vars_);
  // Columns are listed by role, not in the order set above. Names, roles and units are parallel
  // lists: the third entry of each belongs to "c", whose unit is "cu".
  EXPECT_EQ(cols.col_names_,
            (std::vector<std::string>{"ts", "jk", "c", "n1", "n2", "t"}));
  EXPECT_EQ(cols.roles_,
            (std::vector<std::string>{"time stamp", "join key", "categorical",
                                      "numerical", "numerical", "text"}));
  EXPECT_EQ(cols.units_,
            (std::vector<std::string>{"time stamp", "", "cu", "", "", ""}));
  // An unknown data frame gives three empty lists and no error.
  EXPECT_EQ(
      dump(
          data::dataframeview::new_get_data_frame_data("x", p.vars_).to_json()),
      "{\"ColNames\":[],\"Roles\":[],\"Units\":[]}");
}

TEST(DatabasePages, ListsAndSidebar) {
  Project p;
  (*p.vars_.data_base_tables_)["conn"] = {"b", "a"};
  (*p.vars_.data_base_tables_)["empty"] = {};
  // The rows are sorted by table name, and a connection without tables adds no row.
  const auto rows = data::databaseview::new_database_tables_lister(p.vars_);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"a", "conn", ""},
                                                         {"b", "conn", ""}}));
  const auto side = data::databaseview::new_sidebar_data("conn", p.vars_);
  ASSERT_EQ(side.size(), 2u);
  EXPECT_EQ(side[0].title_, "a");
  // A connection without tables and one that does not exist look the same to the sidebar.
  EXPECT_TRUE(data::databaseview::new_sidebar_data("empty", p.vars_).empty());
  EXPECT_TRUE(data::databaseview::new_sidebar_data("other", p.vars_).empty());
  // An engine that cannot be reached gives three empty lists.
  EXPECT_EQ(
      dump(data::databaseview::new_get_data_base_table_data("t", "conn", 1)
               .to_json()),
      "{\"ColNames\":[],\"Roles\":[],\"Units\":[]}");
}

TEST(ColumnPages, PageRecordAndSidebar) {
  Project p;
  auto& d = p.df("d");
  d.text_ = {"t"};
  d.numerical_ = {"n"};
  d.categorical_ = {"c"};
  // The number of bins is the number of rows divided by 30, rounded down and held between 10 and
  // 30: 329 gives 10, 330 gives 11, 899 gives 29. No rows at all still give 10, and 100000 give
  // 30.
  for (const auto& [rows, bins] :
       std::vector<std::pair<int, int>>{{0, 10},
                                        {329, 10},
                                        {330, 11},
                                        {600, 20},
                                        {899, 29},
                                        {900, 30},
                                        {100000, 30}}) {
    d.num_rows_ = rows;
    EXPECT_EQ(data::columnview::new_column_data("d", "n", p.vars_).num_bins_,
              bins)
        << rows;
  }
  const auto page = data::columnview::new_column_data("d", "n", p.vars_);
  // The text column comes first and the numerical one last, so "n" has the index 2.
  EXPECT_EQ(page.names_, (std::vector<std::string>{"t", "c", "n"}));
  EXPECT_EQ(page.roles_,
            (std::vector<std::string>{"text", "categorical", "numerical"}));
  EXPECT_EQ(page.col_index_, 2);
  // An unknown column of a known frame has the index -1. An unknown frame, checked next, gives the
  // index 0 with empty lists, so 0 alone does not prove that a column was found.
  EXPECT_EQ(data::columnview::new_column_data("d", "zz", p.vars_).col_index_,
            -1);
  EXPECT_EQ(
      dump(data::columnview::new_column_data("x", "n", p.vars_).to_json()),
      "{\"ColIndex\":0,\"Names\":[],\"Roles\":[],\"NumBins\":30}");
  // The sidebar is sorted by name, unlike the page record above, so positions in one are not
  // positions in the other.
  const auto side = data::columnview::new_sidebar_data("d", p.vars_);
  ASSERT_EQ(side.size(), 3u);
  EXPECT_EQ(side[0].title_, "c");
  EXPECT_EQ(side[1].title_, "n");
  EXPECT_EQ(side[2].title_, "t");
  EXPECT_EQ(side[2].description_, "text");
  EXPECT_EQ(side[2].value_, 2.0);
  p.df("empty");
  EXPECT_TRUE(data::columnview::new_sidebar_data("empty", p.vars_).empty());
}

// Adds a pipeline with one AUC value per entry of _auc. The record is returned by reference, so
// that a test can set further fields on it in the same statement.
structs::Pipeline& scored(Project& _p, const std::string& _name,
                          std::vector<double> _auc,
                          const std::string& _created = "2021-03-04 00:00:00") {
  auto& pipe = _p.pipe(_name);
  pipe.scores_.auc_ = std::move(_auc);
  pipe.creation_time_ = _created;
  pipe.targets_ = {"y"};
  return pipe;
}

TEST(PipelinePages, ScorePlotsAndTables) {
  Project p;
  // The two empty plots differ in the order of their keys, which depends on the score that is
  // asked for.
  EXPECT_EQ(dump(pv::new_score_plot("auc", {}, p.vars_)),
            "{\"data\":[[]],\"labels\":[]}");
  EXPECT_EQ(dump(pv::new_score_plot("mae", {}, p.vars_)),
            "{\"labels\":[],\"data\":[[]]}");
  EXPECT_TRUE(pv::new_fitted_pipelines_data({}, p.vars_).empty());
  EXPECT_EQ(
      dump(data::helpers::list_items(pv::new_sidebar_data(0, {}, p.vars_))),
      "{\"ListItems\":[]}");

  // The averages over the targets are 0.5 for b, 0.9 for a and 0.4 for c. The -1 of d marks a
  // score that is not there, so it has no average.
  scored(p, "b", {0.75, 0.25}).tags_ = {"x", "y"};
  scored(p, "a", {0.9});
  scored(p, "c", {0.9, -0.1}, "2021-03-05 00:00:00");
  scored(p, "d", {0.9, -1}, "2021-03-06 00:00:00");
  // The plot leaves out c and d, which each hold a negative value, even though the table below
  // shows an average for c.
  EXPECT_EQ(dump(pv::new_score_plot("auc", {}, p.vars_)),
            "{\"data\":[[0.9,0.5]],\"labels\":[\"a\",\"b\"]}");
  // The filter compares the average: b has 0.75 for its first target but 0.5 on average, and is
  // dropped.
  EXPECT_EQ(dump(pv::new_score_plot("auc", {"auc>=0.8"}, p.vars_)),
            "{\"data\":[[0.9]],\"labels\":[\"a\"]}");
  auto rows = pv::new_fitted_pipelines_data({}, p.vars_);
  ASSERT_EQ(rows.size(), 4u);
  // The newest pipeline comes first. The times of a and b are equal, and b is listed before a.
  EXPECT_EQ(rows[0][0], "d");
  EXPECT_EQ(rows[0][4], "--");
  EXPECT_EQ(rows[1][0], "c");
  // The average of 0.9 and -0.1 is 0.4: a negative value other than -1 still enters the mean.
  EXPECT_EQ(rows[1][4], "0.4");
  EXPECT_EQ(rows[2][0], "b");
  EXPECT_EQ(rows[2][1], "x, y");
  EXPECT_EQ(rows[3][0], "a");
  // With classification scores alone the table has 9 columns. It grows to 12 once a regression
  // pipeline is present.
  EXPECT_EQ(rows[0].size(), 9u);

  // A regression pipeline beside: 12 columns, "--" for the other kind.
  auto& r = p.pipe("r");
  r.scores_.rsquared_ = {0.5};
  r.creation_time_ = "2021-03-01 00:00:00";
  rows = pv::new_fitted_pipelines_data({}, p.vars_);
  // r has the earliest creation time and so comes last. Its R-squared is the only score shown, and
  // its list of targets is empty.
  EXPECT_EQ(rows.back(), (std::vector<std::string>{
                             "r", "", "2021-03-01 00:00:00", "--", "--", "--",
                             "--", "--", "0.5", "", "", ""}));
  EXPECT_TRUE(pv::new_deployed_pipelines_data({}, p.vars_).empty());
  // Only pipelines that allow HTTP are listed as deployed, and the filter below is applied to them
  // as well, so asking for b finds nothing.
  p.pipe("a").allow_http_ = true;
  EXPECT_EQ(pv::new_deployed_pipelines_data({}, p.vars_).size(), 1u);
  EXPECT_TRUE(pv::new_deployed_pipelines_data({"id=b"}, p.vars_).empty());

  const auto side = pv::new_sidebar_data(0, {}, p.vars_);
  // The sidebar looks at target 0 alone, so the -1 that d has for its second target does not
  // matter. The regression pipeline follows the classification ones, each with the name of its own
  // score.
  ASSERT_EQ(side.size(), 5u);
  EXPECT_EQ(side.back().description_, "R-squared");
  EXPECT_EQ(side[0].description_, "AUC");
  EXPECT_EQ(side[0].title_, "a");  // 0.9 three times: by name
}

TEST(PipelinePages, NoScoresGiveFiveColumns) {
  Project p;
  p.pipe("x").targets_ = {"t1", "t2"};
  const auto rows = pv::new_fitted_pipelines_data({}, p.vars_);
  ASSERT_EQ(rows.size(), 1u);
  // Without any scores there are no score columns left; several targets are joined by a comma and
  // a space.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"x", "", "", "t1, t2", ""}));
}

TEST(PipelinePages, Curves) {
  Project p;
  auto& pipe = p.pipe("p");
  // The outer lists have one entry per target, so this pipeline has curves for target 0 only.
  pipe.scores_.fpr_ = {{0.5}};
  pipe.scores_.tpr_ = {{0.75}};
  pipe.scores_.prediction_min_ = {0.0};
  pipe.scores_.prediction_step_size_ = {0.25};
  pipe.scores_.accuracy_curves_ = {{0.6, 0.7, 0.65}};
  // The stored curve has a single point, 0.5 and 0.75. The corners (1, 1) and (0, 0) are added
  // around it, from the high end to the low one.
  EXPECT_EQ(dump(pv::new_curve("roc", "p", 0, p.vars_)),
            "{\"data\":[1,0.75,0],\"labels\":[1,0.5,0]}");
  // The labels are thresholds: the minimum plus one step for the first value, then a step more for
  // each, so 0.25, 0.5 and 0.75.
  EXPECT_EQ(dump(pv::new_curve("accuracy", "p", 0, p.vars_)),
            "{\"data\":[0.6,0.7,0.65],\"labels\":[0.25,0.5,0.75]}");
  // One target too far and a negative one both give an empty curve, as does an unknown pipeline
  // below.
  for (const std::int64_t t : {std::int64_t{1}, std::int64_t{-1}}) {
    EXPECT_EQ(dump(pv::new_curve("roc", "p", t, p.vars_)),
              "{\"data\":[],\"labels\":[]}");
  }
  EXPECT_EQ(dump(pv::new_curve("lift", "missing", 0, p.vars_)),
            "{\"data\":[],\"labels\":[]}");
}

TEST(PipelinePages, ScoreHistory) {
  Project p;
  auto& pipe = p.pipe("p");
  pipe.scores_.auc_ = {0.5, 0.7};
  structs::ScoreHistory later, earlier;
  later.date_time_ = "2021-03-05 10:00:00";
  later.auc_ = {0.5, 0.7};
  later.set_used_ = "s";
  earlier.date_time_ = "2021-03-04 09:00:00";
  earlier.auc_ = {0.25, 0.75};
  // The later entry is stored first, so the rows can be in order of time only if they are sorted.
  pipe.scores_.history_ = {later, earlier};
  auto rows = pv::new_score_history("p", 0, p.vars_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2021-03-04 09:00:00", "--",
                                               "0.25", "--", ""}));
  // A target of -1 asks for the average over the targets: (0.5 + 0.7) / 2 = 0.6.
  rows = pv::new_score_history("p", -1, p.vars_);
  EXPECT_EQ(rows[1][2], "0.6");
  // For a target that does not exist the rows stay, with "--" in place of the scores.
  rows = pv::new_score_history("p", 2, p.vars_);
  EXPECT_EQ(rows[1][2], "--");
  EXPECT_TRUE(pv::new_score_history("q", 0, p.vars_).empty());
}

TEST(PipelinePages, ImportancesAndFeatureTable) {
  Project p;
  auto& pipe = p.pipe("p");
  auto& s = pipe.scores_;
  // A label is built from the third and second text of a description, joined by a dot: "t" and "a"
  // give "t.a".
  s.column_descriptions_ = {{"", "a", "t"}, {"", "b", "t"}, {"", "c", "t"}};
  s.column_importances_ = {{0.5}, {0.125}, {0.25}};
  auto chart = pv::new_column_importances("p", 0, p.vars_);
  // Importances are shown as percentages, largest first, and the labels must move with them: 0.25
  // belongs to c, so "t.c" comes before "t.b".
  EXPECT_EQ(chart.labels_, (std::vector<std::string>{"t.a", "t.c", "t.b"}));
  EXPECT_EQ(chart.data_, (std::vector<double>{50, 25, 12.5}));
  EXPECT_EQ(dump(pv::new_column_importances("p", 1, p.vars_).to_json()),
            "{\"data\":[[]],\"labels\":[]}");

  s.feature_names_ = {"f0", "f1", "f2"};
  // The outer list runs over the features and the inner one over the targets.
  s.feature_importances_ = {{0.25}, {0.5}, {0.125}};
  s.feature_correlations_ = {{-0.9}, {0.1}, {0.5}};
  // The running sum is taken after sorting: 50, then 50 + 25 = 75, then 75 + 12.5 = 87.5. Summed
  // in stored order it would start with 25.
  EXPECT_EQ(
      pv::new_feature_importances("p", 0, "cumulativeimportance", {}, p.vars_)
          .data_,
      (std::vector<double>{50, 75, 87.5}));
  EXPECT_EQ(
      pv::new_feature_importances("p", 0, "importance", {}, p.vars_).data_,
      (std::vector<double>{50, 25, 12.5}));
  // Correlations are sorted by their signed value, not by their size, so -0.9 comes last. They are
  // not turned into percentages.
  EXPECT_EQ(pv::new_correlations("p", 0, "correlation", {}, p.vars_).data_,
            (std::vector<double>{0.5, 0.1, -0.9}));
  // An unknown sort key falls back to the importance: 0.5 for f1, 0.25 for f0, 0.125 for f2.
  EXPECT_EQ(pv::new_correlations("p", 0, "whatever", {}, p.vars_).labels_,
            (std::vector<std::string>{"f1", "f0", "f2"}));
  EXPECT_TRUE(
      pv::new_correlations("p", 0, "correlation", {"name=none"}, p.vars_)
          .labels_.empty());

  // The second list has only two entries for three features, which is what makes the table keep
  // the stored order and leave a gap for f2.
  s.feature_correlations_ = {{0.123456}, {0.0000123}, {12}};
  s.feature_importances_ = {{12346}, {0.5}};
  const auto table = pv::new_feature_table("p", "importance", 0, {}, p.vars_);
  // Importances do not match the features: stored order.
  ASSERT_EQ(table.size(), 3u);
  // Four significant digits again: 0.123456 becomes 0.1235 and 12346 becomes 1.235e+04.
  EXPECT_EQ(table[0],
            (std::vector<std::string>{"f0", "0.1235", "1.235e+04", ""}));
  EXPECT_EQ(table[1], (std::vector<std::string>{"f1", "1.23e-05", "0.5", ""}));
  // The whole number 12 is shown without decimals, and the missing importance as "--".
  EXPECT_EQ(table[2], (std::vector<std::string>{"f2", "12", "--", ""}));
  // The values exist for target 0 only, so a row for target 1 has neither a correlation nor an
  // importance.
  for (const auto& row : pv::new_feature_table("p", "x", 1, {}, p.vars_)) {
    EXPECT_EQ(row[1], "--");
    EXPECT_EQ(row[2], "--");
  }
}

TEST(PipelinePages, PageRecordsAndEmptyForms) {
  Project p;
  auto& pipe = p.pipe("p");
  pipe.scores_.auc_ = {0.5};
  pipe.targets_ = {"y"};
  // The learner needs no more than its type here: the page record only counts the learners.
  pipe.feature_learners_.push_back(
      monitor::api::commands::json::parse_object("{\"type_\":\"Vesko\"}"));
  EXPECT_EQ(dump(pv::new_get_pipeline_data("p", 0, {}, p.vars_)),
            "{\"DefaultFilters\":[\"name LIKE feature_\",\"name NOT LIKE "
            "feature_\",\"sql LIKE AVG\",\"sql LIKE SUM\",\"sql NOT LIKE "
            "AVG\",\"sql NOT LIKE SUM\"],\"HasClassificationScores\":true,"
            "\"HasRegressionScores\":false,\"NumFeatureLearners\":1,"
            "\"NumPredictors\":0,\"NumPreprocessors\":0,\"Targets\":[\"y\"]}");
  // For an unknown pipeline the filters and targets are null, not empty lists, so a reader of this
  // JSON has to expect both forms.
  EXPECT_EQ(dump(pv::new_get_pipeline_data("q", 0, {}, p.vars_)),
            "{\"DefaultFilters\":null,\"HasClassificationScores\":false,"
            "\"HasRegressionScores\":false,\"NumFeatureLearners\":0,"
            "\"NumPredictors\":0,\"NumPreprocessors\":0,\"Targets\":null}");
  EXPECT_EQ(pv::new_data_model("q", p.vars_), "");
  const auto list = dump(pv::new_list_pipelines_data({}, p.vars_));
  EXPECT_NE(list.find("\"Dialects\":[\"bigquery\",\"human-readable sql\","
                      "\"mysql\",\"postgres\",\"spark sql\",\"sqlite3\","
                      "\"tsql\"]"),
            std::string::npos);
  EXPECT_NE(
      list.find("\"HasClassificationScores\":true,\"HasRegressionScores\":"
                "false"),
      std::string::npos);
}

TEST(PipelinePages, HyperparameterTables) {
  Project p;
  auto& pipe = p.pipe("p");
  namespace json = monitor::api::commands::json;
  // The records are chosen for their edge cases: a list of aggregations, a delta_t_ of -1, one
  // large enough to be shown with an exponent, a record with nothing but a type, and a type that
  // is not a text.
  for (const char* learner :
       {"{\"type_\":\"KiteSpan\",\"aggregation_\":[\"AVG\",\"SUM\"],"
        "\"delta_t_\":-1}",
        "{\"type_\":\"Quillan\"}", "{\"type_\":\"Dravik\",\"delta_t_\":100000}",
        "{\"type_\":\"Vesko\"}", "{\"type_\":7}"}) {
    pipe.feature_learners_.push_back(json::parse_object(learner));
  }
  for (const char* predictor : {"{\"type_\":\"XGBoostClassifier\"}",
                                "{\"type_\":\"LinearRegression\"}"}) {
    pipe.predictors_.push_back(json::parse_object(predictor));
  }
  for (const char* pre :
       {"{\"type_\":\"Mapping\",\"aggregation_\":[\"AVG\"],\"min_freq_\":3}",
        "{\"type_\":\"CategoryTrimmer\"}", "{\"type_\":\"Substring\"}",
        "{\"type_\":\"Imputation\"}", "{\"type_\":\"Seasonal\"}"}) {
    pipe.preprocessors_.push_back(json::parse_object(pre));
  }
  const auto fl = [&](std::int64_t _i) {
    return pv::new_feature_learner_hyperparameters("p", _i, p.vars_);
  };
  EXPECT_EQ(fl(0).size(), 10u);
  EXPECT_EQ(fl(0)[1][2], "AVG, SUM");
  // A delta_t_ of -1 is shown as "--", not as a number.
  EXPECT_EQ(fl(0)[2][2], "--");
  // The help texts are the keys' meanings in the record table.
  EXPECT_EQ(fl(0)[5][1].rfind("Aggregations also under conditions on each", 0),
            0u);
  EXPECT_EQ(fl(1).size(), 19u);
  EXPECT_EQ(fl(2).size(), 12u);
  // The 100000 given above, in the short form that numbers take in these tables.
  EXPECT_EQ(fl(2)[1][2], "1e+05");
  const auto vesko = fl(3);
  ASSERT_EQ(vesko.size(), 12u);
  EXPECT_EQ(vesko[0],
            (std::vector<std::string>{
                "type", "What kind of feature learner is used.", "Vesko"}));
  EXPECT_EQ(vesko[9][1].rfind("Scales the number of rows each feature", 0), 0u);
  // The record whose type is a number has no table. Neither have the indices just past the end and
  // below 0.
  EXPECT_TRUE(fl(4).empty());
  EXPECT_TRUE(fl(5).empty());
  EXPECT_TRUE(fl(-1).empty());
  const auto xgb = pv::new_predictor_hyperparameters("p", 0, p.vars_);
  ASSERT_EQ(xgb.size(), 20u);
  // The class name in the record is shortened for display.
  EXPECT_EQ(xgb[0][2], "XGBoost");
  EXPECT_EQ(pv::new_predictor_hyperparameters("p", 1, p.vars_).size(), 3u);
  const auto pre = [&](std::int64_t _i) {
    return pv::new_preprocessor_hyperparameters("p", _i, p.vars_);
  };
  EXPECT_EQ(pre(0).size(), 4u);
  EXPECT_EQ(pre(0)[0][2], "Mapping");
  EXPECT_EQ(pre(0)[1][2], "AVG");
  EXPECT_EQ(pre(0)[2][2], "3");
  EXPECT_EQ(pre(1).size(), 3u);
  EXPECT_EQ(pre(2).size(), 4u);
  EXPECT_EQ(pre(3).size(), 2u);
  // A type without settings of its own in the table still has the row that names it.
  EXPECT_EQ(pre(4).size(), 1u);
}

// Each row of a learner's table shows the value of its own setting: every
// number of a learner set to a value of its own (and its booleans to
// opposite values), each row's value is the one of the key that the row
// names, so that two values written in each other's place fail.
TEST(PipelinePages, EachHyperparameterRowShowsItsOwnSetting) {
  namespace json = monitor::api::commands::json;
  // The test works in two passes: it reads the table of a learner with default settings to learn
  // the row names, then builds a record with a distinct number for each of them and reads the
  // table again.
  for (const char* type : {"KiteSpan", "Quillan", "Dravik", "Vesko"}) {
    // A failure inside this round is reported together with the type of the learner.
    SCOPED_TRACE(type);
    Project p;
    auto& pipe = p.pipe("p");
    pipe.feature_learners_.push_back(
        json::parse_object(std::string("{\"type_\":\"") + type + "\"}"));
    const auto defaults =
        pv::new_feature_learner_hyperparameters("p", 0, p.vars_);
    ASSERT_FALSE(defaults.empty());
    // The settings by the row's name, each with a value no other one has.
    std::string learner = std::string("{\"type_\":\"") + type + "\"";
    std::map<std::string, std::string> expected;
    // Counting up from 11 gives each number a value that no other row of this table has, so two
    // exchanged rows cannot cancel out.
    int next = 11;
    bool flag = true;
    for (const auto& row : defaults) {
      const auto& name = row[0];
      const auto& value = row[2];
      // These rows hold text or lists, for which a number would be no valid setting.
      if (name == "type" || name == "aggregation" || name == "loss_function") {
        continue;
      }
      // The kind of a setting is taken from how its default is shown. Two values cannot tell many
      // booleans apart, but alternating them makes neighbours differ.
      if (value == "true" || value == "false") {
        expected[name] = flag ? "true" : "false";
        flag = !flag;
      } else {
        expected[name] = std::to_string(next++);
      }
      // The key in the record is the name of the row with an underscore added: the row delta_t is
      // set through "delta_t_".
      learner += ",\"" + name + "_\":" + expected[name];
    }
    learner += "}";
    pipe.feature_learners_.clear();
    pipe.feature_learners_.push_back(json::parse_object(learner));
    const auto rows = pv::new_feature_learner_hyperparameters("p", 0, p.vars_);
    // Changing values must not add or remove rows; otherwise the comparison below would cover a
    // different set of settings.
    ASSERT_EQ(rows.size(), defaults.size()) << learner;
    for (const auto& row : rows) {
      const auto it = expected.find(row[0]);
      // The rows skipped in the first pass have no expected value.
      if (it == expected.end()) {
        continue;
      }
      if (it->second == "true" || it->second == "false") {
        EXPECT_EQ(row[2], it->second) << row[0] << " of " << learner;
      } else {
        // Numbers are compared by value because the table may write them in another form, as it
        // shows 100000 as 1e+05.
        EXPECT_EQ(std::stod(row[2]), std::stod(it->second))
            << row[0] << " shows " << row[2] << " of " << learner;
      }
    }
  }
}

// The same for the predictors and preprocessors: each row's value is the
// one of the key that the row names (a row "name" shows the key "name_").
TEST(PipelinePages, EachPredictorAndPreprocessorRowShowsItsOwnSetting) {
  namespace json = monitor::api::commands::json;
  using Table = std::vector<std::vector<std::string>>;
  // The flag chooses both the list that the record goes into and the page function that reads it.
  struct Case {
    const char* type;
    bool predictor;
  };
  const std::vector<Case> cases = {
      {"LinearRegression", true},  {"LogisticRegression", true},
      {"XGBoostClassifier", true}, {"XGBoostRegressor", true},
      {"XGBoostPredictor", true},  {"CategoryTrimmer", false},
      {"Imputation", false},       {"Mapping", false},
      {"Substring", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Project p;
    auto& pipe = p.pipe("p");
    // Both lists have the same type, so the conditional yields a reference to the pipeline's own
    // list and not a copy; rows_of changes the pipeline through it.
    auto& list = c.predictor ? pipe.predictors_ : pipe.preprocessors_;
    // The list is emptied first, so the given record is its only entry and index 0 is the one
    // read.
    const auto rows_of = [&](const std::string& _record) -> Table {
      list.clear();
      list.push_back(json::parse_object(_record));
      return c.predictor
                 ? pv::new_predictor_hyperparameters("p", 0, p.vars_)
                 : pv::new_preprocessor_hyperparameters("p", 0, p.vars_);
    };
    const auto defaults =
        rows_of(std::string("{\"type_\":\"") + c.type + "\"}");
    // A table with only the type row would leave nothing to check.
    ASSERT_GT(defaults.size(), 1u);
    std::string record = std::string("{\"type_\":\"") + c.type + "\"";
    std::map<std::string, std::string> expected;
    int next = 11;
    bool flag = true;
    for (const auto& row : defaults) {
      const auto& name = row[0];
      const auto& value = row[2];
      // The value counts as a number if it holds only digits, signs, points and the letter e. That
      // includes "--", so a setting without a default value is given a number too.
      const bool number =
          !value.empty() &&
          value.find_first_not_of("0123456789.-e+") == std::string::npos;
      // Rows with other texts are left at their defaults and not compared.
      if (name == "type" || (!number && value != "true" && value != "false")) {
        continue;
      }
      if (value == "true" || value == "false") {
        expected[name] = flag ? "true" : "false";
        flag = !flag;
      } else {
        expected[name] = std::to_string(next++);
      }
      record += ",\"" + name + "_\":" + expected[name];
    }
    record += "}";
    // Without this check a table in which no row was recognised would pass, as the loop below
    // would skip each row.
    ASSERT_GT(expected.size(), 0u);
    const auto rows = rows_of(record);
    ASSERT_EQ(rows.size(), defaults.size()) << record;
    for (const auto& row : rows) {
      const auto it = expected.find(row[0]);
      if (it == expected.end()) continue;
      if (it->second == "true" || it->second == "false") {
        EXPECT_EQ(row[2], it->second) << row[0] << " of " << record;
      } else {
        EXPECT_EQ(std::stod(row[2]), std::stod(it->second))
            << row[0] << " shows " << row[2] << " of " << record;
      }
    }
  }
}

TEST(FeaturePages, SqlFilesAndPlots) {
  Project p;
  auto& pipe = p.pipe("pipe");
  pipe.targets_ = {"y"};
  auto& s = pipe.scores_;
  s.feature_names_ = {"feature_1", "feature_2"};
  s.feature_importances_ = {{0.25}, {0.75}};
  s.feature_densities_ = {{0, 1, 3}, {0, 0}};
  s.labels_ = {{1, 2, 3}, {1, 2}};
  s.average_targets_ = {{{9, 8, 7}}, {{1, 1}}};
  // The first entry is a staging table that both features depend on. The dependencies are
  // positions in this list, so [0] means the staging table.
  p.write("pipelines/pipe/SQL/dependencies.json",
          "{\"dependencies_\":[{\"dependencies_\":[],\"file_name_\":\"0.sql\","
          "\"table_name_\":\"staging\"},{\"dependencies_\":[0],\"file_name_\":"
          "\"1.sql\",\"table_name_\":\"feature_1\"},{\"dependencies_\":[0],"
          "\"file_name_\":\"2.sql\",\"table_name_\":\"feature_2\"}]}");
  p.write("pipelines/pipe/SQL/0.sql", "CREATE TABLE staging;");
  p.write("pipelines/pipe/SQL/1.sql", "SELECT AVG(x)");
  p.write("pipelines/pipe/SQL/2.sql", "SELECT SUM(x)");
  // The code is found through the table name, which leads to the file name: "feature_1" leads to
  // 1.sql. The staging table is not part of the answer.
  EXPECT_EQ(fv::load_feature_sql("pipe", {"feature_1", "feature_2"}, p.vars_),
            (std::vector<std::string>{"SELECT AVG(x)", "SELECT SUM(x)"}));
  EXPECT_TRUE(fv::load_feature_sql("pipe", {}, p.vars_).empty());
  EXPECT_EQ(fv::new_sql_code("pipe", 2, p.vars_), "SELECT SUM(x)");
  // There is no file 9.sql, so the code of 0.sql is shown instead.
  EXPECT_EQ(fv::new_sql_code("pipe", 9, p.vars_), "CREATE TABLE staging;");
  EXPECT_EQ(fv::new_sql_code("other", 1, p.vars_), "");
  // A name that would lead out of the folder of pipelines gives an empty text.
  EXPECT_EQ(fv::new_sql_code("..", 1, p.vars_), "");
  // This file is not listed in dependencies.json and is shown all the same, so the number alone
  // selects it. The limit lies between 49999 characters, which are shown, and 50000, which are
  // replaced by the message.
  p.write("pipelines/pipe/SQL/3.sql", std::string(49999, 'x'));
  EXPECT_EQ(fv::new_sql_code("pipe", 3, p.vars_).size(), 49999u);
  p.write("pipelines/pipe/SQL/3.sql", std::string(50000, 'x'));
  EXPECT_EQ(fv::new_sql_code("pipe", 3, p.vars_),
            "-- The size of this code snippet is 50000 characters,\n"
            "-- which is too large to be displayed!\n"
            "-- If you want to look at complicated code snippets like this,\n"
            "-- you can go to 'Pipelines' view and click on the code icon\n"
            "-- on the right-hand side of the 'Fitted pipelines' table\n"
            "-- to transpile the entire pipeline to SQL code.");

  const auto data = fv::new_feature_data("pipe", p.vars_);
  EXPECT_EQ(data.dependencies_.size(), 3u);
  EXPECT_EQ(data.dependencies_[1].dependencies_,
            (std::vector<std::int64_t>{0}));
  // Empty bins are dropped together with their labels, and the rest is divided by the sum: 1 / 4
  // and 3 / 4 at the labels 2 and 3.
  EXPECT_EQ(dump(fv::new_feature_densities("pipe", 0, p.vars_).to_json()),
            "{\"data\":[0.25,0.75],\"labels\":[2,3]}");
  // All bins of the second feature are empty, so the sum to divide by would be 0; the answer is an
  // empty plot.
  EXPECT_EQ(dump(fv::new_feature_densities("pipe", 1, p.vars_).to_json()),
            "{\"data\":[],\"labels\":[]}");
  EXPECT_EQ(dump(fv::new_feature_densities("pipe", -1, p.vars_).to_json()),
            "{\"data\":[],\"labels\":[]}");
  // The bin with density 0 is left out here too, so the 9 at label 1 is missing.
  EXPECT_EQ(dump(fv::new_average_targets("pipe", 0, 0, p.vars_).to_json()),
            "{\"data\":[8,7],\"labels\":[2,3]}");
  EXPECT_EQ(dump(fv::new_average_targets("pipe", 0, 1, p.vars_).to_json()),
            "{\"data\":[],\"labels\":[]}");

  // The match ignores case: "sum" finds the code with SUM.
  auto side = fv::new_sidebar_data("pipe", 0, {"sql LIKE sum"}, p.vars_);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].title_, "feature_2");
  // For a target that does not exist the features are still listed, with the value 0.
  side = fv::new_sidebar_data("pipe", 5, {}, p.vars_);
  ASSERT_EQ(side.size(), 2u);
  EXPECT_EQ(side[0].value_, 0.0);
  // s refers to the record inside the project, so this changes what the next call sees. With one
  // importance for two features the sidebar is empty.
  s.feature_importances_.pop_back();
  EXPECT_TRUE(fv::new_sidebar_data("pipe", 0, {}, p.vars_).empty());
}

namespace tr = monitor::views::transpilation;

TEST(SaveSqlCode, FileNamesAndContents) {
  Project p;
  const auto dir = p.dir_ + "/out/sub";
  // Two empty lines separate the statements, each of which goes into a file of its own. The same
  // table name occurs twice to show that the running number keeps the files apart.
  tr::save_sql_code(
      "CREATE TABLE `FEATURE_1_1` (x `y`)\n\n\nCREATE TABLE `a.b`;\n\n\n"
      "SELECT 1;\n\n\nCREATE TABLE `a.b`;",
      dir, "mysql");
  const auto read = [](const std::string& _path) {
    std::ifstream in(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The name comes from the first quoted identifier, in lower case; the later `y` is not used.
  EXPECT_EQ(read(dir + "/0001_feature_1_1.sql"),
            "CREATE TABLE `FEATURE_1_1` (x `y`)");
  // The dot of the table name becomes an underscore, so the only dot left is that of the
  // extension.
  EXPECT_EQ(read(dir + "/0002_a_b.sql"), "CREATE TABLE `a.b`;");
  // A statement without a quoted name is called "feature".
  EXPECT_EQ(read(dir + "/0003_feature.sql"), "SELECT 1;");
  EXPECT_TRUE(Poco::File(dir + "/0004_a_b.sql").exists());

  // An empty text still counts as one statement and gives one file.
  tr::save_sql_code("", p.dir_ + "/empty", "sqlite3");
  EXPECT_TRUE(Poco::File(p.dir_ + "/empty/0001_feature.sql").exists());
  // In this dialect names stand in square brackets, and again the first one is used: the database,
  // not the table.
  tr::save_sql_code("SELECT x INTO [DB].[T1] FROM y", p.dir_ + "/t", "tsql");
  EXPECT_TRUE(Poco::File(p.dir_ + "/t/0001_db.sql").exists());
  // Each of the four dots becomes an underscore and the slashes are dropped, so the name cannot
  // lead out of the folder. The fifth underscore in the file name follows the number.
  tr::save_sql_code("CREATE TABLE \"../../evil/x\";", p.dir_ + "/q",
                    "postgres");
  EXPECT_TRUE(Poco::File(p.dir_ + "/q/0001_____evilx.sql").exists());
  try {
    tr::save_sql_code("x", p.dir_ + "/never", "oracle");
    // Reached only if the call above did not throw.
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Unknown dialect: 'oracle'");
  }
  // The dialect is checked before anything is written, so a refused call leaves no folder behind.
  EXPECT_FALSE(Poco::File(p.dir_ + "/never").exists());
  p.write("afile", "x");
  // A plain file stands where the folder should be, so the folder cannot be created, and that is
  // reported as an exception.
  EXPECT_THROW(tr::save_sql_code("x", p.dir_ + "/p/afile", "sqlite3"),
               std::runtime_error);
  // A quote inside the name ends it, while one at the start is skipped.
  EXPECT_EQ(tr::edit_file_name("a\"b"), "a");
  EXPECT_EQ(tr::edit_file_name("\"ab"), "ab");
  // The characters <>:|?* are removed, and the dot becomes an underscore.
  EXPECT_EQ(tr::edit_file_name("x<>:|?*.y"), "x_y");
}

}  // namespace
