// Tests of src/engine/preprocessors/Imputation.hpp: imputes the mean and marks
// the missing rows; the mean in the name reads back exactly; refuses columns it
// cannot impute.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/preprocessors/Imputation.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::preprocessors::Imputation;
using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::kNaN;

// Builds the preprocessor from JSON through the parser, as a pipeline would, so each test also
// covers the choice by type_. The flag is written as a bare JSON literal, not as a string.
fct::Ref<engine::preprocessors::Preprocessor> imputation(const bool _dummies) {
  return PreprocessorParser::parse(
      *kelto::test::parse_object(std::string(R"({"type_": "Imputation", )") +
                                 R"("add_dummies_": )" +
                                 (_dummies ? "true" : "false") + "}"),
      {});
}

// The name carries the column and the fitted mean. For 1, NaN, 3 the mean is (1 + 3) / 2 = 2,
// written without decimals.
const std::string kName =
    "$KELTO_IMPUTATION_BEGINx$KELTO_IMPUTATION_REPLACEMENT2$KELTO_IMPUTATION_"
    "END";

TEST(Imputation, ImputesTheMeanAndMarksTheMissingRows) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  // The missing row is left out of the mean; counted as 0 it would give 4 / 3 instead of 2. It is
  // also the one row marked 1 in the dummy column.
  const Frame p = Frame("p", cats, jks).num("x", {1, kNaN, 3});
  const auto imp = imputation(true);
  const auto [population, peripheral] =
      imp->fit_transform(kelto::test::fit_params(cats, p));

  ASSERT_EQ(
      kelto::test::names_of(population.numericals()),
      (std::vector<std::string>{kName, "$KELTO_DUMMY_BEGINx$KELTO_DUMMY_END"}));
  EXPECT_EQ(kelto::test::values_of(population.numericals()[0]),
            (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(kelto::test::values_of(population.numericals()[1]),
            (std::vector<double>{0, 1, 0}));

  const auto obj = imp->to_json_obj();
  // Both arrays run parallel to the fitted columns: entry i of each belongs to column i.
  EXPECT_EQ(jsonutils::JSON::stringify(*obj->getArray("means_")), "[2]");
  EXPECT_EQ(jsonutils::JSON::stringify(*obj->getArray("needs_dummies_")),
            "[true]");

  // The loaded form imputes the fitted mean; the dummy stays.
  const auto loaded = PreprocessorParser::parse(*obj, {});
  // The known value here is 5, so a mean computed anew would fill in 5. The expected 2 shows that
  // transform uses the mean of the fit.
  const Frame q = Frame("p", cats, jks).num("x", {kNaN, 5});
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats, q));
  EXPECT_EQ(kelto::test::values_of(population2.numericals()[0]),
            (std::vector<double>{2, 5}));
  EXPECT_EQ(kelto::test::values_of(population2.numericals()[1]),
            (std::vector<double>{1, 0}));
}

// In doubles 0.1 + 0.2 is 0.30000000000000004, and half of it is 0.15000000000000002. Fewer digits
// in the name would read back as a different number, so SQL built from the name would impute
// something else than the transform.
TEST(Imputation, TheMeanInTheNameReadsBackExactly) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame p = Frame("p", cats, jks).num("x", {0.1, 0.2, kNaN});
  const auto imp = imputation(false);
  const auto [population, peripheral] =
      imp->fit_transform(kelto::test::fit_params(cats, p));
  EXPECT_EQ(population.numericals().at(0).name(),
            "$KELTO_IMPUTATION_BEGINx$KELTO_IMPUTATION_REPLACEMENT"
            "0.15000000000000002$KELTO_IMPUTATION_END");
  // Compared with EXPECT_EQ, not EXPECT_NEAR, since the point is the exact double.
  EXPECT_EQ(population.numericals().at(0)[2], (0.1 + 0.2) / 2.0);

  // The saved mean reads back to the same double.
  const auto loaded = PreprocessorParser::parse(
      *kelto::test::parse_object(
          jsonutils::JSON::stringify(*imp->to_json_obj())),
      {});
  // The name contains the mean with all its digits, so equal names imply that the mean survived
  // the trip through the JSON text.
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats, p));
  EXPECT_EQ(population2.numericals().at(0).name(),
            population.numericals().at(0).name());
}

// Neither column has a usable mean: with no known value there is nothing to average, and a single
// infinity would make the mean infinite. The fit throws instead of storing such a mean, and the
// message names the column.
TEST(Imputation, RefusesColumnsItCannotImpute) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame nan = Frame("p", cats, jks).num("x", {kNaN, kNaN});
  EXPECT_EQ(
      kelto::test::error_of([&] {
        imputation(false)->fit_transform(kelto::test::fit_params(cats, nan));
      }),
      "Cannot impute column 'x'. All of its values are nan. You should "
      "set its role to unused_float.");
  const Frame inf = Frame("p", cats, jks)
                        .num("x", {1, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(
      kelto::test::error_of([&] {
        imputation(false)->fit_transform(kelto::test::fit_params(cats, inf));
      }),
      "Cannot impute column 'x'. It contains infinite values. You should "
      "set its role to unused_float.");
}

// The clone is fitted on a frame with another column, y instead of x. If the two shared their
// fitted state, the JSON of the first would change with the second fit.
TEST(Imputation, RefittingACloneLeavesTheOriginalAlone) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame p = Frame("p", cats, jks).num("x", {1, kNaN, 3});
  const Frame q = Frame("p", cats, jks).num("y", {1, 1});
  const auto imp = imputation(false);
  imp->fit_transform(kelto::test::fit_params(cats, p));
  const auto before = jsonutils::JSON::stringify(*imp->to_json_obj());
  imp->clone()->fit_transform(kelto::test::fit_params(cats, q));
  EXPECT_EQ(jsonutils::JSON::stringify(*imp->to_json_obj()), before);
}

// One mean stands against no column description and no dummy flag. Lists of unequal length cannot
// be matched entry by entry, so loading throws.
TEST(Imputation, PoorlyFormattedJsonIsRefused) {
  EXPECT_EQ(kelto::test::error_of([] {
              PreprocessorParser::parse(
                  *kelto::test::parse_object(
                      R"({"type_": "Imputation", "add_dummies_": false,
                          "column_descriptions_": [], "means_": [1],
                          "needs_dummies_": []})"),
                  {});
            }),
            "Could not load Imputation preprocessor. JSON is poorly "
            "formatted.");
}

}  // namespace
