// Settings, features, conditions and the learner object: JSON forms, the
// shared helpers and their messages.
#include <gtest/gtest.h>

#include "helpers/LearnerFixture.hpp"
#include "kitespan/KiteSpanSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/algorithm/ConditionParser.hpp"
#include "learners/Sampler.hpp"
#include "fibers/ThreadDriver.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;
using kelto::test::settings;
using kitespan::algorithm::KiteSpan;
using kitespan::containers::AbstractFeature;
using kitespan::containers::Condition;
using kitespan::enums::DataUsed;
using schema::enums::Aggregation;

TEST(KiteSpanSettings, DefaultsAndRoundTrip) {
  // The second argument becomes num_features_, as the 10 checked below shows; the fields compared
  // with 0 and 1.0 are not given here and must come from defaults.
  const auto hyp = settings(R"(["AVG", "COUNT"])", 10);
  EXPECT_EQ(hyp->delta_t_, 0.0);
  EXPECT_EQ(hyp->max_lag_, 0u);
  EXPECT_EQ(hyp->sampling_factor_, 1.0);
  EXPECT_EQ(hyp->num_features_, 10u);
  const auto json = hyp->to_json_obj();
  EXPECT_EQ(json->size(), 11u);
  const kitespan::Hyperparameters back(*json);
  // Comparing the two texts instead of single fields means that a key lost or changed on the way
  // through the constructor fails the test.
  EXPECT_EQ(jsonutils::JSON::stringify(*back.to_json_obj()),
            jsonutils::JSON::stringify(*json));

  // Builds a complete settings object on each call and takes out one key, so the removed key is
  // the only reason the constructor can throw.
  const auto required = [](const std::string& _key) {
    auto obj = parse_object(
        R"({"aggregation_": [], "loss_function_": "SquareLoss", "min_df_": 1,
            "n_most_frequent_": 0, "num_features_": 1, "num_threads_": 0,
            "silent_": true, "vocab_size_": 1})");
    obj->remove(_key);
    return error_of([&] { kitespan::Hyperparameters h(*obj); });
  };
  // The message depends on the kind of entry: aggregation_ is read as an array, the other two as
  // plain values.
  EXPECT_EQ(required("aggregation_"), "Array named 'aggregation_' not found!");
  EXPECT_EQ(required("loss_function_"),
            "Value named 'loss_function_' not found!");
  EXPECT_EQ(required("num_threads_"), "Value named 'num_threads_' not found!");
  // The message repeats -5 as it was given, so the sign has to be checked before the number is
  // stored as an unsigned count.
  EXPECT_EQ(error_of([] { settings("[]", -5); }),
            "KiteSpan: 'num_features_' must not be negative, got -5.");
}

TEST(KiteSpanSettings, DataUsedNames) {
  using P = kitespan::enums::Parser<DataUsed>;
  EXPECT_EQ(P::parse("lag"), DataUsed::lag);
  EXPECT_EQ(P::to_str(DataUsed::lag), "lag");
  // Parsing is case-sensitive: "lag" is a name, "Lag" is not.
  EXPECT_EQ(error_of([] { P::parse("Lag"); }),
            "KiteSpan: Unknown data used: 'Lag'");
  // 12 has no name, so to_str throws instead of returning a placeholder text, and its message
  // leaves the number out.
  EXPECT_EQ(error_of([] { P::to_str(static_cast<DataUsed>(12)); }),
            "KiteSpan: Unknown data used.");
}

TEST(KiteSpanFeatures, JsonRoundTripAndMessages) {
  // One condition holds a pair of bounds and the other a category, so the round trip covers both
  // forms.
  const AbstractFeature f(Aggregation::max,
                          {Condition(2.5, 5.0, DataUsed::lag, 1),
                           Condition(3, DataUsed::categorical, 2, 1)},
                          DataUsed::numerical, 4, 1);
  EXPECT_EQ(AbstractFeature(*f.to_json_obj()), f);
  const AbstractFeature na(Aggregation::count, {}, DataUsed::na, 0, 0);
  EXPECT_EQ(AbstractFeature(*na.to_json_obj()), na);
  // A feature built without a categorical value holds -1 there.
  EXPECT_EQ(na.categorical_value_, -1);

  // The bounds are left out of this object and read as 0.0, while a missing category_used_ is an
  // error.
  auto condition = parse_object(
      R"({"category_used_": -1, "data_used_": "lag", "input_col_": 0,
          "output_col_": 0, "peripheral_": 0})");
  const Condition c(*condition);
  EXPECT_EQ(c.bound_lower_, 0.0);
  EXPECT_EQ(c.bound_upper_, 0.0);
  condition->remove("category_used_");
  EXPECT_EQ(error_of([&] { Condition x(*condition); }),
            "Value named 'category_used_' not found!");

  // set and remove change the object in place, so each broken case starts from a new copy of the
  // JSON of f.
  auto obj = f.to_json_obj();
  obj->set("aggregation_", "FOO");
  EXPECT_EQ(error_of([&] { AbstractFeature x(*obj); }),
            "KiteSpan: Unknown aggregation: 'FOO'");
  obj = f.to_json_obj();
  // A missing list differs from an empty one: the feature na above has no conditions and still
  // makes the round trip.
  obj->remove("conditions_");
  EXPECT_EQ(error_of([&] { AbstractFeature x(*obj); }),
            "Array named 'conditions_' not found!");
}

TEST(KiteSpanObject, ConstructionAccessorsAndHelpers) {
  const auto hyp = settings(R"(["AVG", "COUNT"])", 10, 3);
  const auto names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"p", "q"});
  // The tree joins a table "x", which is not among the names "p" and "q"; the second constructor
  // call below fails on that.
  const auto ph = kelto::test::placeholder(
      R"({"name_": "pop", "join_keys_used_": ["id"],
          "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
          "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
          "allow_lagged_targets_": [false], "joined_tables_": [{"name_": "x"}]})");

  EXPECT_EQ(error_of([&] { KiteSpan k(hyp, nullptr, ph); }),
            "Model has no peripheral - did you maybe forget to fit it?");
  EXPECT_EQ(error_of([&] { KiteSpan k(hyp, names, ph); }),
            "Placeholder 'x' is contained in the relational tree, but not "
            "among the peripheral placeholders!");

  // A null placeholder does not stop the construction. The error comes only when placeholder() is
  // called, and the helpers that need just settings and names keep working.
  const KiteSpan bare(hyp, names, nullptr);
  EXPECT_EQ(error_of([&] { bare.abstract_features(); }),
            "KiteSpan has not been fitted.");
  EXPECT_EQ(error_of([&] { bare.placeholder(); }), "Model has no placeholder.");
  EXPECT_EQ(bare.get_num_threads(), 3u);
  EXPECT_TRUE(bare.has_count());
  // The index is the position in the list of names: "p" is 0 and "q" is 1.
  EXPECT_EQ(bare.find_peripheral_ix("q"), 1u);
  EXPECT_EQ(error_of([&] { bare.find_peripheral_ix("z"); }),
            "Placeholder named 'z' not found.");
  EXPECT_TRUE(KiteSpan::is_categorical("COUNT DISTINCT"));
  // COUNT needs no numerical column, so it is not classed as a numerical aggregation.
  EXPECT_FALSE(KiteSpan::is_numerical("COUNT"));

  // Null settings are accepted in the same way and reported on first access.
  const KiteSpan no_settings(nullptr, names, nullptr);
  EXPECT_EQ(error_of([&] { no_settings.hyperparameters(); }),
            "KiteSpan has no hyperparameters.");

  // Written without features, read back unfitted and written the same way.
  const KiteSpan read(*bare.to_json_obj(false));
  EXPECT_FALSE(read.to_json_obj(false)->has("features_"));
  EXPECT_EQ(read.to_json_obj(true)->size(), 3u);
}

TEST(KiteSpanObject, WorkerCountRule) {
  using fibers::ThreadDriver;
  // The expected values follow one rule: a positive first argument is taken as it is, otherwise
  // the result is half the second, rounded down, but at least 2. So 5 gives 2, 6 gives 3, and 0
  // still gives 2.
  EXPECT_EQ(ThreadDriver::num_workers(0, 1), 2u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 4), 2u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 5), 2u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 6), 3u);
  EXPECT_EQ(ThreadDriver::num_workers(-1, 16), 8u);
  EXPECT_EQ(ThreadDriver::num_workers(3, 16), 3u);
  EXPECT_EQ(ThreadDriver::num_workers(0, 0), 2u);
}

TEST(KiteSpanObject, SlicesOfTheRows) {
  std::vector<size_t> sizes;
  for (size_t k = 0; k < 4; ++k) {
    // 10 rows over 4 workers give 10 / 4 = 2 rows each, and the last worker also takes the
    // remainder: 2 + 2 = 4.
    sizes.push_back(KiteSpan::make_rownums(k, 4, 10, nullptr)->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 2, 4}));
  const auto rows =
      std::make_shared<const std::vector<size_t>>(std::vector<size_t>{7, 3, 9});
  // With a list given, its 3 entries are split and not the 10 rows: 3 / 4 = 0, so the first
  // workers get nothing and the last gets the whole list in its order.
  EXPECT_EQ(*KiteSpan::make_rownums(0, 4, 10, rows), std::vector<size_t>{});
  EXPECT_EQ(*KiteSpan::make_rownums(3, 4, 10, rows),
            (std::vector<size_t>{7, 3, 9}));
}

TEST(KiteSpanObject, TheSampleDependsOnlyOnRowsAndFactor) {
  // No generator or seed is passed in, so two calls with the same arguments must pick the same
  // rows.
  const auto a = learners::Sampler::sample(1000, 0.5);
  const auto b = learners::Sampler::sample(1000, 0.5);
  EXPECT_EQ(*a, *b);
  EXPECT_GT(a->size(), 400u);
  EXPECT_LT(a->size(), 600u);
  EXPECT_EQ(learners::Sampler::sample(10, 1.0)->size(), 10u);
  EXPECT_TRUE(learners::Sampler::sample(10, 0.0)->empty());
  // The first draw: outputs 3499211612 and 581869302 of the generator.
  std::mt19937 rng(5489u);
  // One number takes two outputs, the first as the low 32 bits and the second as the high 32 bits
  // of a 64-bit integer, which is divided by 2^64. The result is about 0.135; swapping the two
  // would give about 0.815.
  EXPECT_NEAR(
      learners::Sampler::uniform(&rng),
      (581869302.0 * 4294967296.0 + 3499211612.0) / 18446744073709551616.0,
      1e-16);
}

TEST(KiteSpanObject, AFailingWorkerEndsTheCallWithItsMessage) {
  // Atomic because the workers may increment it at the same time.
  std::atomic<int> ran = 0;
  EXPECT_EQ(error_of([&] {
              fibers::ThreadDriver::run(
                  8, [&](const size_t _k, const std::atomic<bool>&) {
                    // Counted before the throw, so even the failing worker adds to the total and
                    // the check for at least 1 holds however the others are scheduled.
                    ++ran;
                    if (_k == 5) {
                      throw std::runtime_error("worker five failed");
                    }
                  });
            }),
            "worker five failed");
  // No exact count is expected, since the failure may end the call before the other workers have
  // started.
  EXPECT_GE(ran.load(), 1);
}

}  // namespace
