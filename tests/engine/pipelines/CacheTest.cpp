// Tests of cache: a different share never reads another selection; changed
// inputs or stored frames are not found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pipelines/FittedPipeline.hpp"
#include "engine/pipelines/PipelineFixture.hpp"
#include "engine/pipelines/Transform.hpp"

namespace {

using pipelines_test::kitespan;
using pipelines_test::linear;
using pipelines_test::pipeline_json;
using pipelines_test::PipelineFixture;

const std::string kLearners =
    "[" + kitespan(R"(["COUNT", "SUM", "MAX", "MIN", "AVG"])", 5) + "]";
const std::string kSelectors = "[" + linear() + "]";

std::string pipeline_with_share(const double _share) {
  return pipeline_json(kLearners, "[" + linear() + "]", kSelectors, _share);
}

class CacheTest : public ::testing::Test, public PipelineFixture {
 protected:
  /// Stores A's features as a generated frame, as a transform that writes
  /// them into the engine does, and registers it with the tracker.
  void store_features(const engine::pipelines::Pipeline& _pipeline) {
    const auto& fitted = *_pipeline.fitted();
    const auto result = engine::pipelines::Transform::transform(
        transform_params(), _pipeline, fitted);
    const auto names = fitted.predictors_.all_feature_names();
    ASSERT_EQ(names.size(), result.numerical_.size());
    engine::containers::DataFrame df;
    df.set_name("stored_features");
    for (size_t i = 0; i < names.size(); ++i) {
      df.add_float_column(engine::containers::DataFrame::FloatColumn(
                              result.numerical_[i].ptr(), names[i]),
                          "numerical");
    }
    df.set_build_history(engine::pipelines::Transform::make_build_history(
        fitted.fingerprints_.fs_fingerprints_, *fitted.predictors_.impl_,
        population_, {peripheral_}));
    (*frames_)["stored_features"] = df;
    data_frame_tracker_.add(df);
  }
};

// B differs from A only in the share of selected features; scoring B after
// fitting must not read A's stored features.
TEST_F(CacheTest, ADifferentShareNeverReadsAnotherSelection) {
  const auto a = fit(pipeline_with_share(0.4));
  ASSERT_LT(a.fitted()->predictors_.num_features(), 5u);
  store_features(a);
  ASSERT_EQ(data_frame_tracker_.size(), 1u);

  // A again: its stored features are found and give the same scores.
  const auto a_again = fit(pipeline_with_share(0.4));
  EXPECT_EQ(a_again.scores()->rsquared(), a.scores()->rsquared());

  const auto b = fit(pipeline_with_share(0.0));
  EXPECT_EQ(b.fitted()->predictors_.num_features(), 5u);

  PipelineFixture fresh;
  const auto b_fresh = fresh.fit(pipeline_with_share(0.0));
  EXPECT_EQ(b.scores()->rsquared(), b_fresh.scores()->rsquared());
  EXPECT_EQ(b.scores()->mae(), b_fresh.scores()->mae());
}

TEST_F(CacheTest, ChangedInputsOrStoredFramesAreNotFound) {
  const auto a = fit(pipeline_with_share(0.4));
  store_features(a);
  const auto& fitted = *a.fitted();
  const auto history = engine::pipelines::Transform::make_build_history(
      fitted.fingerprints_.fs_fingerprints_, *fitted.predictors_.impl_,
      population_, {peripheral_});
  EXPECT_TRUE(data_frame_tracker_.retrieve(history));

  // Another input frame: another history.
  auto changed = peripheral_;
  changed.update_last_change();
  EXPECT_FALSE(data_frame_tracker_.retrieve(
      engine::pipelines::Transform::make_build_history(
          fitted.fingerprints_.fs_fingerprints_, *fitted.predictors_.impl_,
          population_, {changed})));

  // The stored frame changed in place: no longer valid.
  (*frames_)["stored_features"].update_last_change();
  EXPECT_FALSE(data_frame_tracker_.retrieve(history));
}

}  // namespace
