// The same frames give the same features and the same SQL whatever texts
// the project encoded before: two projects, one of which first loaded a
// frame of the same category texts in reversed order, never used.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "helpers/LearnerFixture.hpp"
#include "support/TextChecks.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::featurelearners::AbstractFeatureLearner;
using engine::featurelearners::FeatureLearnerParams;
using engine::featurelearners::FeatureLearnerParser;
using engine::preprocessors::PreprocessorParser;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;

// Eight texts of a category; "kind" of four more on the population. The
// target gives several of them the same effect, so that the searches meet
// ties among categories.
const std::vector<std::string> colours = {"red",  "blue",   "green", "amber",
                                          "grey", "violet", "",      "NA"};
// "gold" and "silver" raise the target by the same amount and the other two leave it alone, so the
// four kinds fall into two tied pairs.
const std::vector<std::string> kinds = {"basic", "gold", "silver", "NULL"};
// The domains of the e-mail addresses of the peripheral frame.
const std::vector<std::string> domains = {"north", "south", "east", "west",
                                          "mid"};

// Both frames as CSV text with a header line; the order of the columns is the one written by
// make_frames.
struct Frames {
  std::string population;
  std::string peripheral;
};

/// 300 population rows over 100 keys and 3,000 peripheral rows, made by a
/// fixed generator: time stamps with minutes, repeating keys, empty fields.
Frames make_frames(const bool _with_mail = false) {
  // The constant start makes each call with the same argument return the same text, which is what
  // lets two projects be compared. It must not be zero, because shifts and exclusive-ors would
  // keep a zero state at zero forever.
  std::uint64_t state = 88172645463325252ULL;
  // Steps a xorshift generator and reduces the result to the range 0 to _below - 1, so _below must
  // not be zero. The frames depend on the order of the calls: one draw added or moved changes
  // every value after it.
  const auto next = [&state](const std::uint64_t _below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % _below;
  };
  std::vector<double> weight_of_key(100, 0.0);
  Frames f;
  f.peripheral = _with_mail ? "id,ts,x,c,mail\n" : "id,ts,x,c\n";
  std::vector<std::vector<std::pair<long, std::string>>> rows_of_key(100);
  for (size_t i = 0; i < 3000; ++i) {
    const auto key = next(100);
    // Whole minutes in seconds, from 0 to 99999 * 60 = 5999940.
    const auto ts = static_cast<long>(next(100000)) * 60;
    const auto colour = colours[next(colours.size())];
    // Eighths from 0 to 124.875 are exact in binary and need three decimals, so the six that
    // std::to_string writes lose nothing.
    const auto x = static_cast<double>(next(1000)) / 8.0;
    f.peripheral += "k" + std::to_string(key) + "," + std::to_string(ts) + "," +
                    std::to_string(x) + "," + colour;
    // The domain takes one more draw per row, so from the second row on a frame with mail also
    // differs from one without it in its other columns.
    if (_with_mail) {
      f.peripheral += ",u" + std::to_string(i) + "@" +
                      domains[next(domains.size())] + ".example";
    }
    f.peripheral += "\n";
    // Kept by key so that the target below can be computed from the same rows that the learner
    // will join.
    rows_of_key[key].emplace_back(ts, colour);
  }
  f.population = "id,ts,kind,y\n";
  for (size_t i = 0; i < 300; ++i) {
    // Keys go round in turn, so each of the 100 keys gets exactly three population rows.
    const auto key = i % 100;
    const auto ts = static_cast<long>(next(100000)) * 60;
    const auto kind = kinds[next(kinds.size())];
    // The target starts at 1 for gold or silver, gains 1 for each earlier red, blue or empty
    // colour of the key and loses 0.5 for each earlier green or amber one. A gold row with a red,
    // an empty and a green row before it gets 1 + 1 + 1 - 0.5 = 2.5. Grey, violet and NA do not
    // count.
    double y = (kind == "gold" || kind == "silver") ? 1.0 : 0.0;
    for (const auto& [t, colour] : rows_of_key[key]) {
      // Peripheral rows later than the population row are left out; one with an equal time stamp
      // counts.
      if (t <= ts && (colour == "red" || colour == "blue" || colour == "")) {
        y += 1.0;
      }
      if (t <= ts && (colour == "green" || colour == "amber")) {
        y -= 0.5;
      }
    }
    f.population += "k" + std::to_string(key) + "," + std::to_string(ts) + "," +
                    kind + "," + std::to_string(y) + "\n";
  }
  return f;
}

std::string learner_json(const std::string& _type) {
  if (_type == "KiteSpan") {
    return R"({"type_": "KiteSpan", "aggregation_": ["AVG", "COUNT", "SUM",
      "COUNT DISTINCT"], "loss_function_": "SquareLoss", "min_df_": 1,
      "n_most_frequent_": 4, "num_features_": 10, "num_threads_": 2,
      "silent_": true, "vocab_size_": 100, "delta_t_": 0.0, "max_lag_": 0})";
  }
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "SUM"],
      "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 3, "min_num_samples_": 1,
      "num_features_": 10, "num_subfeatures_": 2, "num_threads_": 2,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": 100})";
  }
  // Any other type name ends up here, which serves both Dravik and Vesko. The name is pasted
  // between the quotes as it is, so it must need no JSON escaping.
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 10, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 2, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 100})";
}

/// One project: its encodings, the frames loaded into it, a learner fitted
/// on them, its features and its SQL.
struct Project {
  // Loads the unused frame first if asked, then the real frames, then sets up the encoding over
  // them. The unused frame has to come first: once the real frames are loaded, their texts have
  // been encoded already and the reversed order would have no effect.
  explicit Project(const bool _reversed_first, const bool _with_mail = false)
      : population_schema(schema({"kind"}, {"id"}, {}, {"y"}, {}, {"ts"})),
        peripheral_schema(
            _with_mail ? schema({"c"}, {"id"}, {"x"}, {}, {"mail"}, {"ts"})
                       : schema({"c"}, {"id"}, {"x"}, {}, {}, {"ts"})) {
    if (_reversed_first) {
      // The texts in reversed order, in a frame no pipeline uses.
      // With the e-mail addresses, their domains too, reversed.
      size_t row = 0;
      // Walks through the domains from last to first and starts again after five rows: mid, west,
      // east, south, north, mid. The counter is captured by reference, so it runs on through both
      // loops below. The 5 must stay equal to domains.size(), or the index would miss entries or
      // wrap below zero.
      const auto domain = [&row, _with_mail]() -> std::string {
        return _with_mail
                   ? ",@" + domains[domains.size() - 1 - row++ % 5] + ".example"
                   : "";
      };
      std::string csv = _with_mail ? "c,kind,d\n" : "c,kind\n";
      // The test decrements before the body runs, so the unsigned index goes from 7 down to 0
      // without wrapping. The first row pairs "NA" with kinds[7 % 4], "NULL"; the second pairs the
      // empty text with "silver".
      for (size_t i = colours.size(); i-- > 0;) {
        csv += colours[i] + "," + kinds[i % kinds.size()] + domain() + "\n";
      }
      for (size_t i = kinds.size(); i-- > 0;) {
        csv += colours[i] + "," + kinds[i] + domain() + "\n";
      }
      fx.load("unused", csv,
              _with_mail ? schema({"c", "kind", "d"}, {}, {}, {}, {}, {})
                         : schema({"c", "kind"}, {}, {}, {}, {}, {}));
    }
    // Identical in both projects, so any difference found later comes from the encoding and not
    // from the data.
    const auto frames = make_frames(_with_mail);
    population = fx.load("population", frames.population, *population_schema);
    peripheral = fx.load("p", frames.peripheral, *peripheral_schema);
    if (_with_mail) {
      // mail is the one text column in the schema, hence index 0. The subrole is set on the column
      // held here, which is then added to the frame again under the text role.
      auto mail = peripheral.text().at(0);
      mail.set_subroles({"include email"});
      peripheral.add_string_column(mail, "text");
    }
    categories = fct::Ref<engine::containers::Encoding>::make(
        nullptr, population.categories());
  }

  /// Fits the preprocessors in turn, as a pipeline does, in the fit's own
  /// encoding over the project's; the learners then see their frames.
  void preprocess(const std::vector<std::string>& _preprocessors) {
    // Each step is fitted on the frames that the step before returned, so the order of the list
    // matters. The fitted preprocessors are kept in that order because sql() writes their scripts
    // from them.
    for (const auto& json : _preprocessors) {
      auto p = PreprocessorParser::parse(*parse_object(json), {});
      const auto frames = p->fit_transform(
          engine::preprocessors::FitParams{.categories = categories,
                                           .logger = nullptr,
                                           .logging_begin = 0,
                                           .logging_end = 100,
                                           .peripheral_dfs = {peripheral},
                                           .peripheral_names = {"p"},
                                           .placeholder = placeholder(),
                                           .population_df = population});
      population = frames.first;
      peripheral = frames.second.at(0);
      preprocessors.push_back(p);
    }
    // The steps may have added or changed columns. fit() hands these schemas to the learner, so
    // they are rebuilt from the final frames; with the old ones the schemas and the data would no
    // longer agree.
    population_schema.emplace(population.to_schema(false));
    peripheral_schema.emplace(peripheral.to_schema(false));
  }

  // Joins the population to the single peripheral table on id and ts. The lists hold one entry for
  // the one joined table, and its name "p" is the one given as peripheral name in preprocess() and
  // fit().
  static helpers::Placeholder placeholder() {
    return helpers::Placeholder(*parse_object(R"({"name_": "population",
            "join_keys_used_": ["id"], "other_join_keys_used_": ["id"],
            "time_stamps_used_": ["ts"], "other_time_stamps_used_": ["ts"],
            "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
            "joined_tables_": [{"name_": "p"}]})"));
  }

  // Builds a new learner on each call and leaves the project unchanged. After preprocess() it
  // works on the changed frames and schemas, so preprocess() has to come first where it is used.
  std::shared_ptr<AbstractFeatureLearner> fit(const std::string& _type) const {
    auto learner = FeatureLearnerParser::parse(FeatureLearnerParams{
        .cmd_ = *parse_object(learner_json(_type)),
        .dependencies_ = {},
        .peripheral_ = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"p"}),
        .peripheral_schema_ =
            std::make_shared<const std::vector<schema::Schema>>(
                std::vector<schema::Schema>{*peripheral_schema}),
        .placeholder_ =
            std::make_shared<const helpers::Placeholder>(placeholder()),
        .population_schema_ =
            std::make_shared<const schema::Schema>(*population_schema),
        .target_num_ = -1});
    // The prefix "1_" is the same here, in features() and in sql(), so that one learner is fitted,
    // applied and written out under the same names.
    learner->fit(
        engine::featurelearners::FitParams{.logger = nullptr,
                                           .peripheral_dfs = {peripheral},
                                           .population_df = population,
                                           .prefix = "1_",
                                           .temp_dir = std::nullopt});
    return learner;
  }

  /// The bits of every feature of every row.
  std::vector<std::vector<std::uint64_t>> features(
      const AbstractFeatureLearner& _learner) const {
    // Asks for all the features by listing every index from 0 to num_features() - 1.
    std::vector<size_t> index;
    for (size_t i = 0; i < _learner.num_features(); ++i) {
      index.push_back(i);
    }
    const auto features = _learner.transform(
        engine::featurelearners::TransformParams{.index = index,
                                                 .logger = nullptr,
                                                 .peripheral_dfs = {peripheral},
                                                 .population_df = population,
                                                 .prefix = "1_",
                                                 .temp_dir = std::nullopt});
    std::vector<std::vector<std::uint64_t>> bits;
    for (const auto& f : features) {
      bits.emplace_back();
      for (size_t i = 0; i < f.size(); ++i) {
        std::uint64_t b = 0;
        // Copies the eight bytes of a value into an integer without breaking the aliasing rules.
        // Comparing integers is stricter than comparing floating-point values: 0.0 and -0.0 count
        // as different, while a NaN equals another with the same bits.
        std::memcpy(&b, f.data() + i, sizeof(b));
        bits.back().push_back(b);
      }
    }
    return bits;
  }

  /// The preprocessors' scripts, then the learner's.
  std::vector<std::string> sql(const AbstractFeatureLearner& _learner) const {
    // Taken from the fit's own encoding, the one handed to the preprocessors, so that codes of
    // texts they added can be turned back into text as well.
    const auto iterator = categories->strings();
    const auto dialect =
        std::make_shared<const transpilation::SQLite3Generator>();
    std::vector<std::string> scripts;
    for (const auto& p : preprocessors) {
      for (const auto& script : p->to_sql(iterator, dialect)) {
        scripts.push_back(script);
      }
    }
    for (const auto& script :
         _learner.to_sql(iterator, true, true, dialect, "1_")) {
      scripts.push_back(script);
    }
    return scripts;
  }

  // Set by the constructor and replaced by preprocess(), which is why they are optionals filled
  // with emplace.
  std::optional<schema::Schema> population_schema;
  std::optional<schema::Schema> peripheral_schema;
  LearnerFixture fx;
  // Holds an empty encoding only until the constructor has loaded the population and puts one over
  // the project's in its place.
  fct::Ref<engine::containers::Encoding> categories =
      fct::Ref<engine::containers::Encoding>::make();
  std::vector<fct::Ref<engine::preprocessors::Preprocessor>> preprocessors;
  engine::containers::DataFrame population;
  engine::containers::DataFrame peripheral;
};

// The parameter is the type name of the learner, which learner_json() turns into its settings.
class EncodingOrder : public ::testing::TestWithParam<std::string> {};

/// The features of both fits, bit for bit, and their SQL.
void expect_same(const std::string& _learner, const Project& _plain,
                 const Project& _reversed) {
  const auto a = _plain.fit(_learner);
  const auto b = _reversed.fit(_learner);
  // Checked before the loops because fb is indexed with the bounds of fa. The check for more than
  // zero keeps a learner without features from passing with nothing compared.
  ASSERT_EQ(a->num_features(), b->num_features());
  ASSERT_GT(a->num_features(), 0u);
  const auto fa = _plain.features(*a);
  const auto fb = _reversed.features(*b);
  // Differences are counted and reported once, since ten features over 300 rows could otherwise
  // give 3000 separate failures.
  size_t differing = 0;
  for (size_t f = 0; f < fa.size(); ++f) {
    for (size_t i = 0; i < fa[f].size(); ++i) {
      differing += fa[f][i] != fb[f][i] ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << fa.size() * 300 << " cells";
  // Compares the scripts as whole lists, so their order has to agree as well as their text.
  EXPECT_EQ(_plain.sql(*a), _reversed.sql(*b));
}

TEST_P(EncodingOrder, TextsEncodedBeforeChangeNoFeatureAndNoSQL) {
  const Project plain(false);
  const Project reversed(true);
  // The projects code the texts differently.
  ASSERT_NE(plain.fx.category(0), reversed.fx.category(0));
  expect_same(GetParam(), plain, reversed);
}

// The last argument names each test after its learner. GoogleTest needs these names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllLearners, EncodingOrder,
                         ::testing::Values("KiteSpan", "Quillan", "Dravik",
                                           "Vesko"),
                         [](const auto& _info) { return _info.param; });

// The same with preprocessors before the learner: the columns they make or
// change and the scripts they write follow the texts, not the codes.
const std::vector<std::pair<std::string, std::vector<std::string>>>
    preprocessor_sets = {
        {"CategoryTrimmer",
         {R"({"type_": "CategoryTrimmer", "max_num_categories_": 4,
              "min_freq_": 1})"}},
        {"EmailDomain", {R"({"type_": "EmailDomain"})"}},
        {"MappingSeasonal",
         {R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT"],
              "min_freq_": 1, "multithreading_": false})",
          R"({"type_": "Seasonal"})"}},
        {"AllFive",
         {R"({"type_": "CategoryTrimmer", "max_num_categories_": 4,
              "min_freq_": 1})",
          R"({"type_": "Substring", "begin_": 0, "length_": 2, "unit_": ""})",
          R"({"type_": "Mapping", "aggregation_": ["AVG", "COUNT"],
              "min_freq_": 1, "multithreading_": false})",
          R"({"type_": "Seasonal"})", R"({"type_": "EmailDomain"})"}}};

// The parameter pairs an index into preprocessor_sets with the type name of a learner.
class EncodingOrderPreprocessed
    : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(EncodingOrderPreprocessed, TextsEncodedBeforeChangeNoFeatureAndNoSQL) {
  const auto& [name, preprocessors] =
      preprocessor_sets.at(std::get<0>(GetParam()));
  // Not const, as preprocess() replaces the frames and schemas. Both projects load the mail column
  // for every set, so EmailDomain has addresses to work on.
  Project plain(false, true);
  Project reversed(true, true);
  // If both projects had coded the texts alike, equal results below would show nothing, so the
  // test stops here. It is checked before the preprocessors run, on the codes that loading alone
  // gave.
  ASSERT_NE(plain.fx.category(0), reversed.fx.category(0));
  plain.preprocess(preprocessors);
  reversed.preprocess(preprocessors);
  expect_same(std::get<1>(GetParam()), plain, reversed);
}

// Four sets times four learners give 16 tests. A set added to preprocessor_sets runs only once its
// index is listed here, and an index past the end makes at() throw. Index 2 with Quillan is named
// "MappingSeasonalQuillan".
INSTANTIATE_TEST_SUITE_P(
    Preprocessors, EncodingOrderPreprocessed,
    ::testing::Combine(::testing::Values(0, 1, 2, 3),
                       ::testing::Values("KiteSpan", "Quillan", "Dravik",
                                         "Vesko")),
    [](const auto& _info) {
      return preprocessor_sets.at(std::get<0>(_info.param)).first +
             std::get<1>(_info.param);
    });

}  // namespace
