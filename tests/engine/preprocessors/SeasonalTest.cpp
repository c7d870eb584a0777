// Tests of src/engine/preprocessors/Seasonal.hpp: components of the epoch;
// components are kept when the checks accept them; generated and excluded time
// stamps get nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::kNaN;
using kelto::test::Texts;

// Unfitted and without dependencies, so fit_transform has to decide which components to keep.
fct::Ref<engine::preprocessors::Preprocessor> seasonal() {
  return PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "Seasonal"})"), {});
}

// Name of the column generated from the time stamp "t": comp("HOUR") gives
// $KELTO_HOUR_BEGINt$KELTO_HOUR_END. Tests using it must call their time stamp t.
std::string comp(const std::string& _c) {
  return "$KELTO_" + _c + "_BEGINt$KELTO_" + _c + "_END";
}

TEST(Seasonal, ComponentsOfTheEpoch) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  // Too few rows for the checks to accept categories: the fitted form is
  // read from JSON and the transform asked directly.
  const auto s = PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "Seasonal",
        "hour_": [{"marker_": "[POPULATION]", "name_": "t", "table_": "0"}],
        "minute_": [{"marker_": "[POPULATION]", "name_": "t", "table_": "0"}],
        "month_": [{"marker_": "[POPULATION]", "name_": "t", "table_": "0"}],
        "weekday_": [{"marker_": "[POPULATION]", "name_": "t", "table_": "0"}],
        "year_": [{"marker_": "[POPULATION]", "name_": "t", "table_": "0"}]})"),
      {});
  // Looking a text up enters it in the encoding, so all categories expected below have a code
  // before the transform runs. One encoding serves all the components: "00" is both an hour and a
  // minute.
  for (const auto* text : {"00", "01", "4", "23", "59"}) {
    (*cats)[std::string(text)];
  }
  // The rows probe the edges of a day. 86399.9 is 23:59:59.9 and must stay on the first day rather
  // than round up to the next. -0.5 is expected to give the epoch itself, so the fraction is cut
  // toward zero; rounding down would give 23:59 on 31 December 1969. NaN must give null in every
  // component.
  const Frame q =
      Frame("p", cats, jks).num("t", {0.0, 86399.9, -0.5, kNaN}, "time_stamp");
  const auto [population, peripheral] =
      s->transform(kelto::test::transform_params(cats, q));
  // Also fixes the order that the indices into c rely on below.
  ASSERT_EQ(kelto::test::names_of(population.categoricals()),
            (std::vector<std::string>{comp("HOUR"), comp("MINUTE"),
                                      comp("MONTH"), comp("WEEKDAY")}));
  const auto& c = population.categoricals();
  EXPECT_EQ(kelto::test::texts_of(*cats, c[0]),
            (Texts{"00", "23", "00", std::nullopt}));
  EXPECT_EQ(kelto::test::texts_of(*cats, c[1]),
            (Texts{"00", "59", "00", std::nullopt}));
  EXPECT_EQ(kelto::test::texts_of(*cats, c[2]),
            (Texts{"01", "01", "01", std::nullopt}));
  // 1 January 1970 was a Thursday, which is 4 when Sunday counts as 0.
  EXPECT_EQ(kelto::test::texts_of(*cats, c[3]),
            (Texts{"4", "4", "4", std::nullopt}));
  // The year is a numerical column, not a category, so its missing value is NaN and needs isnan.
  const auto year = kelto::test::values_of(population.numericals().at(0));
  EXPECT_EQ(year[0], 1970.0);
  EXPECT_TRUE(std::isnan(year[3]));
  EXPECT_EQ(population.numericals().at(0).unit(), "year, comparison only");
}

/// Hourly time stamps: 96 rows cover the 24 hours four times (24/96 = 0.25
/// is accepted), 95 rows are too few (24/95 > 0.25); a NaN row counts as
/// null, not as a category.
TEST(Seasonal, ComponentsAreKeptWhenTheChecksAcceptThem) {
  // Fits on _n hourly rows, plus one NaN row if asked, and returns the categorical names followed
  // by the numerical ones, which is why YEAR comes last. Fresh encodings in each call keep texts
  // of one case out of the next.
  const auto fit = [](const std::size_t _n, const bool _nan) {
    const auto cats = fct::Ref<kelto::test::Encoding>::make();
    const auto jks = fct::Ref<kelto::test::Encoding>::make();
    std::vector<double> t;
    for (std::size_t i = 0; i < _n; ++i) {
      t.push_back(3600.0 * static_cast<double>(i));
    }
    if (_nan) {
      // This makes 97 rows. With NaN as a 25th category the share would be 25/97, about 0.258, and
      // HOUR would be dropped; as null it is 24/97 and HOUR stays.
      t.push_back(kNaN);
    }
    const Frame p = Frame("p", cats, jks).num("t", t, "time_stamp");
    const auto s = seasonal();
    const auto [population, peripheral] =
        s->fit_transform(kelto::test::fit_params(cats, p));
    auto names = kelto::test::names_of(population.categoricals());
    for (const auto& n : kelto::test::names_of(population.numericals())) {
      names.push_back(n);
    }
    const auto texts = cats->to_vector();
    // A NaN formatted as text would leave "nan" in the encoding even if the column itself looked
    // right.
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "nan"), texts.end());
    return names;
  };
  // 96 hours span four days, so WEEKDAY has 4 values in 96 rows. Minute and month have a single
  // value throughout and are not expected; the year is constant too, yet it is kept as a number.
  EXPECT_EQ(fit(96, false), (std::vector<std::string>{
                                comp("HOUR"), comp("WEEKDAY"), comp("YEAR")}));
  EXPECT_EQ(fit(95, false),
            (std::vector<std::string>{comp("WEEKDAY"), comp("YEAR")}));
  EXPECT_EQ(fit(96, true), (std::vector<std::string>{
                               comp("HOUR"), comp("WEEKDAY"), comp("YEAR")}));
}

// 200 hourly rows would pass the check for hours (24/200 = 0.12), so the empty result comes from
// the marker in the name of the first column and the subrole of the second, not from too little
// data.
TEST(Seasonal, GeneratedAndExcludedTimeStampsGetNothing) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) {
    t.push_back(3600.0 * i);
  }
  const Frame p = Frame("p", cats, jks)
                      .num("a$KELTO_GENERATED_TS", t, "time_stamp")
                      .num("b", t, "time_stamp", {"exclude seasonal"});
  const auto s = seasonal();
  const auto [population, peripheral] =
      s->fit_transform(kelto::test::fit_params(cats, p));
  EXPECT_EQ(population.num_categoricals(), 0u);
  // The count above covers categorical columns; the empty lists here also show that no year was
  // kept.
  EXPECT_EQ(jsonutils::JSON::stringify(*s->to_json_obj()),
            R"({"hour_":[],"minute_":[],"month_":[],"type_":"Seasonal",)"
            R"("weekday_":[],"year_":[]})");
}

}  // namespace
