// The page routes against the real monitor and the real engine: data
// frames, columns and databases of running projects, and the pipeline and
// feature pages on pipeline records posted over TCP as the engine posts
// them.

#include "monitor/pages/PagesWithEngine.hpp"

namespace kelto::test::monitor {
namespace {

// A saved pipeline that the project's start cannot load is named on the
// pipelines page (and in the monitor's log), not dropped silently; the
// others load.
TEST_F(PagesWithEngine, ASavedPipelineThatDoesNotLoadIsNamedOnThePage) {
  // The object file holds an empty JSON object, so it exists and parses but has none of a
  // pipeline's fields. It has to be in place before setproject, because that command is what
  // starts the project and loads the saved pipelines.
  const auto folder = monitor_->projects_dir() + "/p1/pipelines/broken";
  Poco::File(folder).createDirectories();
  std::ofstream(folder + "/obj.json") << "{}";
  const auto replies = monitor_->command("setproject", "\"p1\"");
  // The size check comes first because the success line is the second to last reply: with fewer
  // than two replies the unsigned subtraction would wrap around and index far out of range.
  ASSERT_GE(replies.size(), 2u) << monitor_->err();
  EXPECT_EQ(replies[replies.size() - 2], "Success!");
  const auto list = get(http_, "/getlistpipelinesdata/p1");
  // The match stops after the colon and blank, so the reason that follows is left open. The log is
  // searched for the same sentence without the colon.
  EXPECT_NE(list.find("\"LoadFailures\":[\"Unable to load pipelines "
                      "'broken' of project 'p1': "),
            std::string::npos)
      << list;
  EXPECT_NE(monitor_->err().find("Unable to load pipelines 'broken' of "
                                 "project 'p1'"),
            std::string::npos);
}

// One frame goes through its whole life: uploaded, saved, dropped from memory, loaded again and
// deleted. Where a page depends on a notice from the engine the test waits with eventually(); the
// list of saved frames is read with a plain get, as it must be right by the time the action has
// answered.
TEST_F(PagesWithEngine, DataFramePagesFollowTheEnginesNotices) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  // Empty forms first.
  EXPECT_EQ(get(http_, "/getmemsize/p1"), "{\"labels\":[],\"data\":[]}");
  // A running project without frames gives one empty series, [[]], while an unknown project gives
  // no series at all, []. The memory page above has no such difference: it gives [] for the
  // running project as well.
  EXPECT_EQ(get(http_, "/getnumrows/p1"), "{\"labels\":[],\"data\":[[]]}");
  EXPECT_EQ(get(http_, "/getnumrows/nope"), "{\"labels\":[],\"data\":[]}");
  EXPECT_EQ(get(http_, "/getmemsize/"), "{\"labels\":[],\"data\":[]}");
  EXPECT_EQ(get(http_, "/getdataframesdata/p1"), "{\"data\":[]}");

  // The roles decide how the columns are listed later: c comes before n on the pages below,
  // although n is first in the uploaded JSON.
  apidata::Roles roles;
  roles.numerical = {"n"};
  roles.categorical = {"c"};
  upload(port, "population", roles,
         "{\"n\":[1,2,3,4,10],\"c\":[\"a\",\"b\",\"a\",\"a\",\"c\"]}");
  // Everything down to the delete relies on this wait: until the engine's notice has arrived, the
  // monitor does not list the frame.
  EXPECT_TRUE(eventually(http_, "/getnumrows/p1",
                         "{\"labels\":[\"population\"],\"data\":[[5]]}"));
  const auto table = get(http_, "/getdataframesdata/p1");
  // rfind with position 0 is a starts-with test. It fixes the name, the 5 rows and the 2 columns,
  // and leaves the cells after them open.
  EXPECT_EQ(table.rfind("{\"data\":[[\"population\",\"5\",\"2\",\"", 0), 0u)
      << table;
  EXPECT_EQ(get(http_, "/getdataframedata/p1/population"),
            "{\"ColNames\":[\"c\",\"n\"],\"Roles\":[\"categorical\","
            "\"numerical\"],\"Units\":[\"\",\"\"]}");
  EXPECT_EQ(get(http_, "/getdataframesidebardata/p1"),
            "{\"ListItems\":[{\"Description\":\"Number of rows\",\"Title\":"
            "\"population\",\"Value\":5}]}");

  // Rows pages: the engine's text, or an empty body.
  const auto content =
      get(http_, "/getdataframecontent/p1/population/draw=1&length=2&start=0");
  // Only the presence of the draw key is checked, since the text is the engine's own.
  EXPECT_NE(content.find("\"draw\""), std::string::npos) << content;
  int status = 0;
  // The length is missing here, and below draw is not a number. Both give an empty body, and the
  // status stays 200, so a caller can't tell a malformed query from the status.
  EXPECT_EQ(
      get(http_, "/getdataframecontent/p1/population/draw=1&start=0", &status),
      "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(
      get(http_, "/getdataframecontent/p1/population/draw=x&length=2&start=0"),
      "");
  // The query is well formed, so even for an unknown frame there is some text to pass on; only a
  // malformed query leaves the body empty.
  EXPECT_NE(
      get(http_, "/getdataframecontent/p1/nosuch/draw=1&length=2&start=0"), "");

  // Actions: 204, and the lists follow the engine's notices.
  auto r = http(http_, "POST", "/deletedataframe/p1");
  // The route needs a project and a frame name. With only p1 in the path it is refused before any
  // frame is touched, which is why population can still be saved in the next step.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Expected 2 variables, got 1");
  EXPECT_EQ(http(http_, "POST", "/savedataframe/p1/population").status, 204);
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"),
            "{\"data\":[[\"population\",\"\"]]}");
  // This removes the frame from the engine's memory but keeps its file: the row count empties
  // while the saved list still has population. The load that follows depends on that file and
  // brings back all 5 rows.
  EXPECT_EQ(
      http(http_, "POST", "/deletedataframefrommemonly/p1/population").status,
      204);
  EXPECT_TRUE(
      eventually(http_, "/getnumrows/p1", "{\"labels\":[],\"data\":[[]]}"));
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"),
            "{\"data\":[[\"population\",\"\"]]}");
  EXPECT_EQ(http(http_, "POST", "/loaddataframe/p1/population").status, 204);
  EXPECT_TRUE(eventually(http_, "/getnumrows/p1",
                         "{\"labels\":[\"population\"],\"data\":[[5]]}"));
  // The plain delete removes both copies, so the saved list ends up empty too, unlike after the
  // memory-only delete above.
  EXPECT_EQ(http(http_, "POST", "/deletedataframe/p1/population").status, 204);
  EXPECT_TRUE(
      eventually(http_, "/getnumrows/p1", "{\"labels\":[],\"data\":[[]]}"));
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"), "{\"data\":[]}");
  // For a project that is not running, an action answers 500 with a message, whereas the listing
  // pages above answer with an empty form.
  r = http(http_, "POST", "/savedataframe/nope/x");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "No project called 'nope' is currently running.");
}

// The saved frames are files in the project's folder: a suspended project
// lists them as well, and a name that is no project name reads no folder.
TEST_F(PagesWithEngine, ASuspendedProjectListsItsSavedFrames) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  apidata::Roles roles;
  roles.numerical = {"n"};
  // The names are uploaded in reverse alphabetical order, so the expected list below can only
  // match if the page sorts them; upload order would give weather first.
  for (const char* name : {"weather", "stations", "readings"}) {
    upload(port, name, roles, "{\"n\":[1,2,3]}");
    ASSERT_EQ(
        http(http_, "POST", std::string("/savedataframe/p1/") + name).status,
        204);
  }
  const std::string saved =
      "{\"data\":[[\"readings\",\"\"],[\"stations\",\"\"],[\"weather\",\"\"]]}";
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"), saved);
  const auto replies = monitor_->command("suspendproject", "\"p1\"");
  // back() on an empty vector is undefined behaviour, so the emptiness check has to be fatal and
  // has to come first.
  ASSERT_FALSE(replies.empty());
  ASSERT_EQ(replies.back(), "Success!") << monitor_->err();
  // Suspending separates the two lists: the frames in memory are gone with the engine, the saved
  // ones are still read from disk.
  EXPECT_EQ(get(http_, "/getdataframesdata/p1"), "{\"data\":[]}");
  EXPECT_EQ(get(http_, "/getprojectdataframes/p1"), saved);
  // A project without a folder, and names that would leave the folder.
  Poco::File(monitor_->projects_dir() + "/data").createDirectories();
  // Percent-decoded, the last two encoded names are ".." and "p1/../p1". The latter would resolve
  // to p1's own folder, which holds three saved frames, so an empty answer shows that the name
  // itself is refused and not merely that nothing was found. All of them answer 200 with the empty
  // form, not an error.
  for (const char* target :
       {"/getprojectdataframes/nope", "/getprojectdataframes/%2E%2E",
        "/getprojectdataframes/", "/getprojectdataframes/p1%2F..%2Fp1"}) {
    int status = 0;
    EXPECT_EQ(get(http_, target, &status), "{\"data\":[]}") << target;
    EXPECT_EQ(status, 200) << target;
  }
}

// Both projects hold a frame called df with the same column names but different values, so a
// request sent to the wrong engine shows up as wrong numbers and not as a missing column.
TEST_F(PagesWithEngine, ColumnPagesAskEachProjectsOwnEngine) {
  const int port1 = start_project(*monitor_, "p1");
  ASSERT_GT(port1, 0) << monitor_->err();
  const int port2 = start_project(*monitor_, "p2");
  ASSERT_GT(port2, 0);
  apidata::Roles roles;
  roles.numerical = {"n"};
  roles.categorical = {"c"};
  roles.time_stamp = {"ts"};
  roles.target = {"y"};
  // These repeat the n columns of the two uploads below and must be changed together with them.
  // The averages are far apart, 22.5 / 6 = 3.75 for p1 and 650 / 3, about 216.67, for p2, so a
  // mix-up can't pass unnoticed.
  const std::vector<double> v1 = {1, 2, 3, 4, 10, 2.5};
  const std::vector<double> v2 = {100, 250, 300};
  upload(port1, "df", roles,
         "{\"n\":[1,2,3,4,10,2.5],\"c\":[\"a\",\"b\",\"a\",\"a\",\"c\",\"b\"],"
         "\"ts\":[1,2,3,4,5,6],\"y\":[0,1,0,1,1,0]}");
  upload(port2, "df", roles,
         "{\"n\":[100,250,300],\"c\":[\"x\",\"x\",\"y\"],\"ts\":[1,2,3],"
         "\"y\":[1,1,0]}");
  // Both frames must be known to the monitor before any column page is asked, hence the fatal
  // checks.
  ASSERT_TRUE(eventually(http_, "/getnumrows/p1",
                         "{\"labels\":[\"df\"],\"data\":[[6]]}"));
  ASSERT_TRUE(eventually(http_, "/getnumrows/p2",
                         "{\"labels\":[\"df\"],\"data\":[[3]]}"));

  // The summary equals a recomputation, for each project its own (p2 was
  // started last, so it is the engine client's current engine).
  for (const auto& [project, values] :
       std::vector<std::pair<std::string, std::vector<double>>>{{"p1", v1},
                                                                {"p2", v2}}) {
    // The expected figures are computed outside the engine, from the same values, and arrive as
    // text in the order of the labels below.
    const auto expected = python_summary(values);
    // The size check protects expected[i] in the loop below. A non-fatal failure with continue is
    // used so that the other project and the rest of the test still run.
    if (expected.size() != 6) {
      ADD_FAILURE() << "python3 did not answer";
      continue;
    }
    const auto summary = get(http_, "/calccolumnsummary/" + project + "/df/n");
    const std::string labels[] = {"Average",
                                  "Minimum",
                                  "Maximum",
                                  "Median",
                                  "Standard deviation",
                                  "Total number of non-NULL entries"};
    std::string want = "{\"data\":[";
    // Each of the six rows ends with a comma because a seventh always follows: the total number of
    // entries, taken from the vector's size. The columns have no NULLs, so it equals the non-NULL
    // count.
    for (int i = 0; i < 6; ++i) {
      want += "[\"" + labels[i] + "\",\"" + expected[i] + "\"],";
    }
    want += "[\"Total number of entries\",\"" + std::to_string(values.size()) +
            "\"]]}";
    EXPECT_EQ(summary, want) << project;
  }
  // A categorical column has its own set of figures: p2's c is x, x, y, which makes 2 distinct
  // categories in 3 entries.
  EXPECT_EQ(get(http_, "/calccolumnsummary/p2/df/c"),
            "{\"data\":[[\"Total number of distinct categories\",\"2\"],"
            "[\"Total number of non-NULL entries\",\"3\"],"
            "[\"Total number of entries\",\"3\"]]}");
  // An unknown column gives an empty table, not an error text.
  EXPECT_EQ(get(http_, "/calccolumnsummary/p2/df/zz"), "{\"data\":[]}");

  // The page record.
  EXPECT_EQ(get(http_, "/getcolumndata/p1/df/n"),
            "{\"ColIndex\":3,\"Names\":[\"ts\",\"y\",\"c\",\"n\"],\"Roles\":["
            "\"time stamp\",\"target\",\"categorical\",\"numerical\"],"
            "\"NumBins\":10}");
  // Position 1 is directly after the opening brace. An unknown column still gives a record, with
  // -1 as its index, while an unknown frame gives an empty body.
  EXPECT_EQ(get(http_, "/getcolumndata/p1/df/zz").find("\"ColIndex\":-1"), 1u);
  EXPECT_EQ(get(http_, "/getcolumndata/p1/nosuch/n"), "");

  // The plots equal what the engine computes, with the role label's blank
  // turned into the engine's underscore.
  const auto plots = ::monitor::api::engine::calc_column_plots(
      "ts", "time_stamp", "df", 10, "", "", {port1});
  // The checks below read feature_densities_[0] and labels_[0], so the test must stop here if the
  // engine returned no series.
  ASSERT_EQ(plots.feature_densities_.size(), 1u);
  std::vector<double> labels, shares;
  double sum = 0;
  // The page leaves out empty bins and shows shares, so the expected values are built the same
  // way. Densities of 2, 0 and 6, for example, become 0.25 and 0.75.
  for (std::size_t i = 0; i < plots.labels_[0].size(); ++i) {
    if (plots.feature_densities_[0][i] <= 0) continue;
    labels.push_back(plots.labels_[0][i]);
    shares.push_back(static_cast<double>(plots.feature_densities_[0][i]));
    sum += shares.back();
  }
  // The division has to wait until the loop is done, because the sum covers just the bins that
  // were kept.
  for (auto& s : shares) s /= sum;
  const auto density =
      get(http_, "/calccolumndensities/p1/ts/time stamp/df/10");
  Poco::JSON::Parser parser;
  const auto obj = parser.parse(density).extract<Poco::JSON::Object::Ptr>();
  const auto data = obj->getArray("data");
  ASSERT_TRUE(data) << density;
  // Equal sizes are required before the element checks: a bin too many or too few would shift the
  // pairs or read past the end of the array.
  ASSERT_EQ(data->size(), shares.size());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // The shares have been through a division and a round trip as JSON text, so they are compared
    // with the few units of rounding that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(data->getElement<double>(static_cast<unsigned>(i)),
                     shares[i]);
  }
  // The last segment is the number of bins. One that is not a number gives the empty form.
  EXPECT_EQ(get(http_, "/calccolumndensities/p1/ts/time stamp/df/x"),
            "{\"data\":[],\"labels\":[]}");
  EXPECT_EQ(get(http_, "/calccategoricalcorrelation/p1/c/categorical/df/10"),
            "{\"data\":[],\"labels\":[]}");
  const auto freq =
      get(http_, "/calccategoricalcolumnfrequencies/p2/c/categorical/df/10");
  EXPECT_NE(freq.find("\"labels\":["), std::string::npos) << freq;
  EXPECT_NE(freq.find("\"x\""), std::string::npos) << freq;
  // Value is the column's position, the same number as ColIndex in the column record, and
  // Description is its role with a blank, not an underscore.
  EXPECT_EQ(
      get(http_, "/getcolumnsidebardata/p1/df"),
      "{\"ListItems\":[{\"Description\":\"time stamp\",\"Title\":\"ts\","
      "\"Value\":0},{\"Description\":\"target\",\"Title\":\"y\",\"Value\":"
      "1},{\"Description\":\"categorical\",\"Title\":\"c\",\"Value\":2},"
      "{\"Description\":\"numerical\",\"Title\":\"n\",\"Value\":3}]}");
}

TEST_F(PagesWithEngine, DatabasePages) {
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  // The table is created on the engine directly, behind the monitor's back, so the pages can only
  // know it after the refresh that follows.
  EXPECT_EQ(engine_command(
                port, "{\"name_\":\"default\",\"type_\":\"Database.execute\"}",
                "CREATE TABLE pages_t (a INTEGER, b TEXT); INSERT INTO pages_t "
                "VALUES (1, 'x'), (2, 'y');"),
            "Success!");
  auto r = http(http_, "POST", "/refreshdb/p1");
  // Unlike the data frame actions, which answer 204, a refresh answers 200 with an empty body.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The fresh lists are stored before the route answers.
  const auto lister = get(http_, "/getdbtableslister/p1");
  EXPECT_NE(lister.find("[\"pages_t\",\"default\",\"\"]"), std::string::npos)
      << lister;
  EXPECT_NE(get(http_, "/getdatabasetablesidebardata/p1/default")
                .find("\"Title\":\"pages_t\""),
            std::string::npos);
  // An unknown connection gives an empty list, so the caller can't tell it from a connection
  // without tables.
  EXPECT_EQ(get(http_, "/getdatabasetablesidebardata/p1/other"),
            "{\"ListItems\":[]}");
  // Database columns have neither role nor unit, but both arrays still hold one blank string per
  // column, which keeps them aligned with ColNames.
  EXPECT_EQ(get(http_, "/getdatabasetabledata/p1/default/pages_t"),
            "{\"ColNames\":[\"a\",\"b\"],\"Roles\":[\"\",\"\"],\"Units\":[\"\","
            "\"\"]}");
  EXPECT_EQ(get(http_, "/getdatabasetabledata/p1/default/nosuch"),
            "{\"ColNames\":[],\"Roles\":[],\"Units\":[]}");
  const auto content = get(
      http_,
      "/getdatabasetablecontent/p1/default/pages_t/draw=1&length=5&start=0");
  EXPECT_NE(content.find("\"x\""), std::string::npos) << content;
  int status = 0;
  // Without the query segment the route answers the empty column record with 200. With an
  // incomplete query, below, it answers 500 and an empty body, while the data frame route gives
  // 200 for an incomplete query.
  EXPECT_EQ(get(http_, "/getdatabasetablecontent/p1/default/pages_t", &status),
            "{\"ColNames\":[],\"Roles\":[],\"Units\":[]}");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(
      get(http_, "/getdatabasetablecontent/p1/default/pages_t/draw=1", &status),
      "");
  EXPECT_EQ(status, 500);
  r = http(http_, "POST", "/refreshdb/nope");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "No project called 'nope' is currently running.");

  // A report without a connection removes its tables from the list.
  EXPECT_EQ(
      monitor_->command("postdatabasetables", "{\"other\":[\"t\"]}", "p1"),
      std::vector<std::string>{"Success!"});
  // The posted report names only the connection "other", and pages_t of "default" is gone: a
  // report replaces the whole list instead of being merged into it.
  EXPECT_EQ(get(http_, "/getdbtableslister/p1"),
            "{\"data\":[[\"t\",\"other\",\"\"]]}");
}

// A fitted pipeline exported as numbered files: joined by "\n\n\n" they
// are the engine's SQL text.
TEST_F(PagesWithEngine, ToSqlWritesTheEnginesCodeAsNumberedFiles) {
  namespace api = ::monitor::api;
  const int port = start_project(*monitor_, "p1");
  ASSERT_GT(port, 0) << monitor_->err();
  // The population has one row per id and the peripheral frame three, so the features have
  // something to aggregate over the join.
  apidata::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.target = {"y"};
  apidata::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.numerical = {"v"};
  std::string ids, ys, per_ids, vs;
  // This makes 40 population rows and 120 peripheral rows. Odd ids have target 1 and 5 added to
  // each v, so the target can be learned from v: id 2 has y 0 and v 0, 2, 4, while id 3 has y 1
  // and v 5, 8, 11.
  for (int i = 0; i < 40; ++i) {
    ids += (i ? "," : "") + std::string("\"") + std::to_string(i) + "\"";
    ys += (i ? "," : "") + std::to_string(i % 2);
    for (int j = 0; j < 3; ++j) {
      per_ids += (per_ids.empty() ? "" : ",") + std::string("\"") +
                 std::to_string(i) + "\"";
      vs += (vs.empty() ? "" : ",") + std::to_string(i * j + (i % 2) * 5);
    }
  }
  upload(port, "pop", pop_roles, "{\"id\":[" + ids + "],\"y\":[" + ys + "]}");
  upload(port, "per", per_roles,
         "{\"id\":[" + per_ids + "],\"v\":[" + vs + "]}");
  api::pipeline::Placeholder pop("pop");
  const api::pipeline::Placeholder per("per");
  pop.join(per, "id", "id", "", "", "", 0.0, 0.0, false, "many-to-many");
  auto pipe = api::pipeline::new_pipeline(pop, {per});
  pipe.port(port);
  pipe.add_feature_learner(api::featurelearning::new_kite_span());
  pipe.add_predictor(api::predictors::new_linear_regression());
  // The data was uploaded above under these names, so the objects made here carry only a name and
  // the port of the project's engine, with no roles or rows of their own.
  const auto frame = [port](const std::string& _name) {
    auto df = apidata::new_data_frame(_name, apidata::Roles());
    df.port(port);
    return std::make_shared<apidata::DataFrame>(df);
  };
  // FAIL returns from the test, so a failed fit is reported with its message and none of the
  // export steps below run on an unfitted pipeline.
  try {
    pipe.fit(nullptr, frame("pop"), {frame("per")});
  } catch (const std::exception& ex) {
    FAIL() << "fit: " << ex.what();
  }
  // The reference text must be asked for in the dialect that the requests below use, since it is
  // compared character by character with the files and with the download.
  api::pipeline::SQLParams params;
  params.dialect = "sqlite3";
  const auto expected = pipe.to_sql(params);
  // SQL code goes into the project's folder only.
  const auto dir = monitor_->projects_dir() + "/p1/sql out";
  // The keys are deliberately in mixed case, "dialect", "Directory" and "PIPELINE", and differ
  // from those of the download below: the route has to match them without regard to case. The
  // folder name contains a blank and does not exist yet, so the route has to create it.
  const auto r =
      http(http_, "POST", "/tosql/", {},
           "{\"dialect\":\"sqlite3\",\"Directory\":\"" + dir +
               "\",\"project\":\"p1\",\"PIPELINE\":\"" + pipe.name() + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  std::vector<std::string> files;
  Poco::File(dir).list(files);
  // A directory listing has no guaranteed order. Sorting by name restores the order of the code,
  // because the numbers are padded with zeros: 0002_ sorts before 0010_, where 2_ would sort after
  // 10_.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::string joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    char number[32];
    // The numbers start at 1 and have no gaps, so the file at index i must begin with i + 1, the
    // first one with 0001_.
    std::snprintf(number, sizeof(number), "%04zu_", i + 1);
    EXPECT_EQ(files[i].rfind(number, 0), 0u) << files[i];
    // The separator goes between files only. One at either end would make the joined text differ
    // from the engine's.
    if (i > 0) joined += "\n\n\n";
    joined += read_file(dir + "/" + files[i]);
  }
  EXPECT_EQ(joined, expected);
  // Asked for a download, the answer is the code and no file is written.
  const auto downloaded =
      http(http_, "POST", "/tosql/", {},
           "{\"Dialect\":\"sqlite3\",\"Download\":true,\"Directory\":\"" + dir +
               "y\",\"Project\":\"p1\",\"Pipeline\":\"" + pipe.name() + "\"}");
  ASSERT_EQ(downloaded.status, 200) << downloaded.body;
  EXPECT_EQ(downloaded.body, expected);
  // The suffixes y here and x below name folders that no earlier request could have created, so
  // finding one would mean that this very request wrote to disk.
  EXPECT_FALSE(Poco::File(dir + "y").exists());
  // An unknown dialect reaches the engine first, whose message answers.
  const auto bad =
      http(http_, "POST", "/tosql/", {},
           "{\"Dialect\":\"oracle\",\"Directory\":\"" + dir +
               "x\",\"Project\":\"p1\",\"Pipeline\":\"" + pipe.name() + "\"}");
  EXPECT_EQ(bad.status, 500);
  EXPECT_FALSE(Poco::File(dir + "x").exists());
  // Deploy and undeploy answer 204; the deployed table follows the
  // engine's notice.
  EXPECT_EQ(http(http_, "POST", "/deploypipeline/p1", {},
                 "{\"name\":\"" + pipe.name() + "\"}")
                .status,
            204);
  // This waits up to 100 times 50 milliseconds, about five seconds, for the list to stop being
  // empty. The row's full text is not known here, so the loop looks for any change and leaves the
  // verdict to the check after it.
  for (int i = 0; i < 100; ++i) {
    if (get(http_, "/getdeployedpipelinesdata/p1") != "{\"data\":[]}") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(get(http_, "/getdeployedpipelinesdata/p1").find(pipe.name()),
            std::string::npos);
  EXPECT_EQ(http(http_, "POST", "/undeploypipeline/p1", {},
                 "{\"name\":\"" + pipe.name() + "\"}")
                .status,
            204);
  // The same wait in the other direction: undeploying has answered, but the list empties only when
  // the notice has come in.
  for (int i = 0; i < 100; ++i) {
    if (get(http_, "/getdeployedpipelinesdata/p1") == "{\"data\":[]}") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(get(http_, "/getdeployedpipelinesdata/p1"), "{\"data\":[]}");
  // A pipeline the engine does not hold: nothing to delete.
  EXPECT_EQ(
      http(http_, "POST", "/deletepipeline/p1", {}, "{\"name\":\"nosuch\"}")
          .status,
      204);
  // Deleting an unknown pipeline is fine, but a body without a name is an error, answered with the
  // text of the JSON lookup that failed.
  const auto missing = http(http_, "POST", "/deletepipeline/p1", {}, "{}");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "'json' has no variable named 'name'");
  // The pipeline is deleted last because the export and deploy steps above need it on the engine.
  EXPECT_EQ(http(http_, "POST", "/deletepipeline/p1", {},
                 "{\"name\":\"" + pipe.name() + "\"}")
                .status,
            204);
  EXPECT_TRUE(eventually(http_, "/getfittedpipelinesdata/p1", "{\"data\":[]}"));
}

// The pipeline and feature pages on records posted as the engine posts
// them, and SQL files where the engine writes them.
class PipelinePages : public ::testing::Test {
 protected:
  // Each test gets a monitor of its own with one running project, "p", and so starts without
  // pipelines. A fatal failure here makes GoogleTest skip the test's body, which could do nothing
  // useful without the project.
  void SetUp() override {
    MonitorOptions options;
    monitor_ = std::make_unique<MonitorProcess>(options);
    http_ = monitor_->http_port();
    ASSERT_GT(start_project(*monitor_, "p"), 0) << monitor_->err();
  }

  // Sends one record to project "p" and insists on a single success reply. Because the reply is
  // awaited, the pages can be read right afterwards without polling. A fatal failure returns only
  // from this helper, not from the test that calls it.
  void post(const std::string& _record) {
    ASSERT_EQ(monitor_->command("postpipeline", _record, "p"),
              std::vector<std::string>{"Success!"});
  }

  // Held by pointer because the process is not started until SetUp; it ends with the fixture,
  // after each test.
  std::unique_ptr<MonitorProcess> monitor_;
  int http_ = 0;
};

// Builds the record by plain concatenation, without escaping. The scores are JSON members without
// their braces, such as "auc_":[0.9], and the extra text has to begin with its own comma, because
// it is appended right after the closing brace of the scores.
std::string pipeline_record(const std::string& _name,
                            const std::string& _created,
                            const std::string& _scores,
                            const std::string& _extra = "") {
  return "{\"name_\":\"" + _name + "\",\"creation_time_\":\"" + _created +
         "\",\"targets_\":[\"y\"],\"tags_\":[\"t\"],\"allow_http_\":false,"
         "\"scores_\":{" +
         _scores + "}" + _extra + "}";
}

TEST_F(PipelinePages, ListsPlotsAndFilters) {
  // The expected strings are compared as text, so the order of keys matters as well: the AUC page
  // writes data first, the MAE page labels first.
  EXPECT_EQ(get(http_, "/getauc/p"), "{\"data\":[[]],\"labels\":[]}");
  EXPECT_EQ(get(http_, "/getauc/nope"), "{\"data\":[],\"labels\":[]}");
  EXPECT_EQ(get(http_, "/getmae/p"), "{\"labels\":[],\"data\":[[]]}");
  // Pipeline b has two AUC values, and the pages show their mean, (0.75 + 0.25) / 2 = 0.5. It is
  // posted before a, so the labels a, b, c below show that the plot is ordered by name, with the
  // values following their labels.
  post(pipeline_record("b", "2021-03-04 10:00:00", "\"auc_\":[0.75,0.25]"));
  post(pipeline_record("a", "2021-03-04 10:00:00", "\"auc_\":[0.9]"));
  post(pipeline_record("c", "2021-03-05 10:00:00", "\"auc_\":[0.85]"));
  EXPECT_EQ(get(http_, "/getauc/p"),
            "{\"data\":[[0.9,0.5,0.85]],\"labels\":[\"a\",\"b\",\"c\"]}");
  // The filter works on the averaged score: 0.9 and 0.85 stay, b with 0.5 is dropped.
  EXPECT_EQ(get(http_, "/getauc/p/auc>=0.8"),
            "{\"data\":[[0.9,0.85]],\"labels\":[\"a\",\"c\"]}");
  // A trailing slash makes an empty filter, which must act like no filter at all.
  EXPECT_EQ(get(http_, "/getauc/p/"), get(http_, "/getauc/p"));
  const auto list = get(http_, "/getlistpipelinesdata/p");
  EXPECT_NE(
      list.find("\"DefaultFilters\":[\"auc\\u003e=0.5\",\"auc\\u003e=0.85\","
                "\"auc\\u003e="
                "0.9\",\"created\\u003e=2021-03-04 10:00:00\",\"created\\u003e="
                "2021-03-05 10:00:00\",\"set-used=\",\"tag=t\","
                "\"target=y\"],\"Dialects\":[\"bigquery\",\"human-"
                "readable sql\",\"mysql\",\"postgres\",\"spark sql\","
                "\"sqlite3\",\"tsql\"],\"HasClassificationScores\":true,"
                "\"HasRegressionScores\":false,\"HomeDir\":"),
      std::string::npos)
      << list;
  // An unknown project gives null for the lists, not empty arrays, and a page that reads them has
  // to cope with that.
  EXPECT_EQ(get(http_, "/getlistpipelinesdata/nope"),
            "{\"DefaultFilters\":null,\"Dialects\":null,"
            "\"HasClassificationScores\":false,\"HasRegressionScores\":false,"
            "\"HomeDir\":\"\",\"LoadFailures\":null}");
  // The score cells that the records have no value for show "--". Here b comes before a, so this
  // table does not share the plots' order by name.
  const auto fitted = get(http_, "/getfittedpipelinesdata/p/id!=c");
  EXPECT_EQ(fitted,
            "{\"data\":[[\"b\",\"t\",\"2021-03-04 10:00:00\",\"--\",\"0.5\","
            "\"--\",\"y\",\"\",\"\"],[\"a\",\"t\",\"2021-03-04 10:00:00\","
            "\"--\",\"0.9\",\"--\",\"y\",\"\",\"\"]]}");
  EXPECT_EQ(get(http_, "/getdeployedpipelinesdata/p"), "{\"data\":[]}");
  EXPECT_EQ(get(http_, "/getpipelineviewsidebardata/p/0/id=a"),
            "{\"ListItems\":[{\"Description\":\"AUC\",\"Title\":\"a\","
            "\"Value\":0.9}]}");
  // The removal is posted like the records are, so the plot has to be right as soon as the command
  // has answered.
  EXPECT_EQ(monitor_->command("removepipeline", "{\"name\":\"c\"}", "p"),
            std::vector<std::string>{"Success!"});
  EXPECT_EQ(get(http_, "/getauc/p"),
            "{\"data\":[[0.9,0.5]],\"labels\":[\"a\",\"b\"]}");
}

TEST_F(PipelinePages, OnePipelinesPage) {
  // The curves are nested by target first, so [[0.5]] is one target with one point. Importances
  // and correlations are nested by feature first: [[0.25],[0.75]] means two features with one
  // target each. The history is given newest first on purpose.
  const std::string scores =
      "\"auc_\":[0.8],\"fpr_\":[[0.5]],\"tpr_\":[[0.75]],"
      "\"precision_\":[[0.6]],\"lift_\":[[2]],\"proportion_\":[[0.1]],"
      "\"accuracy_curves_\":[[0.6,0.7]],\"prediction_min_\":[0],"
      "\"prediction_step_size_\":[0.5],"
      "\"feature_names_\":[\"feature_1_1\",\"feature_1_2\"],"
      "\"feature_importances_\":[[0.25],[0.75]],"
      "\"feature_correlations_\":[[0.5],[-0.1]],"
      "\"column_descriptions_\":[{\"marker_\":\"[POPULATION]\",\"name_\":\"a\","
      "\"table_\":\"pop\"}],\"column_importances_\":[[1.0]],"
      "\"history_\":[{\"date_time_\":\"2021-03-05 10:00:00\",\"auc_\":[0.8],"
      "\"set_used_\":\"s\"},{\"date_time_\":\"2021-03-04 10:00:00\","
      "\"auc_\":[0.7],\"set_used_\":\"s\"}]";
  // One feature learner, one predictor and no preprocessor: these numbers come back in the
  // pipeline record checked further down.
  post(pipeline_record(
      "p1", "2021-03-04 10:00:00", scores,
      ",\"feature_learners_\":[{\"type_\":\"Vesko\"}],\"predictors_\":"
      "[{\"type_\":\"XGBoostClassifier\"}],\"preprocessors_\":[],"
      "\"data_model_\":{\"name_\":\"population\"}"));
  // The record has a single point, 0.5 on the false positive axis and 0.75 on the true positive
  // axis. The page adds the end points (1,1) and (0,0), so the curve always spans the whole range.
  EXPECT_EQ(get(http_, "/getroccurve/p/p1/0"),
            "{\"data\":[1,0.75,0],\"labels\":[1,0.5,0]}");
  // The last segment is the target's index, parsed as an integer: +00 counts as 0, while 0.0 is no
  // integer and 1 is past the only target. Both of these give the empty form.
  EXPECT_EQ(get(http_, "/getroccurve/p/p1/+00"),
            get(http_, "/getroccurve/p/p1/0"));
  EXPECT_EQ(get(http_, "/getroccurve/p/p1/0.0"), "{\"data\":[],\"labels\":[]}");
  EXPECT_EQ(get(http_, "/getroccurve/p/p1/1"), "{\"data\":[],\"labels\":[]}");
  // The labels are derived from the minimum and the step, starting one step in: 0 + 0.5 = 0.5,
  // then 0 + 2 * 0.5 = 1.
  EXPECT_EQ(get(http_, "/getaccuracycurve/p/p1/0"),
            "{\"data\":[0.6,0.7],\"labels\":[0.5,1]}");
  EXPECT_EQ(get(http_, "/getliftcurve/p/p1/0"),
            "{\"data\":[2],\"labels\":[0.1]}");
  // The labels are the recall, which is the true positive rate, so they come from tpr_.
  EXPECT_EQ(get(http_, "/getprecisionrecallcurve/p/p1/0"),
            "{\"data\":[0.6],\"labels\":[0.75]}");
  // Importances are shown in percent, 1.0 as 100, and the marker [POPULATION] is not part of the
  // label.
  EXPECT_EQ(get(http_, "/getcolumnimportances/p/p1/0"),
            "{\"data\":[[100]],\"labels\":[\"pop.a\"]}");
  // The features are sorted by falling importance before they are summed up: 75 for feature_1_2,
  // then 75 + 25 = 100 with feature_1_1.
  EXPECT_EQ(
      get(http_, "/getfeatureimportances/p/p1/0/cumulativeimportance"),
      "{\"data\":[[75,100]],\"labels\":[\"feature_1_2\",\"feature_1_1\"]}");
  EXPECT_EQ(get(http_, "/getcorrelations/p/p1/0"),
            "{\"data\":[[]],\"labels\":[]}");
  EXPECT_EQ(
      get(http_, "/getcorrelations/p/p1/0/correlation"),
      "{\"data\":[[0.5,-0.1]],\"labels\":[\"feature_1_1\",\"feature_1_2\"]}");
  // The cells after the name are correlation and importance. Sorting puts feature_1_2 first with
  // 0.75, although it is second in the record.
  EXPECT_EQ(get(http_, "/getfeaturetable/p/p1/0/importance"),
            "{\"data\":[[\"feature_1_2\",\"-0.1\",\"0.75\",\"\"],"
            "[\"feature_1_1\",\"0.5\",\"0.25\",\"\"]]}");
  // For a target that does not exist the features are still listed, in the record's order and with
  // "--" for both numbers.
  EXPECT_EQ(get(http_, "/getfeaturetable/p/p1/1/importance"),
            "{\"data\":[[\"feature_1_1\",\"--\",\"--\",\"\"],"
            "[\"feature_1_2\",\"--\",\"--\",\"\"]]}");
  // The target -1 is accepted here, and the rows are turned round: the record has the later date
  // first, the page the earlier one.
  EXPECT_EQ(get(http_, "/getscorehistory/p/p1/-1"),
            "{\"data\":[[\"2021-03-04 10:00:00\",\"--\",\"0.7\",\"--\",\"s\"],"
            "[\"2021-03-05 10:00:00\",\"--\",\"0.8\",\"--\",\"s\"]]}");
  const auto vesko = get(http_, "/getfeaturelearnerhyperparameters/p/p1/0");
  EXPECT_EQ(
      vesko.rfind("{\"data\":[[\"type\",\"What kind of feature learner is "
                  "used.\",\"Vesko\"],",
                  0),
      0u)
      << vesko;
  Poco::JSON::Parser parser;
  // Only the first row's text was checked above; the count makes sure that the other eleven
  // parameters are there as well, even though the record gives nothing but the type.
  EXPECT_EQ(parser.parse(vesko)
                .extract<Poco::JSON::Object::Ptr>()
                ->getArray("data")
                ->size(),
            12u);
  EXPECT_EQ(get(http_, "/getfeaturelearnerhyperparameters/p/p1/1"),
            "{\"data\":[]}");
  // The closing quote is part of the search, so the full type name XGBoostClassifier would not
  // match: the page has to show the short one.
  EXPECT_NE(
      get(http_, "/getpredictorhyperparameters/p/p1/0").find("\"XGBoost\""),
      std::string::npos);
  EXPECT_EQ(
      get(http_, "/getpipelinedata/p/p1/0/x"),
      "{\"DefaultFilters\":[\"correlation\\u003e=-0.1\",\"correlation\\u003e=0."
      "5\","
      "\"importance\\u003e=0.25\",\"importance\\u003e=0.75\",\"name LIKE "
      "feature_\","
      "\"name NOT LIKE feature_\",\"sql LIKE AVG\",\"sql LIKE SUM\","
      "\"sql NOT LIKE AVG\",\"sql NOT LIKE SUM\"],"
      "\"HasClassificationScores\":true,\"HasRegressionScores\":false,"
      "\"NumFeatureLearners\":1,\"NumPredictors\":1,\"NumPreprocessors\":0,"
      "\"Targets\":[\"y\"]}");
  EXPECT_EQ(get(http_, "/getdatamodel/p"), "{\"html\":\"\"}");
  EXPECT_EQ(get(http_, "/getdatamodel/p/nosuch"), "{\"html\":\"\"}");
  const auto model = get(http_, "/getdatamodel/p/p1");
  EXPECT_EQ(model.rfind("{\"html\":\"\\u003cdiv", 0), 0u) << model;
  EXPECT_NE(model.find("population"), std::string::npos);

  // The feature page reads the SQL files of the pipeline's folder.
  const auto sql = monitor_->projects_dir() + "/p/pipelines/p1/SQL/";
  Poco::File(sql).createDirectories();
  // This file links each feature to its SQL file by the table name, which has to equal the
  // feature's name in the record. The streams here are temporaries, closed at the end of their
  // statements, so the files are complete before a page reads them.
  std::ofstream(sql + "dependencies.json")
      << "{\"dependencies_\":[{\"dependencies_\":[],\"file_name_\":\"0.sql\","
         "\"table_name_\":\"feature_1_1\"},{\"dependencies_\":[],"
         "\"file_name_\":\"1.sql\",\"table_name_\":\"feature_1_2\"}]}";
  // Binary mode keeps the newline a single byte on every platform, as the code is compared exactly
  // below.
  std::ofstream(sql + "0.sql", std::ios::binary) << "SELECT AVG(x)\n";
  std::ofstream(sql + "1.sql", std::ios::binary) << std::string(50000, 'x');
  EXPECT_EQ(get(http_, "/getsqlcode/p/p1/0"), "SELECT AVG(x)\n");
  // The second file is too long to be shown as it is, so the answer opens with a comment that
  // gives its size.
  EXPECT_EQ(
      get(http_, "/getsqlcode/p/p1/1")
          .rfind("-- The size of this code snippet is 50000 characters,\n", 0),
      0u);
  // A pipeline name of "..", plain or percent-encoded, must not lead out of the pipelines' folder.
  // It gets the same empty body as an unknown pipeline or an index that is not a number.
  EXPECT_EQ(get(http_, "/getsqlcode/p/../0"), "");
  EXPECT_EQ(http(http_, "GET", "/getsqlcode/p/%2e%2e/0").body, "");
  EXPECT_EQ(get(http_, "/getsqlcode/p/nosuch/0"), "");
  EXPECT_EQ(get(http_, "/getsqlcode/p/p1/x"), "");
  // The SQL filter ignores case: avg finds SELECT AVG(x) in feature_1_1, while the other feature's
  // file has nothing but the letter x.
  EXPECT_EQ(get(http_, "/getfeatureviewsidebardata/p/p1/0/sql LIKE avg"),
            "{\"ListItems\":[{\"Description\":\"Importance\",\"Title\":"
            "\"feature_1_1\",\"Value\":0.25}]}");
  EXPECT_EQ(get(http_, "/getfeatureviewsidebardata/p/p1"),
            "{\"ListItems\":[]}");
  // Segments beyond the expected ones are ignored.
  EXPECT_EQ(get(http_, "/getfeaturedata/p/p1/extra"),
            get(http_, "/getfeaturedata/p/p1"));
  EXPECT_NE(
      get(http_, "/getfeaturedata/p/p1").find("\"Features\":[\"feature_1_1\""),
      std::string::npos);
  EXPECT_EQ(get(http_, "/getaveragetargets/p/p1/0"),
            "{\"data\":[],\"labels\":[]}");
  EXPECT_EQ(get(http_, "/getfeaturedensities/p/p1/word"),
            "{\"data\":[],\"labels\":[]}");
}

// A data frame posted while a column summary waits on a busy engine is
// stored and answered at once: no page holds the project's lock while an
// engine works.
TEST(PagesWithBusyEngine, NoticesAreNotBlockedByAWaitingSummary) {
  MonitorOptions options;
  MonitorProcess monitor(options);
  const int port = start_project(monitor, "p");
  ASSERT_GT(port, 0) << monitor.err();
  // The frame is announced to the monitor only and not uploaded to the engine. That is enough for
  // the column page to accept the request and go on to ask the engine.
  const std::string df =
      "{\"name_\":\"df\",\"numerical_\":[\"n\"],\"num_rows_\":3}";
  ASSERT_EQ(monitor.command("postdataframe", df, "p"),
            std::vector<std::string>{"Success!"});
  // The stand-in engine serves one connection at a time: this one keeps it
  // busy until it is closed (or for ten seconds).
  Poco::Net::StreamSocket busy;
  busy.connect(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
  // Gives the engine time to accept this connection first, so that the summary's request has to
  // queue behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The explicit launch policy matters: a deferred task would not start until get(), and wait_for
  // would then report deferred instead of timeout. The reference to the monitor stays valid,
  // because the future is destroyed before it and waits for the task.
  auto summary = std::async(std::launch::async, [&monitor] {
    return get(monitor.http_port(), "/calccolumnsummary/p/df/n");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(monitor.command("postdataframe",
                            "{\"name_\":\"other\",\"num_rows_\":1}", "p"),
            std::vector<std::string>{"Success!"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Three seconds is generous for a notice that is not held up, yet well below the rest of the ten
  // seconds for which a blocked one would have to wait.
  EXPECT_LT(took, std::chrono::seconds(3));
  // The summary was still waiting for the engine.
  EXPECT_EQ(summary.wait_for(std::chrono::milliseconds(0)),
            std::future_status::timeout);
  // Closing the socket frees the engine, so the get() below returns soon instead of waiting out
  // the ten seconds.
  busy.close();
  EXPECT_EQ(summary.get(), "{\"data\":[]}");
  // Both frames are listed, so the one posted during the wait was really stored and not just
  // acknowledged.
  EXPECT_EQ(get(monitor.http_port(), "/getnumrows/p"),
            "{\"labels\":[\"df\",\"other\"],\"data\":[[3,1]]}");
}

// The routes behind the pages' forms, against the real engine.

}  // namespace
}  // namespace kelto::test::monitor
