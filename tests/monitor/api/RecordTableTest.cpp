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

}  // namespace
