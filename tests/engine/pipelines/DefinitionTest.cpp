// Tests of definition: definition and summary; names aliases and time stamps;
// counts row ids and shifted time stamps.

#include <gtest/gtest.h>

#include <string>

#include "engine/pipelines/PipelineFixture.hpp"
#include "engine/pipelines/PlaceholderMaker.hpp"
#include "engine/pipelines/DataFrameModifier.hpp"
#include "schema/Macros.hpp"

namespace {

using engine::pipelines::PlaceholderMaker;
using pipelines_test::parse;
using pipelines_test::PipelineFixture;

// Returns the message of the std::exception thrown, or an empty string if the call went through.
std::string error_of(const std::function<void()>& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Covers a pipeline that was never fitted. include_categorical_ is demanded at construction, while
// absent arrays are tolerated.
TEST(Pipeline, DefinitionAndSummary) {
  EXPECT_EQ(error_of([] {
              engine::pipelines::Pipeline(parse(R"({"type_": "Pipeline"})"));
            }),
            "Value named 'include_categorical_' not found!");
  const engine::pipelines::Pipeline pipeline(parse(
      R"({"type_": "Pipeline", "name_": "p", "include_categorical_": true,
          "data_model_": {"name_": "pop"}})"));
  // Missing arrays count as empty ones.
  const auto summary = pipeline.to_monitor("p");
  EXPECT_EQ(summary.getArray("tags_")->size(), 0u);
  EXPECT_EQ(summary.getArray("preprocessors_")->size(), 0u);
  // Without a fit there is no feature count, so the key is left out instead of being set to zero.
  EXPECT_FALSE(summary.has("num_features_"));
  // The scores object is filled even without a fit. Adding or removing a key there changes this
  // number.
  EXPECT_EQ(summary.getObject("scores_")->size(), 24u);
  // The definition gives no creation time, yet one is set: 19 characters is the length of the form
  // "2026-12-31 23:59:00", 10 for the date, 1 for the space and 8 for the time.
  EXPECT_EQ(pipeline.creation_time().size(), 19u);
  EXPECT_EQ(*pipeline.parse_population(), "pop");
  EXPECT_TRUE(pipeline.parse_peripheral()->empty());
  // Construction and reading both sit inside error_of, so this checks the message but not which of
  // the two throws.
  EXPECT_EQ(
      error_of([] {
        engine::pipelines::Pipeline(
            parse(R"({"include_categorical_": true, "peripheral_": [1]})"))
            .parse_peripheral();
      }),
      "Element 0 in peripheral_ is not a proper JSON object.");
}

// The fields of a joined table that joins nothing further, which ends the nesting. Name and braces
// are left to the user of the string.
const std::string kLeaf = R"("joined_tables_": [], "join_keys_used_": [],
  "other_join_keys_used_": [], "time_stamps_used_": [],
  "other_time_stamps_used_": [], "upper_time_stamps_used_": [],
  "allow_lagged_targets_": [], "horizon_": [], "memory_": [])";

// Builds the JSON of a population "P" that joins "b" first and "a" second, so index 0 of each
// array belongs to "b". The arguments are pasted in as raw JSON arrays, which lets a test pass one
// of the wrong length. Memory comes before horizon in the parameters, and a swap would still
// compile. An empty _relationships leaves the key out.
std::string model(const std::string& _relationships, const std::string& _upper,
                  const std::string& _memory, const std::string& _horizon) {
  return R"({"name_": "P", "join_keys_used_": ["id", "id"],
    "other_join_keys_used_": ["id", "id"], "time_stamps_used_": ["ts", "ts"],
    "other_time_stamps_used_": ["ts", "ts"],
    "upper_time_stamps_used_": )" +
         _upper + R"(, "allow_lagged_targets_": [false, false],
    "horizon_": )" +
         _horizon + R"(, "memory_": )" + _memory +
         (_relationships.empty() ? ""
                                 : ", \"relationship_\": " + _relationships) +
         R"(, "joined_tables_": [{"name_": "b", )" + kLeaf +
         R"(}, {"name_": "a", )" + kLeaf + "}]}";
}

TEST(PlaceholderMaker, NamesAliasesAndTimeStamps) {
  // Entry 0 has a horizon of 86400 seconds, or 1 day, which shifts the other time stamp by '+1
  // days'. The upper time stamp is horizon plus memory: 86400 + 604800 = 691200 seconds, hence '+8
  // days'.
  const auto aggregated = PlaceholderMaker::make_placeholder(
      parse(model("", R"(["", ""])", "[604800, 0]", "[86400, 0]")), "t1",
      nullptr, true);
  EXPECT_EQ(aggregated.name_, "P$KELTO_POPULATION");
  EXPECT_EQ(aggregated.other_time_stamps_used_[0],
            "$KELTO_GENERATED_TSts$KELTO_DIFFSTR, '+1 days'");
  EXPECT_EQ(aggregated.upper_time_stamps_used_[0],
            "$KELTO_GENERATED_TSts$KELTO_DIFFSTR, '+8 days'");
  // Horizon 0 needs no shift, so the plain column name stays.
  EXPECT_EQ(aggregated.other_time_stamps_used_[1], "ts");
  // The names come back in alphabetical order, although "b" is joined first.
  EXPECT_EQ(PlaceholderMaker::make_peripheral(aggregated),
            (std::vector<std::string>{"a", "b"}));
  // rowid is a number and not a date, so the 5 is added as it stands instead of being turned into
  // days.
  EXPECT_EQ(PlaceholderMaker::make_ts_name("rowid", 5),
            "$KELTO_OPEN_BRACKETrowid$KELTO_DIFFSTR + 5$KELTO_CLOSE_BRACKET");

  // One-to-one and many-to-one joins do not stay joined tables: they are folded into the
  // population's name, which then carries one alias for each.
  const auto merged = PlaceholderMaker::make_placeholder(
      parse(model(R"(["one-to-one", "many-to-one"])", R"(["", ""])", "[0, 0]",
                  "[0, 0]")),
      "t1", nullptr, true);
  EXPECT_TRUE(merged.joined_tables_.empty());
  EXPECT_NE(merged.name_.find("$KELTO_JOIN_PARAM_ALIAS=t3"), std::string::npos);
  EXPECT_NE(merged.name_.find("$KELTO_JOIN_PARAM_ALIAS=t4"), std::string::npos);

  // Memory is itself turned into an upper time stamp, so a given "up" next to memory 1 in entry 0
  // would compete for the same field.
  EXPECT_EQ(error_of([] {
              PlaceholderMaker::make_placeholder(
                  parse(model("", R"(["up", ""])", "[1, 0]", "[0, 0]")), "t1",
                  nullptr, true);
            }),
            "You can either set an upper time stamp or memory, but not both!");
  // One memory entry faces two joins. The arrays are matched by index, so their lengths have to
  // agree.
  EXPECT_EQ(error_of([] {
              PlaceholderMaker::make_placeholder(
                  parse(model("", R"(["", ""])", "[0]", "[0, 0]")), "t1",
                  nullptr, true);
            }),
            "Size of 'memory_' unexpected. Expected 2, got 1.");
}

class Modifier : public ::testing::Test, public PipelineFixture {};

TEST_F(Modifier, CountsRowIdsAndShiftedTimeStamps) {
  const auto obj = parse(model("", R"(["", ""])", "[0, 0]", "[0, 0]"));
  auto population = population_;
  std::vector<engine::containers::DataFrame> peripheral = {peripheral_};
  // The model names two placeholders but there is only one frame. The same frames are used again
  // below, where the sizes of 1 rely on this refused call having added nothing.
  EXPECT_EQ(error_of([&] {
              engine::pipelines::DataFrameModifier::add_time_stamps(
                  obj, {"a", "b"}, &population, &peripheral);
            }),
            "There must be one peripheral table for every peripheral "
            "placeholder (1 vs. 2).");

  // Asks for rowid as the time stamp on both sides of the join, so each frame gets a column of its
  // own.
  const auto rowid = parse(R"({"name_": "population",
    "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
    "time_stamps_used_": ["rowid"], "other_time_stamps_used_": ["rowid"],
    "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
    "horizon_": [0], "memory_": [0], "joined_tables_": [{"name_":
    "peripheral", )" + kLeaf +
                           "}]}");
  engine::pipelines::DataFrameModifier::add_time_stamps(
      rowid, {"peripheral"}, &population, &peripheral);
  ASSERT_EQ(peripheral[0].time_stamps().size(), 1u);
  const auto& col = peripheral[0].time_stamps()[0];
  EXPECT_EQ(col.name(), "rowid");
  EXPECT_EQ(col.unit(), "rowid, comparison only");
  // Row ids count from 0 and are stored as floating point numbers: the fifth row holds 4.0.
  EXPECT_EQ(col[4], 4.0);
  EXPECT_EQ(population.time_stamps().size(), 1u);
  // The frames the fixture keeps are untouched.
  EXPECT_TRUE(peripheral_.time_stamps().empty());
}

}  // namespace
