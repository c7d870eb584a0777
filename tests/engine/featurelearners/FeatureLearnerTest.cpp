// Tests of src/engine/featurelearners/FeatureLearner.hpp: parser chooses by
// type and refuses the others; unfitted adapter refuses what needs a model;
// errors of settings and data model.

#include "engine/featurelearners/FeatureLearnerParser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/featurelearners/FeatureLearner.hpp"
#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::featurelearners::AbstractFeatureLearner;
using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using kelto::test::error_of;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;

// The lists run in parallel, one entry for each table in "joined_tables_". A second joined table
// needs a second entry in every one of them.
const std::string placeholder_json = R"({"name_": "population",
  "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
  "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
  "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
  "joined_tables_": [{"name_": "p"}]})";

// Puts the settings together as text. _type gets its quotes here, but _aggregations is pasted in
// raw and must itself be a JSON array. _num_features is not checked, so -1 reaches the learner as
// the number -1.
std::string command(const std::string& _type = "KiteSpan",
                    const std::string& _aggregations = R"(["AVG", "SUM",
                    "MAX", "COUNT"])",
                    const int _num_features = 5) {
  return R"({"type_": ")" + _type + R"(", "aggregation_": )" + _aggregations +
         R"(, "loss_function_": "SquareLoss", "min_df_": 1,
         "n_most_frequent_": 1, "num_features_": )" +
         std::to_string(_num_features) +
         R"(, "num_threads_": 2, "silent_": true, "vocab_size_": 100,
         "delta_t_": 10.0, "max_lag_": 2})";
}

// GoogleTest builds a new fixture for each test, so tables, schemas and folder are not shared
// between tests.
class FeatureLearnerTest : public ::testing::Test {
 protected:
  // The arguments of schema() are, in order, the names of the categorical, join key, numerical,
  // target, text and time stamp columns. The folder name holds the process id and the test name,
  // so tests that run at the same time in several processes do not delete each other's files.
  FeatureLearnerTest()
      : population_schema_(schema({}, {"id"}, {"z"}, {"y"}, {}, {"ts"})),
        peripheral_schema_(schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"})),
        dir_(
            std::filesystem::temp_directory_path() /
            ("kelto-featurelearner-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
    // The time stamps of both tables interleave: for id a, the rows of p at 5 and 15 lie before
    // the population row at 20, and the one at 30 lies between it and the row at 35. The two rows
    // of a therefore have different histories.
    population_csv_ =
        "id,ts,z,y\na,20,1,1\na,35,2,2\nb,20,0,5\nc,50,3,1\nb,40,1,3\n";
    peripheral_csv_ =
        "id,ts,x,c\na,5,1,red\na,15,2,blue\na,30,4,red\nb,12,8,blue\n"
        "b,25,16,red\nc,49,-3,blue\nc,10,7,red\n";
  }

  ~FeatureLearnerTest() override {
    // The overload with an error code does not throw on a file system error. An exception leaving
    // a destructor would end the whole test program, so a folder that cannot be removed is left
    // behind instead.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Makes new shared objects at each call, so two learners built from equal arguments have nothing
  // in common but equal values. The text in _cmd must parse, because the result is dereferenced at
  // once. The designated initialisers have to keep the order in which the struct declares its
  // fields.
  FeatureLearnerParams params(const std::string& _cmd,
                              const int _target_num = -1) const {
    return FeatureLearnerParams{
        .cmd_ = *parse_object(_cmd),
        .dependencies_ = {parse_object(R"({"frame": "population"})")},
        .peripheral_ = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p"}),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{peripheral_schema_}),
        .placeholder_ = std::make_shared<const helpers::Placeholder>(
            *parse_object(placeholder_json)),
        .population_schema_ =
            std::make_shared<const schema::Schema>(population_schema_),
        .target_num_ = _target_num};
  }

  // Loads both tables again at each call, under the same names and schemas that params() announces
  // to the learner. A fit with these must therefore pass the checks of the data model.
  engine::featurelearners::FitParams fit_params() {
    return engine::featurelearners::FitParams{
        .logger = nullptr,
        .peripheral_dfs = {fx_.load("p", peripheral_csv_, peripheral_schema_)},
        .population_df =
            fx_.load("population", population_csv_, population_schema_),
        .prefix = "1_",
        .temp_dir = std::nullopt};
  }

  // Asks for all features of _learner: with 5 features the index is 0, 1, 2, 3, 4. The learner
  // must be fitted, since num_features() throws before that.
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

  // Copies the numbers out of the features so that == compares them element by element. The
  // comparison is exact, without tolerance, and a NaN would make even two equal results differ.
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

  std::string path(const std::string& _name) const {
    return (dir_ / _name).string();
  }

  LearnerFixture fx_;
  schema::Schema population_schema_;
  schema::Schema peripheral_schema_;
  std::filesystem::path dir_;
  std::string population_csv_;
  std::string peripheral_csv_;
};

TEST_F(FeatureLearnerTest, ParserChoosesByTypeAndRefusesTheOthers) {
  const auto learner = FeatureLearnerParser::parse(params(command()));
  EXPECT_EQ(learner->type(), "KiteSpan");
  EXPECT_TRUE(learner->supports_multiple_targets());
  EXPECT_FALSE(learner->population_needs_targets());
  EXPECT_FALSE(learner->is_classification());
  EXPECT_TRUE(learner->silent());
  EXPECT_EQ(learner->make_placeholder().name_, "population");

  // The loop variable is a std::string, not auto, because the expected message is joined with +,
  // which two character pointers do not support. "kitespan" shows that upper and lower case
  // matter.
  for (const std::string type : {"kitespan", "", "Nothing"}) {
    EXPECT_EQ(
        error_of([&] { FeatureLearnerParser::parse(params(command(type))); }),
        "Feature learning algorithm of type '" + type + "' not known!");
  }
}

TEST_F(FeatureLearnerTest, UnfittedAdapterRefusesWhatNeedsAModel) {
  const auto learner = FeatureLearnerParser::parse(params(command()));
  const std::string msg = "Feature learning algorithm has not been fitted!";
  EXPECT_EQ(error_of([&] { learner->num_features(); }), msg);
  // Filled in by hand, as transform_params() would itself throw on an unfitted learner. The list
  // of peripheral tables is empty, yet the message about the missing fit is expected, so that
  // check has to come first.
  const engine::featurelearners::TransformParams tp{
      .index = {0},
      .logger = nullptr,
      .peripheral_dfs = {},
      .population_df = fit_params().population_df,
      .prefix = "1_",
      .temp_dir = std::nullopt};
  EXPECT_EQ(error_of([&] { learner->transform(tp); }), msg);
  EXPECT_EQ(error_of([&] { learner->to_json_obj(false); }), msg);
  EXPECT_EQ(error_of([&] { learner->column_importances({}); }), msg);
  EXPECT_EQ(error_of([&] { learner->save(path("never.json")); }), msg);
  // The refusal must come before the file is opened, or an empty file would stay behind.
  EXPECT_FALSE(std::filesystem::exists(path("never.json")));
}

TEST_F(FeatureLearnerTest, ErrorsOfSettingsAndDataModel) {
  // Parsing stands outside error_of, so it has to accept the unknown name. The error is due when
  // fit looks up the aggregations.
  auto bad_agg = FeatureLearnerParser::parse(
      params(command("KiteSpan", R"(["AVG", "FOO"])")));
  EXPECT_EQ(error_of([&] { bad_agg->fit(fit_params()); }),
            "KiteSpan: Unknown aggregation: 'FOO'");

  // Parsing and the first call are wrapped together, so the test leaves open which of them reports
  // the number. -1 is the nearest value below the lowest one allowed.
  EXPECT_EQ(error_of([&] {
              FeatureLearnerParser::parse(
                  params(command("KiteSpan", R"(["AVG"])", -1)))
                  ->silent();
            }),
            "KiteSpan: 'num_features_' must be at least 0, got -1.");

  auto learner = FeatureLearnerParser::parse(params(command()));
  const auto fp = fit_params();
  // The same valid table is given twice, so that the count is the one thing wrong.
  const engine::featurelearners::FitParams two_peripherals{
      .logger = nullptr,
      .peripheral_dfs = {fp.peripheral_dfs.at(0), fp.peripheral_dfs.at(0)},
      .population_df = fp.population_df,
      .prefix = "1_",
      .temp_dir = std::nullopt};
  EXPECT_EQ(error_of([&] { learner->fit(two_peripherals); }),
            "Expected 1 peripheral tables, got 2.");

  // The schema used for loading lacks z as well, so the load succeeds. The gap shows in fit, which
  // compares the frame with the population schema given to params().
  const auto wrong_schema = fx_.load("population", "id,ts,y\na,1,1\n",
                                     schema({}, {"id"}, {}, {"y"}, {}, {"ts"}));
  const engine::featurelearners::FitParams missing_column{
      .logger = nullptr,
      .peripheral_dfs = fp.peripheral_dfs,
      .population_df = wrong_schema,
      .prefix = "1_",
      .temp_dir = std::nullopt};
  EXPECT_EQ(error_of([&] { learner->fit(missing_column); }),
            "Data frame 'population' contains no column named 'z'!");
}

TEST_F(FeatureLearnerTest, FitSaveLoadTransformCloneAndFingerprint) {
  auto learner = FeatureLearnerParser::parse(params(command()));
  // Taken before the fit and compared again after it: the fingerprint describes settings and
  // inputs and must not move when a model is added.
  const auto before = text(learner->fingerprint());
  learner->fit(fit_params());
  EXPECT_EQ(learner->num_features(), 5u);
  EXPECT_EQ(text(learner->fingerprint()), before);

  const auto features = values(learner->transform(transform_params(*learner)));
  ASSERT_EQ(features.size(), 5u);

  learner->save(path("feature-learner-0.json"));

  // Has the same settings but no fit, so whatever it can do after load comes from the file. The
  // exact comparison below also shows that no digits get lost in the JSON text.
  auto fresh = FeatureLearnerParser::parse(params(command()));
  fresh->load(path("feature-learner-0.json"));
  EXPECT_EQ(fresh->num_features(), 5u);
  EXPECT_EQ(values(fresh->transform(transform_params(*fresh))), features);
  EXPECT_EQ(jsonutils::JSON::stringify(fresh->to_json_obj(false)),
            jsonutils::JSON::stringify(learner->to_json_obj(false)));

  // The clone is never fitted here, so it must carry the model along.
  const auto clone = learner->clone();
  EXPECT_EQ(values(clone->transform(transform_params(*clone))), features);
  EXPECT_EQ(text(clone->fingerprint()), before);

  // Equal settings and inputs give equal fingerprints; any change differs.
  EXPECT_EQ(text(FeatureLearnerParser::parse(params(command()))->fingerprint()),
            before);
  EXPECT_NE(text(FeatureLearnerParser::parse(
                     params(command("KiteSpan", R"(["AVG"])")))
                     ->fingerprint()),
            before);
  // The settings are the same here; the target number alone differs, 0 against the default -1.
  EXPECT_NE(
      text(FeatureLearnerParser::parse(params(command(), 0))->fingerprint()),
      before);

  // The argument holds one weight per feature, hence five ones. A column reported with an
  // importance of exactly 0 would fail.
  const auto importances = learner->column_importances({1, 1, 1, 1, 1});
  for (const auto& [desc, value] : importances) {
    EXPECT_GT(value, 0.0) << desc.name_;
  }

  const auto schema_only = learner->to_json_obj(true);
  EXPECT_FALSE(schema_only.has("features_"));
  EXPECT_FALSE(schema_only.has("vocabulary_"));
  EXPECT_FALSE(schema_only.has("target_num_"));
}

TEST_F(FeatureLearnerTest, DamagedFilesAreRefusedAndChangeNothing) {
  auto learner = FeatureLearnerParser::parse(params(command()));
  learner->fit(fit_params());
  learner->save(path("good.json"));
  const auto good = jsonutils::JSON::stringify(learner->to_json_obj(false));

  // Applies _damage to the full JSON of the fitted learner, saves it as its own file and loads
  // that into a learner that already holds the good model. The load must throw and leave the model
  // as it was, so it may not take over parts before everything is checked. Returns the message,
  // for callers that compare its text.
  const auto damaged =
      [&](const std::string& _what,
          const std::function<void(Poco::JSON::Object&)>& _damage) {
        auto obj = learner->to_json_obj(false);
        _damage(obj);
        const auto p = path(_what + ".json");
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before load reads it.
        std::ofstream(p) << jsonutils::JSON::stringify(obj);
        auto target = FeatureLearnerParser::parse(params(command()));
        target->load(path("good.json"));
        const auto msg = error_of([&] { target->load(p); });
        EXPECT_FALSE(msg.empty()) << _what;
        EXPECT_EQ(jsonutils::JSON::stringify(target->to_json_obj(false)), good)
            << _what;
        return msg;
      };

  // Returns a shared pointer into _obj, not a copy, so a change made through it ends up in the
  // saved text.
  const auto feature0 = [](Poco::JSON::Object& _obj) {
    return _obj.getArray("features_")->getObject(0);
  };

  // Table p has a single categorical column, so 99 is out of range. Messages count features from
  // 1, which makes index 0 "feature 1". The wording depends on what kind of feature comes first
  // after the fit.
  EXPECT_EQ(
      damaged("column", [&](auto& o) { feature0(o)->set("input_col_", 99); }),
      "KiteSpan: feature 1 names a missing categorical column: the model "
      "does not fit its tables.");
  EXPECT_EQ(
      damaged("join", [&](auto& o) { feature0(o)->set("peripheral_", 7); }),
      "KiteSpan: feature 1 names a missing join: the model does not fit "
      "its tables.");
  EXPECT_EQ(
      damaged("kind", [&](auto& o) { feature0(o)->set("data_used_", "lag"); }),
      "KiteSpan: feature 1 has a kind of data that features do not use: "
      "the model does not fit its tables.");
  // For the next three, the checks inside damaged suffice: some error, and an unchanged model.
  damaged("vocabulary", [&](auto& o) {
    o.getObject("vocabulary_")
        ->set("peripheral_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  });
  damaged("target", [&](auto& o) { o.remove("target_num_"); });
  damaged("type", [&](auto& o) { o.set("type_", "Vesko"); });

  // Valid JSON, but with an array at the top, so the parser accepts it and the check for an object
  // has to refuse it.
  const auto p = path("text.json");
  std::ofstream(p) << "[1, 2]";
  EXPECT_EQ(error_of([&] { learner->load(p); }),
            "JSON file did not contain an object!");
  EXPECT_EQ(error_of([&] { learner->load(path("missing.json")); }),
            "File '" + path("missing.json") + "' not found!");
}

TEST_F(FeatureLearnerTest, SavingToAPlaceThatCannotBeWrittenFails) {
  auto learner = FeatureLearnerParser::parse(params(command()));
  learner->fit(fit_params());
  // The folder is not created beforehand, and save must not create it.
  const auto bad = path("no-such-folder/feature-learner-0.json");
  EXPECT_EQ(
      error_of([&] { learner->save(bad); }),
      "Could not write the file '" + bad + "': no such file or directory.");
  // On Linux this device can be opened, but every write fails for lack of space. It tests errors
  // that appear after opening, when the data is written out. Systems without it skip the check.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(error_of([&] { learner->save("/dev/full"); }),
              "Could not write the file '/dev/full': no space left on device.");
  }
}

}  // namespace
