// A pipeline's fit trains its predictors on the features that KiteSpan's
// fit computed while it scored its candidates, instead of transforming the
// training rows again; the predictions are those of a fit that transforms.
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
using pipelines_test::values;

/// The frames of one engine: 30 customers, 0 to 4 peripheral rows each.
class Engine : public PipelineFixture {
 public:
  Engine() {
    std::string pop = "id,y\n";
    std::string per = "id,x\n";
    for (int i = 0; i < 30; ++i) {
      pop += std::to_string(i) + "," + std::to_string((i * 7) % 13) + ".5\n";
      for (int j = 0; j <= i % 5; ++j) {
        per += std::to_string(i) + "," + std::to_string((i * 11 + j * 3) % 17) +
               ".25\n";
      }
    }
    population_ = fx_.load("population", pop,
                           kelto::test::schema({}, {"id"}, {}, {"y"}, {}, {}));
    peripheral_ = fx_.load("peripheral", per,
                           kelto::test::schema({}, {"id"}, {"x"}, {}, {}, {}));
  }

  /// Two of the candidates kept, so that the fit scores them all.
  static std::string json(const double _reg_lambda) {
    return pipeline_json(
        "[" +
            kitespan(R"(["AVG", "COUNT", "MAX", "MIN", "STDDEV", "SUM"])", 2) +
            "]",
        "[" + linear(_reg_lambda) + "]");
  }

  std::vector<double> predictions(const engine::pipelines::Pipeline& _p) {
    const auto result = engine::pipelines::Transform::transform(
        transform_params(/*_predict=*/true), _p, *_p.fitted());
    EXPECT_EQ(result.numerical_.size(), 1u);
    return values(result.numerical_.at(0));
  }
};

TEST(FitHandBack, APipelineTrainsOnTheFeaturesTheFitHandsBack) {
  Engine one;
  const auto handed_back = one.fit(Engine::json(0.0));
  ASSERT_EQ(handed_back.fitted()->feature_learners_.at(0)->num_features(), 2u);
  EXPECT_FALSE(one.logger_->has_containing("Building features"));
  const auto with_handed_back = one.predictions(handed_back);

  // The same pipeline over a retrieved learner, whose features are made by
  // a transform of the training rows, as every fit did before.
  Engine other;
  other.fit(Engine::json(1.0));
  other.logger_->clear();
  const auto transformed = other.fit(Engine::json(0.0));
  ASSERT_TRUE(other.logger_->has_containing("Retrieving features"));
  EXPECT_TRUE(other.logger_->has_containing("Building features"));

  // Bitwise: the same doubles, not merely close ones.
  EXPECT_EQ(with_handed_back, other.predictions(transformed));
  EXPECT_EQ(handed_back.scores()->mae(), transformed.scores()->mae());
  EXPECT_EQ(handed_back.scores()->rsquared(), transformed.scores()->rsquared());
}

}  // namespace
