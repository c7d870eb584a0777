// Same-unit columns (tables built here, with units): the pairs, the
// conditions, and null categories that never count as equal.
#include <gtest/gtest.h>

#include "schema/enums/Parser.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "support/TreeLearnerSupport.hpp"

namespace {

using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::settings;
using kelto::test::shared;
using kelto::test::transform_params;
using kelto::test::values_of;
using kitespan::algorithm::KiteSpan;
using kitespan::enums::DataUsed;

// Population rows 0 (key 0, color 3, size 10) and 1 (key 1, color -1 = null,
// size 2); peripheral rows of key 0: colors 3, 5, 3 and sizes 4, 1, NaN; of
// key 1: colors -1, 2 and sizes 1, 1.
TEST(KiteSpanSameUnits, PairsConditionsAndNullCategories) {
  const helpers::DataFrame population(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({3, -1}), "color", {}, "color")},
      .indices = {index_of({0, 1})},
      .join_keys = {helpers::Column<std::int32_t>(shared<std::int32_t>({0, 1}),
                                                  "id")},
      .name = "population",
      .numericals = {helpers::Column<double>(shared<double>({10, 2}), "size",
                                             {}, "cm")},
      .targets = {helpers::Column<double>(shared<double>({1, 2}), "y")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .categoricals = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({3, 5, 3, -1, 2}), "color", {}, "color")},
      .indices = {index_of({0, 0, 0, 1, 1})},
      .join_keys = {helpers::Column<std::int32_t>(
          shared<std::int32_t>({0, 0, 0, 1, 1}), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(
          shared<double>({4, 1, std::nan(""), 1, 1}), "size", {}, "cm")}});

  KiteSpan model(
      settings(R"(["AVG", "SUM", "MAX", "MIN", "COUNT DISTINCT"])", 1000),
      std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"p"}),
      kelto::test::placeholder(R"({"name_": "population",
        "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
        "time_stamps_used_": [""], "other_time_stamps_used_": [""],
        "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
        "joined_tables_": [{"name_": "p"}]})"));
  model.fit(fit_params(population, {peripheral}), false);

  const auto& features = model.abstract_features();
  const auto values = values_of(model.transform(
      transform_params(model, population, {peripheral}), nullptr, false));

  // Find a feature by kind, aggregation and condition kind.
  const auto find = [&](DataUsed _kind, const std::string& _agg,
                        std::optional<DataUsed> _condition) {
    for (size_t i = 0; i < features.size(); ++i) {
      const auto& f = features[i];
      const bool cond = _condition
                            ? (f.conditions_.size() == 1 &&
                               f.conditions_[0].data_used_ == *_condition)
                            : f.conditions_.empty();
      if (f.data_used_ == _kind && cond &&
          schema::enums::Parser<schema::enums::Aggregation>::to_str(
              f.aggregation_) == _agg) {
        return values.at(i);
      }
    }
    ADD_FAILURE() << "no such feature";
    return std::vector<double>();
  };

  const auto same = DataUsed::same_units_categorical;
  // Population 3 against 3, 5, 3: two of three are equal; the null
  // population category against a null peripheral one is not.
  EXPECT_EQ(find(same, "AVG", std::nullopt), (std::vector<double>{2.0 / 3, 0}));
  EXPECT_EQ(find(same, "SUM", std::nullopt), (std::vector<double>{2, 0}));
  EXPECT_EQ(find(same, "MAX", std::nullopt), (std::vector<double>{1, 0}));
  EXPECT_EQ(find(same, "MIN", std::nullopt), (std::vector<double>{0, 0}));
  EXPECT_EQ(find(same, "COUNT DISTINCT", std::nullopt),
            (std::vector<double>{2, 1}));

  // Population value minus peripheral value; the null peripheral size is
  // left out.
  EXPECT_EQ(find(DataUsed::same_units_numerical, "SUM", std::nullopt),
            (std::vector<double>{6 + 9, 1 + 1}));

  // Under the condition "equal colors" only rows 0 and 2 of key 0 remain,
  // and none of key 1 (null never equals null).
  EXPECT_EQ(find(DataUsed::numerical, "SUM", same),
            (std::vector<double>{4, 0}));
}

}  // namespace
