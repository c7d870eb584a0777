// Tests of src/engine/preprocessors/Substring.hpp: cuts characters of marked
// columns; positions count characters; columns with too many pieces are
// dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "engine/preprocessors/Substring.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::Texts;

// Goes through the parser and not a constructor, so the tests take the same path as a stored
// preprocessor. _unit is pasted into the JSON as it stands, so it must hold no quotes or
// backslashes.
fct::Ref<engine::preprocessors::Preprocessor> substring(
    const int _begin, const int _length, const std::string& _unit) {
  return PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "Substring", "begin_": )" +
                                 std::to_string(_begin) + R"(, "length_": )" +
                                 std::to_string(_length) + R"(, "unit_": ")" +
                                 _unit + "\"}"),
      {});
}

// The name counts from one while begin_ counts from zero: begin 0 appears as BEGIN1. The unit of
// the new column keeps the zero-based form, "0, 3".
const std::string kName =
    "$KELTO_SUBSTRINGzip$KELTO_BEGIN1$KELTO_LENGTH3$KELTO_CLOSE_BRACKET";

// Both columns have the unit that the preprocessor asks for, but only "zip" carries the subrole,
// so exactly one new column shows that a matching unit alone is not enough.
TEST(Substring, CutsCharactersOfMarkedColumns) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Texts zip = {"10115", "8001", "NY", std::nullopt, ""};
  const Frame p =
      Frame("p", cats, jks)
          .text("zip", zip, {"include substring"}, "zip, comparison only")
          .text("other", zip, {}, "zip, comparison only");
  const auto s = substring(0, 3, "zip, comparison only");
  const auto [population, peripheral] =
      s->fit_transform(kelto::test::fit_params(cats, p));
  ASSERT_EQ(population.num_categoricals(), 1u);
  const auto& col = population.categoricals()[0];
  EXPECT_EQ(col.name(), kName);
  EXPECT_EQ(col.unit(), "zip, comparison only, 0, 3");
  // A text shorter than the piece is kept whole ("NY"), and missing and empty texts stay distinct
  // from each other.
  EXPECT_EQ(kelto::test::texts_of(*cats, col),
            (Texts{"101", "800", "NY", std::nullopt, ""}));

  // The column "zip" of the second frame has no subrole, so the loaded copy must find it through
  // what the fit wrote to JSON.
  const auto loaded = PreprocessorParser::parse(*s->to_json_obj(), {});
  const Frame q = Frame("p", cats, jks).text("zip", {"99999", "101x"});
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats, q));
  // A piece the fit never saw is a category of its own, whatever the
  // project encoded before.
  EXPECT_EQ(kelto::test::texts_of(*cats, population2.categoricals()[0]),
            (Texts{"999", "101"}));
}

TEST(Substring, PositionsCountCharacters) {
  const auto s = substring(3, 2, "");
  // cut is called on the concrete class; the cast to a reference throws if the parser built
  // another type.
  const auto& sub = dynamic_cast<const engine::preprocessors::Substring&>(*s);
  // With begin 3, a text that ends before or exactly at the begin gives an empty piece, not an
  // error.
  EXPECT_EQ(sub.cut("NY"), "");
  EXPECT_EQ(sub.cut("abc"), "");
  EXPECT_EQ(sub.cut("abcdef"), "de");
  // Three characters of two bytes each before the piece.
  EXPECT_EQ(sub.cut("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xe2\x82\xac!"),
            "\xc3\x9f\xe2\x82\xac");
}

// Of 100 rows, the first two characters of x give 30 different pieces ("0-" to "9-" and "10" to
// "29"), those of y only 25 ("10" to "34"). So x gets no new column and y does.
TEST(Substring, ColumnsWithTooManyPiecesAreDropped) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  Texts x;
  for (int i = 0; i < 100; ++i) {
    x.push_back(std::to_string(i % 30) + "-abc");
  }
  Texts y;
  for (int i = 0; i < 100; ++i) {
    y.push_back(std::to_string(10 + i % 25) + "-abc");
  }
  // z holds the values of y, so only its "only email" subrole can keep it out, in spite of
  // "include substring".
  const Frame p = Frame("p", cats, jks)
                      .cat("x", x, {"include substring"})
                      .cat("y", y, {"only substring"})
                      .cat("z", y, {"include substring", "only email"});
  const auto s = substring(0, 2, "");
  const auto [population, peripheral] =
      s->fit_transform(kelto::test::fit_params(cats, p));
  // The source columns stay, in their order, and the new one follows them. With an empty unit the
  // name has nothing between the prefix and the column name.
  EXPECT_EQ(kelto::test::names_of(population.categoricals()),
            (std::vector<std::string>{
                "x", "y", "z",
                "$KELTO_SUBSTRINGy$KELTO_BEGIN1$KELTO_LENGTH2$KELTO_CLOSE_"
                "BRACKET"}));
}

}  // namespace
