// Tests of src/engine/featurelearners/Tables.hpp: target numbers choose the
// targets.

#include "engine/featurelearners/Tables.hpp"

#include <gtest/gtest.h>

#include "helpers/LearnerFixture.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::featurelearners::Tables;
using kelto::test::error_of;
using kelto::test::LearnerFixture;
using kelto::test::schema;

std::vector<std::string> targets_of(const helpers::DataFrame& _df) {
  std::vector<std::string> names;
  for (const auto& t : _df.targets) {
    names.push_back(t.name);
  }
  return names;
}

TEST(FeatureLearnerTables, TargetNumbersChooseTheTargets) {
  LearnerFixture fx;
  const auto s = schema({}, {"id"}, {"x"}, {"y1", "y2"}, {}, {});
  const auto df = fx.load("frame", "id,x,y1,y2\na,1,2,3\n", s);
  EXPECT_EQ(targets_of(Tables::extract_table_by_colnames(s, df, -1, nullptr)),
            (std::vector<std::string>{"y1", "y2"}));
  EXPECT_EQ(targets_of(Tables::extract_table_by_colnames(s, df, 1, nullptr)),
            (std::vector<std::string>{"y2"}));
  EXPECT_TRUE(targets_of(Tables::extract_table_by_colnames(s, df, -2, nullptr))
                  .empty());
  EXPECT_THROW(Tables::extract_table_by_colnames(s, df, 2, nullptr),
               std::out_of_range);
  // The table carries the frame's name, whatever the schema's.
  EXPECT_EQ(Tables::extract_table_by_colnames(s, df, -1, nullptr).name,
            "frame");

  const auto without =
      fx.load("frame", "id,x\na,1\n", schema({}, {"id"}, {"x"}, {}, {}, {}));
  EXPECT_EQ(error_of([&] {
              Tables::extract_table_by_colnames(s, without, -1, nullptr);
            }),
            "Target 'y1' not found in data frame 'frame', but is required to "
            "generate the prediction. This is because you have set "
            "allow_lagged_targets to True.");
}

}  // namespace
