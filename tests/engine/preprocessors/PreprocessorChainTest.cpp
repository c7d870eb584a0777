// Preprocessors one after another on frames read from CSV files through the
// engine's CSV loader, as a pipeline runs them: fit, save, load, transform
// and the SQL run in sqlite3.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataio/FrameBuilder.hpp"
#include "engine/preprocessors/Mapping.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::preprocessors::Frames;
using engine::preprocessors::PreprocessorParser;
using kelto::test::DataFrame;

// Each test gets a fixture object of its own from googletest, hence fresh encodings and an empty
// start. The directory name carries the process id, so test binaries running at the same time do
// not write into each other's files.
class PreprocessorChain : public ::testing::Test {
 protected:
  PreprocessorChain()
      : dir_(std::filesystem::temp_directory_path() /
             ("kelto-preprocessors-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }

  // The overload taking an error_code reports a failed removal there instead of throwing, which
  // would end the program if it happened in a destructor.
  ~PreprocessorChain() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes the text to <name>.csv and reads it back with the given schema. Every frame loaded by
  // one fixture shares its two encodings, so a category code means the same text in all of them.
  // Loading a second time under the same name overwrites the first file.
  DataFrame load(const std::string& _name, const std::string& _csv,
                 const schema::Schema& _schema) {
    const auto path = dir_ / (_name + ".csv");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before from_csv opens it.
    std::ofstream(path) << _csv;
    DataFrame df(_name, cats_.ptr(), jks_.ptr(), nullptr);
    engine::dataio::from_csv(std::nullopt, {path.string()}, "\"", ",", 0, 0, {},
                             _schema, &df);
    return df;
  }

  std::filesystem::path dir_;
  fct::Ref<kelto::test::Encoding> cats_ =
      fct::Ref<kelto::test::Encoding>::make();
  fct::Ref<kelto::test::Encoding> jks_ =
      fct::Ref<kelto::test::Encoding>::make();
};

TEST_F(PreprocessorChain, TrimmerThenMappingFromCsv) {
  const schema::Schema schema({"city"}, {}, {}, "", {}, {"y"}, {}, {}, {}, {});
  // A and B occur three times each, C and O'Brien once, so a minimum frequency of 2 keeps A and B
  // and trims the other two. The targets of A are 1, 0, 1, which gives the average 2/3 expected
  // below. The apostrophe in O'Brien puts a quote character into the data that later passes
  // through SQL.
  const auto population = load("population",
                               "city,y\nA,1\nA,0\nB,1\nB,1\nC,0\nA,1\nB,0\n"
                               "O'Brien,1\n",
                               schema);

  const std::vector<std::string> descriptions = {
      R"({"type_": "CategoryTrimmer", "min_freq_": 2,
          "max_num_categories_": 10})",
      R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT", "MEDIAN"],
          "min_freq_": 0, "multithreading_": true})"};

  // Fit each on what the one before returned; save each.
  std::vector<fct::Ref<engine::preprocessors::Preprocessor>> fitted;
  std::vector<std::string> saved;
  DataFrame df = population;
  for (const auto& d : descriptions) {
    auto p = PreprocessorParser::parse(*kelto::test::parse_object(d), {});
    // The output replaces df, so the mapping is fitted on the trimmed city column and learns a
    // value for the trimmed group instead of for C and O'Brien.
    df = p->fit_transform(kelto::test::fit_params(cats_, df)).first;
    saved.push_back(jsonutils::JSON::stringify(*p->to_json_obj()));
    fitted.push_back(p);
  }

  // Loaded again, they transform new data as the fitted ones do.
  const auto fresh =
      load("population", "city,y\nC,0\nA,0\nD,0\nO'Brien,0\n", schema);
  // Two chains start from the same rows: a goes through the fitted objects, b through those parsed
  // from the saved JSON. Each feeds on its own earlier output, so a difference in the first step
  // also reaches the second.
  DataFrame a = fresh;
  DataFrame b = fresh;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const auto loaded =
        PreprocessorParser::parse(*kelto::test::parse_object(saved[i]), {});
    a = fitted[i]->transform(kelto::test::transform_params(cats_, a)).first;
    b = loaded->transform(kelto::test::transform_params(cats_, b)).first;
  }
  // One column for each of the three aggregations of city; y does not count as a numerical column
  // here.
  ASSERT_EQ(a.num_numericals(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(kelto::test::values_of(a.numericals()[c]),
              kelto::test::values_of(b.numericals()[c]));
  }
  // C and D are trimmed; "(trimmed)" was seen at fit with C, O'Brien: 0, 1.
  EXPECT_EQ(kelto::test::values_of(a.numericals()[0]),
            (std::vector<double>{0.5, 2.0 / 3.0, 0.5, 0.5}));

  // The scripts of both, in order, on the new data in sqlite3.
  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  kelto::test::SQLiteTestDatabase db;
  const auto col =
      dialect->quote_identifier(dialect->make_staging_table_colname("city"));
  db.execute("CREATE TABLE \"POPULATION\" (" + col + " TEXT);");
  // The rows go in the same order as in the fresh frame, because the results are compared by row
  // number. The doubled apostrophe is the SQL way to write O'Brien.
  db.execute(
      "INSERT INTO \"POPULATION\" VALUES ('C'), ('A'), ('D'), ('O''Brien');");
  // The trimmer's scripts have to run before the mapping's, since the mapping was fitted on
  // trimmed categories. The column names are read back from POPULATION itself afterwards.
  for (const auto& p : fitted) {
    for (const auto& script : p->to_sql(cats_->strings(), dialect)) {
      db.execute(script);
    }
  }
  for (const auto& c : a.numericals()) {
    // Without ORDER BY, SQL promises no row order; rowid follows the order of insertion.
    const auto sql =
        db.column("SELECT " +
                  dialect->quote_identifier(
                      dialect->make_staging_table_colname(c.name())) +
                  " FROM \"POPULATION\" ORDER BY rowid;");
    // A fatal check, because the loop below indexes sql by the frame's row numbers.
    ASSERT_EQ(sql.size(), c.nrows());
    for (std::size_t r = 0; r < c.nrows(); ++r) {
      ASSERT_TRUE(sql[r].has_value());
      // Compared with a tolerance, as these numbers passed through SQL text and sqlite3's own
      // arithmetic.
      EXPECT_TRUE(kelto::test::agree(*sql[r], c[r])) << c.name() << " " << r;
    }
  }
}

}  // namespace
