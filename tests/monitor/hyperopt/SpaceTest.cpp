// Tests of src/monitor/hyperopt/Space.hpp: numbers use the general form;
// samples by kind; points and evaluations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jsonutils/JSON.hpp"
#include "monitor/hyperopt/Space.hpp"

namespace monitor::hyperopt::space {
namespace {

// Numbers, samples, points and evaluations are turned into text and JSON here and compared with
// exact strings, so spacing, tabs and key order all count. The texts nest: an evaluation holds its
// point's text, which holds those of its samples, built from formatted numbers. The JSON tests
// also read records back, and the last test pins the rounding that discrete values show in their
// text.
TEST(SpaceText, NumbersUseTheGeneralForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1e6, "1e+06"},       {2.5e-5, "2.5e-05"},
      {123456.0, "123456"}, {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},   {0.1, "0.1"},
      {-3.0, "-3"},         {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "-0"},         {1e100, "1e+100"},
  };
  for (const auto& c : cases) {
    // The exponent form starts between 123456 and 1e6 at the large end and between 0.0001 and
    // 2.5e-05 at the small end, yet 1/3 keeps 16 digits.
    EXPECT_EQ(format_number(c.value), c.text) << c.value;
  }
}

TEST(SpaceText, SamplesByKind) {
  const struct {
    Sample sample;
    const char* text;
  } cases[] = {
      {{"Alpha", 0.25, "", kNumeric},
       " name: Alpha, value: 0.25, kind: numerical\n"},
      {{"Depth", 2.5, "", kDiscrete},
       " name: Depth, value: 3, kind: discrete\n"},
      {{"Depth", -2.5, "", kDiscrete},
       " name: Depth, value: -3, kind: discrete\n"},
      {{"Depth", -0.4, "", kDiscrete},
       " name: Depth, value: -0, kind: discrete\n"},
      {{"Loss", 7.0, "l2", kCategorical},
       " name: Loss, level: l2, kind: categorical\n"},
      {{"Odd", 1.0, "", "ordinal"}, ""},
  };
  for (const auto& c : cases) {
    // A numeric sample reads "numerical" here, though its JSON kind is "numeric". A kind outside
    // the three known ones gives an empty text, not an error.
    EXPECT_EQ(c.sample.to_string(), c.text);
  }
  // The text does not change the stored value.
  Sample s{"Depth", 2.5, "", kDiscrete};
  s.to_string();
  EXPECT_EQ(s.value_, 2.5);
}

TEST(SpaceText, PointsAndEvaluations) {
  const Point point = {{"A", 1.5, "", kNumeric}, {"B", 1.0, "", "other"}};
  // Line ends come from the samples' texts: the kind "other" has none, so the point stops right
  // after its "Dim. 1: " label.
  EXPECT_EQ(to_string(point),
            "Point:\tDim. 0:  name: A, value: 1.5, kind: numerical\n"
            "\tDim. 1: ");
  EXPECT_EQ(to_string(Point{}), "Empty Point");

  const Evaluation e{{{"A", 1.5, "", kNumeric}, {"B", 2.0, "", kDiscrete}},
                     -0.5};
  EXPECT_EQ(e.to_string(),
            "Evaluation:\n\tPoint:\tDim. 0:  name: A, value: 1.5, kind: "
            "numerical\n\t\tDim. 1:  name: B, value: 2, kind: discrete\n\t"
            "Score:\t-0.5");
  // An empty point brings no line end either, so "Score:" follows it directly. The parentheses
  // keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((Evaluation{{}, 2e-7}).to_string(),
            "Evaluation:\n\tEmpty PointScore:\t2e-07");
}

TEST(SpaceJson, RecordsKeepTheirKeyOrderAndRoundTrip) {
  const Evaluation e{{{"A", 1.5, "", kNumeric}, {"C", 0.0, "x", kCategorical}},
                     0.75};
  const auto text = jsonutils::JSON::stringify(*e.to_json());
  EXPECT_EQ(text,
            "{\"point\":[{\"name\":\"A\",\"value\":1.5,\"level\":\"\",\"kind\":"
            "\"numeric\"},{\"name\":\"C\",\"value\":0,\"level\":\"x\",\"kind\":"
            "\"categorical\"}],\"score\":0.75}");
  const auto back = Evaluation::from_json(*jsonutils::JSON::parse_object(text));
  ASSERT_EQ(back.point_.size(), 2u);
  EXPECT_EQ(back.point_[1].level_, "x");
  EXPECT_EQ(back.score_, 0.75);

  const Dimension d{"Kind", 0.0, 0.0, {"a", "b"}, kCategorical};
  const auto dtext = jsonutils::JSON::stringify(*d.to_json());
  EXPECT_EQ(dtext,
            "{\"name\":\"Kind\",\"min\":0,\"max\":0,\"level\":[\"a\",\"b\"],"
            "\"kind\":\"categorical\"}");
  EXPECT_EQ(Dimension::from_json(*jsonutils::JSON::parse_object(dtext)).levels_,
            (std::vector<std::string>{"a", "b"}));
}

TEST(SpaceJson, ScoresWithoutANumberTravelAsNull) {
  const Evaluation e{{}, std::numeric_limits<double>::quiet_NaN()};
  const auto text = jsonutils::JSON::stringify(*e.to_json());
  EXPECT_EQ(text, "{\"point\":[],\"score\":null}");
  // NaN is unequal even to itself, so the value read back from null needs isnan rather than a
  // comparison.
  EXPECT_TRUE(std::isnan(
      Evaluation::from_json(*jsonutils::JSON::parse_object(text)).score_));
}

TEST(SpaceJson, KeysMatchWithoutCaseAndWrongTypesAreNamed) {
  const auto s = Sample::from_json(*jsonutils::JSON::parse_object(
      "{\"Name\":\"A\",\"VALUE\":2,\"kind\":\"numeric\"}"));
  EXPECT_EQ(s.name_, "A");
  EXPECT_EQ(s.value_, 2.0);
  // The text has no "level" key; a missing one reads as empty and is no error.
  EXPECT_EQ(s.level_, "");
  try {
    Sample::from_json(*jsonutils::JSON::parse_object("{\"value\":\"2\"}"));
    FAIL() << "a text value was read as a number";
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "The JSON value of 'value' is not a number.");
  }
}

TEST(SpaceRounding, HalvesGoAwayFromZero) {
  const double big = 4503599627370497.0;  // 2^52 + 1
  const struct {
    double in, out;
  } cases[] = {{2.5, 3.0}, {-2.5, -3.0}, {0.49, 0.0},
               {0.5, 1.0}, {big, big},   {-1.5, -2.0}};
  for (const auto& c : cases) {
    // For 2^52 + 1, adding 0.5 and taking the floor would give 2^52 + 2, because the sum is a tie
    // that rounds to the even neighbour.
    EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
  }
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus is kept.
  EXPECT_TRUE(std::signbit(round_half_away(-0.4)));
  EXPECT_TRUE(std::isnan(round_half_away(std::nan(""))));
}

}  // namespace
}  // namespace monitor::hyperopt::space
