// The record tables against the code that reads records: each learner's own
// reader takes the table's value for every optional key left out and writes
// back every key as it was given, and the closed lists of values are the
// readers' own.

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "engine/preprocessors/MappingAggregation.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "quillan/Hyperparameters.hpp"
#include "records/Records.hpp"
#include "vesko/Hyperparameters.hpp"

namespace {

Poco::Dynamic::Var parse_value(const std::string_view _json) {
  return Poco::JSON::Parser()
      .parse("[" + std::string(_json) + "]")
      .extract<Poco::JSON::Array::Ptr>()
      ->get(0);
}

/// The JSON text of a value.
std::string text_of(const Poco::Dynamic::Var& _value) {
  Poco::JSON::Array arr;
  arr.add(_value);
  return jsonutils::JSON::stringify(arr);
}

/// The record of _rules with every required key at its default and every
/// optional key left out.
Poco::JSON::Object required_only(const records::RecordRules& _rules) {
  Poco::JSON::Object obj;
  obj.set("type_", std::string(_rules.type_));
  for (const auto& key : _rules.keys_) {
    if (key.required_) {
      obj.set(std::string(key.name_), parse_value(key.default_));
    }
  }
  return obj;
}

/// A learner's reader, as the JSON it writes of what it read.
using Reader =
    std::function<Poco::JSON::Object::Ptr(const Poco::JSON::Object&)>;

/// The four learners' readers, by "type_".
std::vector<std::pair<std::string, Reader>> learner_readers() {
  return {
      {"KiteSpan",
       [](const Poco::JSON::Object& _obj) {
         return kitespan::Hyperparameters(_obj).to_json_obj();
       }},
      {"Quillan",
       [](const Poco::JSON::Object& _obj) {
         return quillan::descriptors::Hyperparameters(_obj).to_json_obj();
       }},
      {"Dravik",
       [](const Poco::JSON::Object& _obj) {
         return dravik::Hyperparameters(_obj).to_json_obj();
       }},
      {"Vesko",
       [](const Poco::JSON::Object& _obj) {
         return vesko::Hyperparameters(_obj).to_json_obj();
       }},
  };
}

TEST(RecordReaders, EachLearnerTakesTheTablesValueOfAKeyLeftOut) {
  const auto learners = learner_readers();
  for (const auto& [type, read] : learners) {
    const auto* rules = records::find_rules(type);
    ASSERT_NE(rules, nullptr) << type;
    const auto written = read(required_only(*rules));
    for (const auto& key : rules->keys_) {
      const std::string name(key.name_);
      if (key.required_) {
        // What it was given, read back.
        EXPECT_EQ(text_of(written->get(name)),
                  text_of(parse_value(key.default_)))
            << type << " " << name;
        continue;
      }
      if (key.absent_ == "none") {
        EXPECT_FALSE(written->has(name)) << type << " " << name;
        continue;
      }
      const auto expected = key.absent_.empty() ? key.default_ : key.absent_;
      ASSERT_TRUE(written->has(name)) << type << " " << name;
      EXPECT_EQ(text_of(written->get(name)), text_of(parse_value(expected)))
          << type << " " << name;
    }
  }
}

/// A value of _rule's kind unlike its default and unlike the values of the
/// other keys (_n counts the keys): a member read into or written from
/// another key's place shows.
Poco::Dynamic::Var own_value(const records::KeyRule& _rule, const int _n) {
  using K = records::KeyKind;
  switch (_rule.kind_) {
    case K::boolean:
      return _rule.default_ != "true";
    case K::integer:
      return static_cast<Poco::Int64>(7 + _n);
    case K::number:
      return 0.125 + _n;
    case K::string:
      return _rule.choices_.empty() ? "text " + std::to_string(_n)
                                    : _rule.choices_.back();
    case K::strings: {
      Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
      arr->add(_rule.choices_.at(_n % _rule.choices_.size()));
      arr->add(_rule.choices_.front());
      return arr;
    }
    default:
      break;
  }
  // A propositionalization: KiteSpan's record with values of its own.
  Poco::JSON::Object::Ptr nested(new Poco::JSON::Object());
  int m = 100;
  for (const auto& key : records::find_rules("KiteSpan")->keys_) {
    nested->set(std::string(key.name_), own_value(key, ++m));
  }
  return nested;
}

TEST(RecordReaders, EachLearnerWritesBackEveryKeyAsItWasGiven) {
  const auto learners = learner_readers();
  for (const auto& [type, read] : learners) {
    const auto* rules = records::find_rules(type);
    ASSERT_NE(rules, nullptr) << type;
    Poco::JSON::Object given;
    int n = 0;
    for (const auto& key : rules->keys_) {
      given.set(std::string(key.name_), own_value(key, ++n));
    }
    // What the engine reads is what check_record passes on.
    const auto checked = records::check_record(*rules, given).record_;
    const auto written = read(checked);
    EXPECT_EQ(written->size(), rules->keys_.size()) << type;
    for (const auto& key : rules->keys_) {
      const std::string name(key.name_);
      ASSERT_TRUE(written->has(name)) << type << " " << name;
      EXPECT_EQ(text_of(written->get(name)), text_of(checked.get(name)))
          << type << " " << name;
    }
  }
}

const records::KeyRule& rule(const std::string& _type,
                             const std::string& _key) {
  const auto* rules = records::find_rules(_type);
  const auto it = std::find_if(
      rules->keys_.begin(), rules->keys_.end(),
      [&](const records::KeyRule& _r) { return _r.name_ == _key; });
  return *it;
}

TEST(RecordReaders, TheMappingsAggregationsAreThePreprocessorsOwn) {
  const auto& names = engine::preprocessors::MappingAggregations::names_;
  EXPECT_EQ(rule("Mapping", "aggregation_").choices_,
            std::vector<std::string>(names.begin(), names.end()));
}

TEST(RecordReaders, EveryDefaultIsOneOfItsChoices) {
  for (const auto& table : records::record_rules()) {
    for (const auto& key : table.keys_) {
      if (key.choices_.empty()) {
        continue;
      }
      for (const auto& text : {key.default_, key.client_default_}) {
        if (text.empty()) {
          continue;
        }
        const auto value = parse_value(text);
        std::vector<std::string> values;
        if (key.kind_ == records::KeyKind::strings) {
          values = jsonutils::JSON::array_to_vector<std::string>(
              value.extract<Poco::JSON::Array::Ptr>());
        } else {
          values.push_back(value.extract<std::string>());
        }
        for (const auto& v : values) {
          EXPECT_NE(std::find(key.choices_.begin(), key.choices_.end(), v),
                    key.choices_.end())
              << table.type_ << " " << key.name_ << " " << v;
        }
      }
    }
  }
}

}  // namespace
