// Quillan through the feature-learner adapter: chosen by its type, fitted,
// saved, loaded in a fresh adapter, cloned and fingerprinted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::featurelearners::AbstractFeatureLearner;
using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;
namespace qs = kelto::test::quillan_support;

// The fixture is built anew for each test. The process id in the directory's name keeps test
// programs that run at the same time out of each other's files.
class QuillanAdapter : public ::testing::Test {
 protected:
  QuillanAdapter()
      : population_schema_(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        peripheral_schema_(schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"})),
        dir_(std::filesystem::temp_directory_path() /
             ("kelto-quillan-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }

  ~QuillanAdapter() override {
    // The overload with an error code reports a failure instead of throwing, since an exception
    // that leaves a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // _extra is raw JSON text put behind the last setting, so it has to begin with a comma. It may
  // repeat a key: with "max_length_": 3 the later value has to win over the 2 given here, or the
  // fingerprint check on that change would fail.
  static std::string command(const std::string& _extra = "") {
    auto obj = parse_object(qs::settings_json(
        R"(["AVG", "SUM", "COUNT"])",
        R"(, "num_features_": 4, "max_length_": 2, "delta_t_": 10.0,
           "num_threads_": 2)" +
            _extra));
    obj->set("type_", "Quillan");
    return jsonutils::JSON::stringify(*obj);
  }

  // The command and the dependency are parsed on every call, so two learners made from the same
  // text share no JSON object.
  FeatureLearnerParams params(const std::string& _cmd) const {
    return FeatureLearnerParams{
        .cmd_ = *parse_object(_cmd),
        .dependencies_ = {parse_object(R"({"frame": "population"})")},
        .peripheral_ = qs::names(),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{peripheral_schema_}),
        .placeholder_ = qs::one_join(true),
        .population_schema_ =
            std::make_shared<const schema::Schema>(population_schema_),
        .target_num_ = 0};
  }

  engine::featurelearners::FitParams fit_params() {
    return engine::featurelearners::FitParams{
        .logger = nullptr,
        .peripheral_dfs = {fx_.load("p", peripheral_csv_, peripheral_schema_)},
        .population_df =
            fx_.load("population", population_csv_, population_schema_),
        .prefix = "1_",
        .temp_dir = std::nullopt};
  }

  // The index names every feature the learner has, so the learner must be fitted or loaded first.
  // With four features it is 0, 1, 2, 3.
  engine::featurelearners::TransformParams transform_params(
      const AbstractFeatureLearner& _learner) {
    std::vector<size_t> index;
    for (size_t i = 0; i < _learner.num_features(); ++i) {
      index.push_back(i);
    }
    return engine::featurelearners::TransformParams{
        .index = index,
        .logger = nullptr,
        .peripheral_dfs = {fx_.load("p", peripheral_csv_, peripheral_schema_)},
        .population_df =
            fx_.load("population", population_csv_, population_schema_),
        .prefix = "1_",
        .temp_dir = std::nullopt};
  }

  // Copies the features into plain vectors, which the tests can compare as a whole with ==.
  static std::vector<std::vector<double>> values(
      const std::vector<helpers::Feature<double, true>>& _features) {
    std::vector<std::vector<double>> result;
    for (const auto& f : _features) {
      result.emplace_back(f.data(), f.data() + f.size());
    }
    return result;
  }

  static std::string text(const Poco::JSON::Object::Ptr& _obj) {
    return jsonutils::JSON::stringify(*_obj);
  }

  LearnerFixture fx_;
  schema::Schema population_schema_;
  schema::Schema peripheral_schema_;
  std::filesystem::path dir_;
  // Key d has no peripheral rows at all. Others have rows on both sides of the population's time
  // stamp: for a at 20, the rows at 5 and 15 come before it and the one at 30 after it.
  std::string population_csv_ =
      "id,ts,z,y\na,20,1,1\na,35,2,2\nb,20,0,5\nc,50,3,1\nb,40,1,3\nd,30,2,4\n";
  // The last row of b has no x, so the fit also meets a null number.
  std::string peripheral_csv_ =
      "id,ts,x,c\na,5,1,red\na,15,2,blue\na,30,4,red\nb,12,8,blue\n"
      "b,25,16,red\nc,49,-3,blue\nc,10,7,red\nb,39,,red\n";
};

TEST_F(QuillanAdapter, FitSaveLoadTransformCloneAndFingerprint) {
  auto learner = FeatureLearnerParser::parse(params(command()));
  EXPECT_EQ(learner->type(), "Quillan");
  // Taken before the fit, this is the reference for the checks below: the fitted learner, its
  // clone and a newly parsed learner all have to give the same text.
  const auto before = text(learner->fingerprint());
  learner->fit(fit_params());
  EXPECT_EQ(learner->num_features(), 4u);
  EXPECT_EQ(text(learner->fingerprint()), before);

  const auto features = values(learner->transform(transform_params(*learner)));
  ASSERT_EQ(features.size(), 4u);

  const auto file = (dir_ / "feature-learner-0.json").string();
  learner->save(file);
  auto fresh = FeatureLearnerParser::parse(params(command()));
  fresh->load(file);
  // Compared without a tolerance, so the file has to keep every digit the transform depends on.
  EXPECT_EQ(values(fresh->transform(transform_params(*fresh))), features);
  EXPECT_EQ(jsonutils::JSON::stringify(fresh->to_json_obj(false)),
            jsonutils::JSON::stringify(learner->to_json_obj(false)));

  const auto clone = learner->clone();
  EXPECT_EQ(values(clone->transform(transform_params(*clone))), features);
  EXPECT_EQ(text(clone->fingerprint()), before);
  EXPECT_EQ(text(FeatureLearnerParser::parse(params(command()))->fingerprint()),
            before);
  // Each entry changes one setting against command(), and each change alone has to show in the
  // fingerprint.
  for (const std::string change :
       {R"(, "max_length_": 3)", R"(, "grid_factor_": 2.0)",
        R"(, "shrinkage_": 0.1)", R"(, "seed_": 1)",
        R"(, "share_conditions_": 0.5)", R"(, "min_num_samples_": 2)"}) {
    EXPECT_NE(text(FeatureLearnerParser::parse(params(command(change)))
                       ->fingerprint()),
              before)
        << change;
  }

  // The argument holds one factor for each feature, so its length has to follow num_features_,
  // here 4.
  for (const auto& [desc, value] : learner->column_importances({1, 1, 1, 1})) {
    EXPECT_GT(value, 0.0) << desc.name_;
  }

  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = learner->to_sql(
      schema::StringIterator(
          [this](size_t _i) {
            return strings::String(fx_.category(static_cast<std::int32_t>(_i)));
          },
          2),
      false, true, gen, "1_");
  EXPECT_EQ(qs::one_per_feature(sql).size(), 4u);
}

// With so small a sampling factor the fit depends on which rows are drawn. Two learners made
// separately from the same command have to store exactly the same text, so the draw must not
// depend on anything left over from an earlier fit.
TEST_F(QuillanAdapter, SampledFitsRepeat) {
  const auto fit = [&] {
    auto learner = FeatureLearnerParser::parse(
        params(command(R"(, "sampling_factor_": 0.0001)")));
    learner->fit(fit_params());
    return jsonutils::JSON::stringify(learner->to_json_obj(false));
  };
  EXPECT_EQ(fit(), fit());
}

}  // namespace
