// The monitor's copies of what the record table declares, held to the
// table as python/kelto/records.json (written from it, and checked current
// by kelto-records check) holds it.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"
#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/hyperopt/Subspaces.generated.hpp"

namespace {

namespace fl = monitor::api::featurelearning;

/// The record of a part ("KiteSpan", ...) in records.json.
Poco::JSON::Object::Ptr record_of(const std::string& _type) {
  std::ifstream in(std::string(KELTO_SOURCE_DIR) +
                   "/python/kelto/records.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto root =
      Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
  const auto records = root->getArray("records");
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto record = records->getObject(static_cast<unsigned>(i));
    if (record->getValue<std::string>("type") == _type) return record;
  }
  ADD_FAILURE() << "records.json has no record " << _type;
  return nullptr;
}

/// The choices of one key of a record.
std::vector<std::string> choices_of(const std::string& _type,
                                    const std::string& _key) {
  std::vector<std::string> out;
  const auto record = record_of(_type);
  if (!record) return out;
  const auto keys = record->getArray("keys");
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const auto key = keys->getObject(static_cast<unsigned>(i));
    if (key->getValue<std::string>("key") != _key) continue;
    const auto choices = key->getArray("choices");
    for (std::size_t j = 0; j < choices->size(); ++j) {
      out.push_back(choices->getElement<std::string>(static_cast<unsigned>(j)));
    }
  }
  return out;
}

TEST(RecordTable, TheSearchTriesEveryKindKiteSpanOffers) {
  // KiteSpan tries "AVG TIME BETWEEN" on every join with time stamps,
  // whatever its list says, and so the search's list leaves it out.
  auto offered = choices_of("KiteSpan", "aggregation_");
  ASSERT_FALSE(offered.empty());
  std::erase(offered, "AVG TIME BETWEEN");
  EXPECT_EQ(std::vector<std::string>(fl::kitespan::ALL.begin(),
                                     fl::kitespan::ALL.end()),
            offered);
}

/// The keys of a record in records.json.
std::set<std::string> keys_of(const std::string& _type) {
  std::set<std::string> out;
  const auto record = record_of(_type);
  if (!record) return out;
  const auto keys = record->getArray("keys");
  for (std::size_t i = 0; i < keys->size(); ++i) {
    out.insert(keys->getObject(static_cast<unsigned>(i))
                   ->getValue<std::string>("key"));
  }
  return out;
}

// The monitor's record of each learner holds every key of the learner's
// record, and no other: a key missing there is dropped from every pipeline
// the monitor sends.
TEST(RecordTable, TheMonitorsLearnerRecordsHaveTheTablesKeys) {
  const std::vector<std::pair<std::string, Poco::JSON::Object::Ptr>> records = {
      {"KiteSpan", fl::new_kite_span().to_json()},
      {"Quillan", fl::new_quillan().to_json()},
      {"Dravik", fl::new_dravik().to_json()},
      {"Vesko", fl::new_vesko().to_json()}};
  for (const auto& [type, obj] : records) {
    const auto wanted = keys_of(type);
    std::set<std::string> keys;
    for (const auto& [key, value] : *obj) {
      if (key != "type_") keys.insert(key);
    }
    EXPECT_EQ(keys, wanted) << type;
  }
}

/// A value of a key's kind that is not its default: the first choice that
/// is not the default, a number of its own, the other boolean.
Poco::Dynamic::Var other_value(const Poco::JSON::Object& _key, int _i) {
  const auto kind = _key.getValue<std::string>("type");
  const auto def =
      _key.has("default") ? _key.get("default") : Poco::Dynamic::Var();
  const auto choices = _key.getArray("choices");
  if (kind == "boolean") return def.isEmpty() || !def.convert<bool>();
  if (kind == "integer") return 11 + _i;
  if (kind == "number") return 0.25 + _i;
  if (kind == "string") {
    for (std::size_t j = 0; choices && j < choices->size(); ++j) {
      const auto c = choices->getElement<std::string>(static_cast<unsigned>(j));
      if (def.isEmpty() || c != def.convert<std::string>()) return c;
    }
    return std::string("zip code");
  }
  if (kind == "strings") {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    list->add(choices ? choices->getElement<std::string>(1) : "x");
    list->add(choices ? choices->getElement<std::string>(0) : "y");
    return list;
  }
  return Poco::Dynamic::Var();
}

// Every key of every learner, predictor and preprocessor that a pipeline
// sets to a value of its own comes back unchanged from the monitor's copy of
// the part (a pipeline the monitor copies, or one a search starts from,
// keeps it): a key the monitor's record lacks would be dropped.
TEST(RecordTable, TheMonitorsCopyOfAPartKeepsEveryKey) {
  namespace json = monitor::api::commands::json;
  std::ifstream in(std::string(KELTO_SOURCE_DIR) +
                   "/python/kelto/records.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto root =
      Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
  const auto records = root->getArray("records");
  int parts = 0;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto record = records->getObject(static_cast<unsigned>(i));
    const auto type = record->getValue<std::string>("type");
    const auto kind = record->getValue<std::string>("kind");
    if (kind != "feature learner" && kind != "predictor" &&
        kind != "preprocessor") {
      continue;
    }
    ++parts;
    Poco::JSON::Object::Ptr part = json::new_object();
    part->set("type_", type);
    const auto keys = record->getArray("keys");
    for (std::size_t k = 0; k < keys->size(); ++k) {
      const auto key = keys->getObject(static_cast<unsigned>(k));
      const auto value = other_value(*key, static_cast<int>(k));
      if (!value.isEmpty()) part->set(key->getValue<std::string>("key"), value);
    }
    const auto sent_text = json::stringify(Poco::Dynamic::Var(part));
    SCOPED_TRACE(sent_text);
    const Poco::Dynamic::Var value(part);
    const auto copy =
        kind == "feature learner" ? fl::parse(value)->to_json()
        : kind == "predictor"
            ? monitor::api::predictors::parse(value)->to_json()
            : monitor::api::preprocessors::parse(value)->to_json();
    for (const auto& [name, sent] : *part) {
      if (!copy->has(name)) {
        ADD_FAILURE() << type << " drops " << name;
        continue;
      }
      EXPECT_EQ(json::stringify(copy->get(name)), json::stringify(sent))
          << type << " " << name;
    }
  }
  EXPECT_EQ(parts, 16);
}

// The pipeline page describes no XGBoost record's objective as another
// problem's (a regressor's is no classification's), and its subsample in
// words spelt right.
TEST(RecordTable, EachXGBoostRecordsPageRowsDescribeItsOwnObjective) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"XGBoostClassifier", "regression"},
      {"XGBoostRegressor", "classification"},
      {"XGBoostPredictor", "classification"}};
  for (const auto& [type, other_problem] : cases) {
    SCOPED_TRACE(type);
    Poco::JSON::Object::Ptr part = monitor::api::commands::json::new_object();
    part->set("type_", type);
    const auto record =
        monitor::api::predictors::parse(Poco::Dynamic::Var(part));
    std::map<std::string, std::string> help;
    for (const auto& row : record->page_rows()) help[row.name_] = row.help_;
    ASSERT_FALSE(help["objective"].empty());
    EXPECT_EQ(help["objective"].find(other_problem), std::string::npos)
        << help["objective"];
    EXPECT_EQ(help["subsample"].find("ration"), std::string::npos)
        << help["subsample"];
    EXPECT_NE(help["subsample"].find("rows sampled"), std::string::npos)
        << help["subsample"];
  }
}

/// A record of the pipeline's or the data model's table with every key at a
/// value of its own; _depth nested placeholders below it.
Poco::JSON::Object::Ptr own_record(const std::string& _type, int _depth) {
  namespace json = monitor::api::commands::json;
  Poco::JSON::Object::Ptr out = json::new_object();
  const auto record = record_of(_type);
  if (!record) return out;
  const auto keys = record->getArray("keys");
  for (std::size_t k = 0; k < keys->size(); ++k) {
    const auto key = keys->getObject(static_cast<unsigned>(k));
    const auto name = key->getValue<std::string>("key");
    const auto kind = key->getValue<std::string>("type");
    const auto nested = key->optValue<std::string>("nested", "");
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    if (kind == "booleans") {
      list->add(true);
      list->add(false);
      out->set(name, list);
    } else if (kind == "numbers") {
      list->add(1.5 + static_cast<double>(k));
      list->add(0.25);
      out->set(name, list);
    } else if ((kind == "object" || kind == "objects") && !nested.empty()) {
      if (_depth == 0 && kind == "objects") {
        out->set(name, list);
        continue;
      }
      const auto inner = own_record(nested, _depth == 0 ? 0 : _depth - 1);
      if (kind == "object") {
        out->set(name, inner);
      } else {
        list->add(inner);
        out->set(name, list);
      }
    } else if (kind == "objects") {
      Poco::JSON::Object::Ptr part = json::new_object();
      part->set("type_", name);
      list->add(part);
      out->set(name, list);
    } else if (kind == "string") {
      out->set(name, "text of " + name);
    } else {
      const auto value = other_value(*key, static_cast<int>(k));
      if (!value.isEmpty()) out->set(name, value);
    }
  }
  return out;
}

/// Every key of _sent, nested objects and lists of objects key by key, is
/// in _copy with the same value.
void expect_kept(const Poco::JSON::Object& _sent,
                 const Poco::JSON::Object& _copy, const std::string& _where) {
  namespace json = monitor::api::commands::json;
  for (const auto& [name, sent] : _sent) {
    if (!_copy.has(name)) {
      ADD_FAILURE() << _where << " drops " << name;
      continue;
    }
    const auto copy = _copy.get(name);
    if (sent.type() == typeid(Poco::JSON::Object::Ptr) &&
        copy.type() == typeid(Poco::JSON::Object::Ptr)) {
      expect_kept(*sent.extract<Poco::JSON::Object::Ptr>(),
                  *copy.extract<Poco::JSON::Object::Ptr>(),
                  _where + "." + name);
      continue;
    }
    EXPECT_EQ(json::stringify(copy), json::stringify(sent))
        << _where << " " << name;
  }
}

// The pipeline's own record and its data model, every key of their tables
// at a value of its own, come back unchanged from the monitor's copies: the
// pipeline a search sends in every iteration (its "pipeline_") and
// the one the pages copy. A key the monitor's struct lacks would be dropped
// from all of them without a word.
TEST(RecordTable, TheMonitorsCopyOfAPipelineKeepsEveryKeyOfItsTables) {
  namespace commands = monitor::api::commands;
  const auto sent = own_record("Pipeline", 2);
  ASSERT_TRUE(sent->has("data_model_"));
  const auto model = sent->getObject("data_model_");
  ASSERT_EQ(model->getArray("joined_tables_")->size(), 1u);
  ASSERT_EQ(keys_of("Placeholder").size(), model->size());
  SCOPED_TRACE(commands::json::stringify(Poco::Dynamic::Var(sent)));
  expect_kept(*sent, *commands::Pipeline::from_json(*sent).to_json(),
              "Pipeline");
  expect_kept(*sent,
              *commands::Pipeline::from_json(*sent).deep_copy().to_json(),
              "a copy of a Pipeline");
  Poco::JSON::Object search;
  search.set("pipeline_", sent);
  const auto hyperopt = commands::Hyperopt::from_json(search).to_json();
  ASSERT_TRUE(hyperopt->has("pipeline_"));
  expect_kept(*sent, *hyperopt->getObject("pipeline_"), "a search's pipeline");
}

/// The keys of one list of TUNABLE in web/src/pages/Searches.tsx.
std::set<std::string> page_tunable(const std::string& _list) {
  std::ifstream in(std::string(KELTO_SOURCE_DIR) +
                   "/web/src/pages/Searches.tsx");
  std::stringstream text;
  text << in.rdbuf();
  const auto all = text.str();
  const auto begin = all.find("const TUNABLE = {");
  std::set<std::string> out;
  if (begin == std::string::npos) return out;
  const auto block = all.substr(begin, all.find("};", begin) - begin);
  const auto list = block.find(_list + ":");
  if (list == std::string::npos) return out;
  const auto open = block.find('[', list);
  const auto close = block.find(']', open);
  for (auto q = block.find('"', open); q < close; q = block.find('"', q)) {
    const auto end = block.find('"', q + 1);
    out.insert(block.substr(q + 1, end - q - 1));
    q = end + 1;
  }
  return out;
}

// The search page offers the keys that the record table's tune column
// names (and that the monitor's subspaces, written from it, set): a key the
// table tunes is on the page, and the page offers no other.
TEST(RecordTable, TheSearchPageOffersTheKeysTheTableTunes) {
  namespace hp = monitor::api::hyperopt;
  const std::set<std::string> learners(
      std::begin(hp::feature_learner_tuned_keys),
      std::end(hp::feature_learner_tuned_keys));
  const std::set<std::string> predictors(std::begin(hp::predictor_tuned_keys),
                                         std::end(hp::predictor_tuned_keys));
  EXPECT_FALSE(learners.empty());
  EXPECT_EQ(page_tunable("feature_learners_"), learners);
  EXPECT_EQ(page_tunable("predictors_"), predictors);
}

}  // namespace
