// The fingerprints by which fitted parts are reused, against the record
// tables: for every learner, predictor and preprocessor, a record that
// differs from another in one key of its table gets another fingerprint,
// unless the table says the key changes how a fit runs, not what it gives;
// and Quillan's trees read every setting of the learner's own record.

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/featurelearners/FeatureLearnerParser.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/PredictorImpl.hpp"
#include "predictors/PredictorParser.hpp"
#include "quillan/Hyperparameters.hpp"
#include "records/Records.hpp"

namespace {

using records::KeyKind;
using records::KeyRule;

/// A value within _rule's bounds: _variant 0 is the record's, 1 another one
/// of the same kind; _n (the key's place) makes the keys' values differ from
/// each other. Null where the kind has no such pair of values.
Poco::Dynamic::Var value_of(const KeyRule& _rule, const int _n,
                            const int _variant) {
  const bool bounded = std::isfinite(_rule.min_) && std::isfinite(_rule.max_);
  const double low = std::isfinite(_rule.min_) ? _rule.min_ : 0.0;
  switch (_rule.kind_) {
    case KeyKind::boolean:
      return _variant == 1;
    case KeyKind::integer: {
      if (!bounded) return static_cast<Poco::Int64>(low + 7 + _n + _variant);
      const auto range = std::floor(_rule.max_ - low);
      if (range < 1) return {};
      const auto base = low + std::fmod(7.0 + _n, range);
      return static_cast<Poco::Int64>(_variant == 0 ? base : base + 1);
    }
    case KeyKind::number: {
      if (bounded) {
        const auto share = 0.2 + 0.01 * _n;
        return low + (_rule.max_ - low) * (_variant == 0 ? share : 1 - share);
      }
      return low + 0.125 + _n + 0.5 * _variant;
    }
    case KeyKind::string:
      if (_rule.choices_.empty()) {
        return "text " + std::to_string(_n) + (_variant == 0 ? "" : " more");
      }
      if (_rule.choices_.size() < 2) return {};
      return _rule.choices_.at(static_cast<std::size_t>(_variant));
    case KeyKind::strings: {
      Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
      if (_rule.choices_.empty()) {
        arr->add("word " + std::to_string(_n + _variant));
      } else if (_rule.choices_.size() < 2) {
        return {};
      } else {
        arr->add(_rule.choices_.at(static_cast<std::size_t>(_variant)));
      }
      return arr;
    }
    case KeyKind::numbers: {
      Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
      arr->add(1.0 + _variant);
      return arr;
    }
    default:
      return {};
  }
}

/// The record of a table with every key that value_of gives a value at
/// its first one, with _changed at its second.
Poco::JSON::Object record_of(const records::RecordRules& _rules,
                             const std::string_view _changed) {
  Poco::JSON::Object obj;
  obj.set("type_", std::string(_rules.type_));
  int n = 0;
  for (const auto& key : _rules.keys_) {
    ++n;
    if (key.state_ || key.threads_) continue;
    const auto value = value_of(key, n, key.name_ == _changed ? 1 : 0);
    if (!value.isEmpty()) obj.set(std::string(key.name_), value);
  }
  // A thread count is lowered to what the machine has: one thread, always.
  for (const auto& key : _rules.keys_) {
    if (key.threads_) obj.set(std::string(key.name_), 1);
  }
  return obj;
}

/// The fingerprint, as JSON text, of the part a record makes.
std::string fingerprint_of(const records::RecordRules& _rules,
                           const Poco::JSON::Object& _record) {
  if (_rules.kind_ == "preprocessor") {
    return jsonutils::JSON::stringify(
        *engine::preprocessors::PreprocessorParser::parse(_record, {})
             ->fingerprint());
  }
  if (_rules.kind_ == "predictor") {
    const auto impl = std::make_shared<const predictors::PredictorImpl>(
        std::vector<size_t>{2}, std::vector<std::string>{"c"},
        std::vector<std::string>{"x"});
    return jsonutils::JSON::stringify(
        *predictors::PredictorParser::parse(_record, impl, {})->fingerprint());
  }
  return jsonutils::JSON::stringify(
      *engine::featurelearners::FeatureLearnerParser::parse(
           engine::featurelearners::FeatureLearnerParams{
               .cmd_ = _record,
               .dependencies_ = {},
               .peripheral_ = nullptr,
               .peripheral_schema_ = nullptr,
               .placeholder_ = nullptr,
               .population_schema_ = nullptr,
               .target_num_ = 0})
           ->fingerprint());
}

TEST(Fingerprints, EveryKeyOfTheTableIsInTheFingerprintOfWhatItFits) {
  std::size_t held = 0;
  for (const auto& rules : records::record_rules()) {
    if (rules.kind_ != "preprocessor" && rules.kind_ != "predictor" &&
        rules.kind_ != "feature learner") {
      continue;
    }
    const auto base = fingerprint_of(rules, record_of(rules, ""));
    for (const auto& key : rules.keys_) {
      if (key.state_ || key.threads_) continue;
      const auto changed = record_of(rules, key.name_);
      if (!changed.has(std::string(key.name_))) continue;
      SCOPED_TRACE(std::string(rules.type_) + " " + std::string(key.name_));
      const auto other = fingerprint_of(rules, changed);
      if (key.fingerprint_) {
        EXPECT_NE(other, base)
            << "a part fitted with another value would be reused";
        ++held;
      } else {
        EXPECT_EQ(other, base) << "a key the table leaves out of it";
      }
    }
  }
  // Every learner, predictor and preprocessor key with two values.
  EXPECT_GT(held, 100u);
}

TEST(Fingerprints, TheMappingsFingerprintIsTheOneStoredPipelinesHold) {
  // As pipelines saved before the fingerprint came from the table hold it:
  // a stored Mapping is found again under it.
  const auto record = Poco::JSON::Parser()
                          .parse(R"({"type_": "Mapping", "aggregation_":
                                     ["AVG", "MAX"], "min_freq_": 7,
                                     "multithreading_": false})")
                          .extract<Poco::JSON::Object::Ptr>();
  Poco::JSON::Object::Ptr dependency(new Poco::JSON::Object());
  dependency->set("frame", "population");
  EXPECT_EQ(jsonutils::JSON::stringify(
                *engine::preprocessors::PreprocessorParser::parse(*record,
                                                                  {dependency})
                     ->fingerprint()),
            R"({"aggregation_":["AVG","MAX"],"dependencies_":)"
            R"([{"frame":"population"}],"min_freq_":7,"type_":"Mapping"})");
}

TEST(Fingerprints, QuillansTreesReadEverySettingOfTheLearnersRecord) {
  const auto* rules = records::find_rules("Quillan");
  ASSERT_NE(rules, nullptr);
  // Every key at a value of its own, unlike its default and the others'.
  const auto record = record_of(*rules, "");
  const quillan::descriptors::Hyperparameters hp(
      records::check_record(*rules, record).record_);
  const auto& tree = *hp.tree_hyperparameters_;
  EXPECT_EQ(tree.allow_sets_, hp.allow_sets_);
  EXPECT_EQ(tree.delta_t_, hp.delta_t_);
  EXPECT_EQ(tree.grid_factor_, hp.grid_factor_);
  EXPECT_EQ(tree.max_length_, hp.max_length_);
  EXPECT_EQ(tree.min_num_samples_, hp.min_num_samples_);
  EXPECT_EQ(tree.regularization_, hp.regularization_);
  EXPECT_EQ(tree.share_conditions_, hp.share_conditions_);
  // The values differ from each other, so that a setting read from another
  // one's place shows.
  EXPECT_NE(hp.grid_factor_, hp.share_conditions_);
  EXPECT_NE(hp.regularization_, hp.share_conditions_);
  EXPECT_NE(hp.max_length_, hp.min_num_samples_);
}

}  // namespace
