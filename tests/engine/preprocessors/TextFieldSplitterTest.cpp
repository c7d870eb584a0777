// Tests of src/engine/preprocessors/TextFieldSplitter.hpp: one table per text
// column.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::Texts;

// The population has the text column and the peripheral table has none, so exactly one table
// should be added.
TEST(TextFieldSplitter, OneTablePerTextColumn) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame reviews = Frame("reviews", cats, jks)
                            .text("comment", {"Good, cheap!", std::nullopt});
  const Frame plain = Frame("plain", cats, jks).num("x", {1.0});
  const auto s = PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "TextFieldSplitter"})"), {});
  const auto [population, peripheral] =
      s->fit_transform(kelto::test::fit_params(cats, reviews, {plain}));

  // The new key "rowid" numbers the population rows; the word table refers to it through "rownum".
  EXPECT_EQ(kelto::test::names_of(population.join_keys()),
            std::vector<std::string>{"rowid"});
  // The text column is not lost: it moves to the unused strings under a marked name.
  EXPECT_EQ(population.num_text(), 0u);
  EXPECT_EQ(kelto::test::names_of(population.unused_strings()),
            std::vector<std::string>{"comment$KELTO_TEXT_FIELD"});

  // The word table comes after the given peripheral tables, so their positions stay valid. The
  // size is asserted because both entries are indexed below.
  ASSERT_EQ(peripheral.size(), 2u);
  EXPECT_EQ(peripheral[0].num_join_keys(), 0u);
  const auto& words = peripheral[1];
  EXPECT_EQ(words.name(), "reviews$KELTO_TEXT_FIELDcomment");
  const auto& rownum = words.join_keys().at(0);
  EXPECT_EQ(rownum.name(), "rownum");
  // Row 0 has two words and appears twice; row 1 has a missing text and still gets one entry.
  EXPECT_EQ(
      std::vector<std::int32_t>(rownum.data(), rownum.data() + rownum.nrows()),
      (std::vector<std::int32_t>{0, 0, 1}));
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < words.text().at(0).nrows(); ++i) {
    texts.push_back(words.text().at(0)[i].str());
  }
  // Words are in lower case and without punctuation, and a missing text becomes the single word
  // "NULL". The order matches the row numbers above.
  EXPECT_EQ(texts, (std::vector<std::string>{"good", "cheap", "NULL"}));

  // The whole text is compared, so a change to a key or to the marker for the population breaks
  // this test as well as pipelines saved earlier.
  EXPECT_EQ(jsonutils::JSON::stringify(*s->to_json_obj()),
            R"({"cols_":[{"marker_":"[POPULATION]","name_":"comment",)"
            R"("table_":"reviews"}],"type_":"TextFieldSplitter"})");

  // One statement is expected for the one column that was split; its text is not checked here.
  const auto sql =
      s->to_sql(cats->strings(),
                std::make_shared<const transpilation::SQLite3Generator>());
  ASSERT_EQ(sql.size(), 1u);
}

}  // namespace
