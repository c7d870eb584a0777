// Tests of src/engine/preprocessors/CategoryTrimmer.hpp: keeps the frequent
// categories; excluded columns are left alone; JSON round trip transforms
// alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/preprocessors/CategoryTrimmer.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::preprocessors::CategoryTrimmer;
using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::Texts;

// Goes through the parser, so the tests also cover reading the settings from JSON. The empty list
// stands for the dependencies.
fct::Ref<engine::preprocessors::Preprocessor> trimmer(
    const int _min_freq, const int _max_num_categories) {
  return PreprocessorParser::parse(
      *kelto::test::parse_object(
          R"({"type_": "CategoryTrimmer", "min_freq_": )" +
          std::to_string(_min_freq) + R"(, "max_num_categories_": )" +
          std::to_string(_max_num_categories) + "}"),
      {});
}

/// Fits on the column x of a frame p and returns the trimmed texts.
Texts trim(const Texts& _values, const int _min_freq,
           const int _max_num_categories) {
  // One encoding holds the categories and the other the join keys. The first is needed again at
  // the end to turn the trimmed codes back into texts.
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame p = Frame("p", cats, jks).cat("x", _values);
  const auto t = trimmer(_min_freq, _max_num_categories);
  const auto [population, peripheral] =
      t->fit_transform(kelto::test::fit_params(cats, p));
  return kelto::test::texts_of(*cats, population.categoricals().at(0));
}

TEST(CategoryTrimmer, KeepsTheFrequentCategories) {
  // A occurs three times, B twice and C once. A minimum of 2 drops C, a limit of 1 drops B as
  // well, and a limit of 0 leaves nothing even though the minimum lets everything through. NULL is
  // trimmed in all three calls.
  const Texts x = {"A", "A", "A", "B", "B", "C", std::nullopt};
  EXPECT_EQ(trim(x, 2, 5),
            (Texts{"A", "A", "A", "B", "B", "(trimmed)", "(trimmed)"}));
  EXPECT_EQ(trim(x, 2, 1), (Texts{"A", "A", "A", "(trimmed)", "(trimmed)",
                                  "(trimmed)", "(trimmed)"}));
  EXPECT_EQ(trim(x, 0, 0), Texts(7, "(trimmed)"));

  // Equal counts at the limit: the category first in the order of the
  // texts is kept, whichever was coded first.
  EXPECT_EQ(trim({"B", "A", "A", "B"}, 1, 1),
            (Texts{"(trimmed)", "A", "A", "(trimmed)"}));

  Texts many;
  for (int i = 0; i < 30; ++i) {
    many.push_back("thirty");
  }
  for (int i = 0; i < 29; ++i) {
    many.push_back("twentynine");
  }
  // The minimum is inclusive: 30 occurrences are enough and 29 are not.
  const auto trimmed = trim(many, 30, 999);
  EXPECT_EQ(trimmed.front(), "thirty");
  EXPECT_EQ(trimmed.back(), "(trimmed)");
}

TEST(CategoryTrimmer, ExcludedColumnsAreLeftAlone) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame p = Frame("p", cats, jks)
                      .cat("x", {"A", "B"}, {"exclude category trimmer"})
                      .cat("y", {"A", "B"}, {"only email"});
  // Each category occurs once, far below the minimum of 30, so both columns would be trimmed if
  // their subroles did not exclude them.
  const auto t = trimmer(30, 999);
  const auto [population, peripheral] =
      t->fit_transform(kelto::test::fit_params(cats, p));
  EXPECT_EQ(kelto::test::texts_of(*cats, population.categoricals().at(0)),
            (Texts{"A", "B"}));
  // No column was fitted, y included, so there is no statement to write.
  EXPECT_EQ(t->to_sql(cats->strings(),
                      std::make_shared<const transpilation::SQLite3Generator>())
                .size(),
            0u);
}

TEST(CategoryTrimmer, JsonRoundTripTransformsAlike) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  // Both frames share one encoding, and codes are given in order of appearance: A is 0, B is 1, C
  // is 2 and D is 3. With a minimum of 2, x keeps A and z keeps C, which are the sets [0] and [2]
  // in the JSON below.
  const Frame p = Frame("p", cats, jks).cat("x", {"A", "A", "B", "C"});
  const Frame q = Frame("q", cats, jks).cat("z", {"C", "C", "D"});
  const auto t = trimmer(2, 10);
  t->fit_transform(kelto::test::fit_params(cats, p, {q}));

  const auto obj = t->to_json_obj();
  EXPECT_EQ(jsonutils::JSON::stringify(*obj),
            R"({"dependencies_":[],"max_num_categories_":10,"min_freq_":2,)"
            R"("peripheral_sets_":[[{"column_description_":{"marker_":)"
            R"("[PERIPHERAL]","name_":"z","table_":"q"},"set_":[2]}]],)"
            R"("population_sets_":[{"column_description_":{"marker_":)"
            R"("[POPULATION]","name_":"x","table_":"p"},"set_":[0]}],)"
            R"("type_":"CategoryTrimmer"})");
  // The JSON stores codes, not texts, so the loaded trimmer is only meaningful with the encoding
  // it was fitted with; cats is passed on for that reason.
  const auto loaded = PreprocessorParser::parse(*obj, {});
  const auto [population, peripheral] =
      loaded->transform(kelto::test::transform_params(cats, p, {q}));
  EXPECT_EQ(kelto::test::texts_of(*cats, population.categoricals().at(0)),
            (Texts{"A", "A", "(trimmed)", "(trimmed)"}));
  EXPECT_EQ(kelto::test::texts_of(*cats, peripheral.at(0).categoricals().at(0)),
            (Texts{"C", "C", "(trimmed)"}));

  // A frame that lacks the fitted column is refused by name.
  const Frame other = Frame("p", cats, jks).cat("w", {"A"});
  EXPECT_EQ(
      kelto::test::error_of([&] {
        loaded->transform(kelto::test::transform_params(cats, other, {q}));
      }),
      "Data frame 'p' contains no categorical column named 'x'!");
}

/// The SQL, run in sqlite3 on the same data, trims as the engine does.
TEST(CategoryTrimmer, SQLTrimsAsTheEngineDoes) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  Texts x;
  for (int i = 0; i < 1000; ++i) {
    x.push_back("c" + std::to_string(i));
  }
  // The apostrophe has to be escaped in the SQL. This category occurs twice and is kept, so it
  // does reach the INSERT statements.
  x.push_back("O'Brien");
  x.push_back("O'Brien");
  x.push_back(std::nullopt);
  x.push_back("rare");
  // Every category but "rare" twice.
  Texts values = x;
  for (int i = 0; i < 1000; ++i) {
    values.push_back("c" + std::to_string(i));
  }
  const Frame p = Frame("p", cats, jks).cat("x", values);
  // The limit of 2000 is above the 1001 categories that occur twice, so only the minimum of 2
  // decides here.
  const auto t = trimmer(2, 2000);
  const auto [population, peripheral] =
      t->fit_transform(kelto::test::fit_params(cats, p));
  const auto engine_texts =
      kelto::test::texts_of(*cats, population.categoricals().at(0));

  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = t->to_sql(cats->strings(), dialect);
  ASSERT_EQ(sql.size(), 1u);

  // 1001 kept categories: INSERTs of 500, 500 and 1 rows, each ending in
  // ";\n\n".
  std::vector<std::size_t> blocks;
  // Counts the line breaks between each INSERT INTO and its closing semicolon. The head of the
  // statement ends in one and the last row has none after it, so the count equals the number of
  // rows.
  for (auto pos = sql[0].find("INSERT INTO"); pos != std::string::npos;
       pos = sql[0].find("INSERT INTO", pos + 1)) {
    const auto end = sql[0].find(";\n\n", pos);
    const auto block = sql[0].substr(pos, end - pos);
    blocks.push_back(
        static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')));
  }
  EXPECT_EQ(blocks, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_NE(sql[0].find("'O''Brien'"), std::string::npos);

  kelto::test::SQLiteTestDatabase db;
  const auto colname = dialect->make_staging_table_colname("x");
  // The SQL works on the staging table, so the table and its column need the names the generator
  // uses: P for the frame p, and the staging name of x.
  db.execute("CREATE TABLE \"P\" (" + dialect->quote_identifier(colname) +
             " TEXT);");
  for (const auto& v : values) {
    db.execute("INSERT INTO \"P\" VALUES (" +
               (v ? dialect->quote_literal(*v) : std::string("NULL")) + ");");
  }
  // The trimming happens in place: the same table is read again afterwards.
  db.execute(sql[0]);
  // Without the ordering SQLite promises no row order, and the comparison below goes row by row
  // against the engine's texts.
  const auto rows = db.query("SELECT " + dialect->quote_identifier(colname) +
                             " FROM \"P\" ORDER BY rowid;");
  // An ASSERT, since the loop indexes engine_texts by the rows of the query. Both should have 2004
  // entries.
  ASSERT_EQ(rows.size(), engine_texts.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at(0), engine_texts[i]) << "row " << i;
  }
}

}  // namespace
