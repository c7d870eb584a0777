// The mapping's model: construction, copies, fingerprint and its JSON form.

#include "engine/preprocessors/Mapping.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "debug/Assert.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "jsonutils/JSON.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace preprocessors {
namespace {

/// A saved key: a decimal integer within 32 bits, an optional minus sign in
/// front ("007" reads as 7).
std::int32_t parse_key(const std::string& _name) {
  // Every call below relies on this not returning: there is no return after it, so parsing would
  // otherwise carry on with a bad key.
  const auto fail = [&_name]() {
    debug::Assert::throw_exception(
        "Mapping: A key must be a whole number within 32 bits, got '" + _name +
        "'.");
  };
  std::size_t pos = 0;
  bool negative = false;
  if (pos < _name.size() && _name[pos] == '-') {
    negative = true;
    ++pos;
  }
  // Catches both an empty name and a lone minus sign, since neither leaves a digit to read.
  if (pos == _name.size()) {
    fail();
  }
  std::int64_t value = 0;
  for (; pos < _name.size(); ++pos) {
    const char c = _name[pos];
    if (c < '0' || c > '9') {
      fail();
    }
    value = value * 10 + (c - '0');
    // The bound is one above the 32-bit maximum because the sign is not applied yet: the digits of
    // -2147483648 must get through. Testing after each digit also keeps the 64-bit value from
    // overflowing, however long the name is.
    if (value >
        static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) +
            1) {
      fail();
    }
  }
  value = negative ? -value : value;
  // With the sign applied, 2147483648 is rejected here while -2147483648 passes.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    fail();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The members hold their defaults when from_json_obj copies this object, so whatever the JSON
// lacks stays at its default. The assignment replaces every member, which is why the dependencies
// are set after it; set before, they would be overwritten.
Mapping::Mapping(const Poco::JSON::Object& _obj,
                 const Dependencies& _dependencies) {
  *this = from_json_obj(_obj);
  dependencies_ = _dependencies;
}

// The copy shares the fitted maps, names and schemas through pointers to const, so cloning a
// fitted mapping does not duplicate them. Without new dependencies the copy keeps the present
// ones.
std::shared_ptr<Preprocessor> Mapping::clone(
    const std::optional<Dependencies>& _dependencies) const {
  auto copy = std::make_shared<Mapping>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Covers the type, the dependencies and the settings but none of the fitted maps, so fitting a
// mapping does not change its fingerprint.
Poco::JSON::Object::Ptr Mapping::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  MappingRecord::write_fingerprint(obj.get());
  return obj;
}

// Member names must match those read by from_json_obj, which takes the presence of "categorical_"
// as the sign of a fitted mapping. The dependencies are not written; the constructor receives them
// separately.
Poco::JSON::Object::Ptr Mapping::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  MappingRecord::write(obj.get());

  // A top-level mapping that was never fitted has nothing to save but its
  // settings; written so, it reads back unfitted.
  if (prefix_.empty() && !population_schema_) {
    return obj;
  }

  obj->set("categorical_", transform_mapping(categorical_));
  obj->set("categorical_names_",
           jsonutils::JSON::vector_to_array_ptr(*categorical_names_));
  obj->set("discrete_", transform_mapping(discrete_));
  obj->set("discrete_names_",
           jsonutils::JSON::vector_to_array_ptr(*discrete_names_));
  obj->set("prefix_", prefix_);

  // Recursive: each submapping writes its own maps, names, prefix and nested submappings.
  Poco::JSON::Array::Ptr submappings(new Poco::JSON::Array());
  for (const auto& sub : submappings_) {
    submappings->add(sub.to_json_obj());
  }
  obj->set("submappings_", submappings);

  obj->set("table_name_", table_name_);
  obj->set("text_", transform_mapping(text_));
  obj->set("text_names_", jsonutils::JSON::vector_to_array_ptr(*text_names_));

  // An empty prefix marks the top-level mapping. Only it saves the schemas and the vocabulary, as
  // submappings take them from their parent when read back.
  if (prefix_.empty()) {
    Poco::JSON::Array::Ptr peripheral(new Poco::JSON::Array());
    // Without peripheral schemas an empty array is still written, because the reader asks for this
    // member in every fitted top-level mapping.
    if (peripheral_schema_) {
      for (const auto& schema : *peripheral_schema_) {
        peripheral->add(schema.to_json_obj());
      }
    }
    obj->set("peripheral_schema_", peripheral);
    // The pointer is set here: the early return above has already dealt with an empty prefix and
    // no population schema.
    obj->set("population_schema_", population_schema_->to_json_obj());
    if (vocabulary_) {
      obj->set("vocabulary_", vocabulary_->to_json_obj());
    }
  }

  return obj;
}

// Starts from a copy of this object rather than from an empty mapping. That is how a submapping,
// read by calling this on its parent, gets the schemas and vocabulary that its own JSON does not
// hold.
Mapping Mapping::from_json_obj(const Poco::JSON::Object& _obj) const {
  Mapping that = *this;

  // Assigns only the settings part of the object; the members of Mapping itself keep their copied
  // values.
  static_cast<MappingRecord&>(that) = MappingRecord::read(_obj);
  // Kept parallel to aggregation_: calc_agg_targets computes by the enums while
  // make_staging_table_colname names by the strings, so both need the same order. An unknown name
  // throws in parse.
  that.aggregation_enums_.clear();
  for (const auto& name : that.aggregation_) {
    that.aggregation_enums_.push_back(MappingAggregations::parse(name));
  }

  if (!_obj.has("categorical_")) {
    return that;
  }

  that.categorical_ = extract_mapping(_obj, "categorical_");
  that.categorical_names_ = extract_names(_obj, "categorical_names_");
  that.discrete_ = extract_mapping(_obj, "discrete_");
  that.discrete_names_ = extract_names(_obj, "discrete_names_");
  that.prefix_ = jsonutils::JSON::get_value<std::string>(_obj, "prefix_");
  that.table_name_ =
      jsonutils::JSON::get_value<std::string>(_obj, "table_name_");
  that.text_ = extract_mapping(_obj, "text_");
  that.text_names_ = extract_names(_obj, "text_names_");

  // Map i belongs to name i, so lists of different lengths could not be paired.
  if (that.categorical_.size() != that.categorical_names_->size() ||
      that.discrete_.size() != that.discrete_names_->size() ||
      that.text_.size() != that.text_names_->size()) {
    debug::Assert::throw_exception(
        "Mapping: The number of maps and of column names differ.");
  }

  if (that.prefix_.empty()) {
    const auto arr = jsonutils::JSON::get_array(_obj, "peripheral_schema_");
    auto schemas = std::make_shared<std::vector<schema::Schema>>();
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto obj = arr->getObject(i);
      if (!obj) {
        debug::Assert::throw_exception("Mapping: Expected an object");
      }
      schemas->push_back(schema::Schema::from_json(*obj));
    }
    that.peripheral_schema_ = schemas;
    that.population_schema_ =
        std::make_shared<const schema::Schema>(schema::Schema::from_json(
            *jsonutils::JSON::get_object(_obj, "population_schema_")));
    that.vocabulary_ = std::make_shared<const helpers::VocabularyContainer>(
        *jsonutils::JSON::get_object(_obj, "vocabulary_"));
  }

  const auto submappings = jsonutils::JSON::get_array(_obj, "submappings_");
  // Taken only after the schemas and vocabulary are in place, so that each submapping starts with
  // them. Its own maps, names, prefix and table name then replace the parent's.
  const Mapping parent = that;
  that.submappings_.clear();
  for (std::size_t i = 0; i < submappings->size(); ++i) {
    const auto obj = submappings->getObject(i);
    if (!obj) {
      debug::Assert::throw_exception("Mapping: Expected an object");
    }
    that.submappings_.push_back(parent.from_json_obj(*obj));
  }

  return that;
}

// Reads what transform_mapping writes: one object per column, with keys as member names and arrays
// of aggregates as values. Names that parse to the same key overwrite each other and the last one
// stays: "007" comes before "7" in byte order, so the values of "7" are kept.
std::vector<Mapping::MappingPtr> Mapping::extract_mapping(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto arr = jsonutils::JSON::get_array(_obj, _key);
  std::vector<MappingPtr> result;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const auto obj = arr->getObject(i);
    if (!obj) {
      debug::Assert::throw_exception("Expected an object inside the mapping.");
    }
    auto map = std::make_shared<MappingForDf>();
    // The object's members come in ascending byte order of their names.
    for (const auto& [name, value] : *obj) {
      // Poco returns a null pointer when the member is not an array, hence the test before use.
      const auto values = obj->getArray(name);
      if (!values) {
        debug::Assert::throw_exception(
            "Expected an array: key: " + name +
            ", _obj: " + jsonutils::JSON::stringify(*obj));
      }
      std::vector<double> vec;
      vec.reserve(values->size());
      for (std::size_t j = 0; j < values->size(); ++j) {
        const auto var = values->get(static_cast<unsigned int>(j));
        // NaN has no JSON number; it is saved as null.
        vec.push_back(var.isEmpty() ? std::numeric_limits<double>::quiet_NaN()
                                    : var.convert<double>());
      }
      (*map)[parse_key(name)] = std::move(vec);
    }
    result.push_back(map);
  }
  return result;
}

// Keeps the order of the columns, on which the pairing with their names depends.
Poco::JSON::Array::Ptr Mapping::transform_mapping(
    const std::vector<MappingPtr>& _mapping) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& map : _mapping) {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    for (const auto& [key, values] : *map) {
      Poco::JSON::Array::Ptr vec(new Poco::JSON::Array());
      for (const double v : values) {
        // Infinite values become null as well as NaN, so they read back as NaN.
        if (std::isfinite(v)) {
          vec->add(v);
        } else {
          vec->add(Poco::Dynamic::Var());
        }
      }
      obj->set(std::to_string(key), vec);
    }
    arr->add(obj);
  }
  return arr;
}

Mapping::Names Mapping::extract_names(const Poco::JSON::Object& _obj,
                                      const std::string& _key) {
  const auto arr = _obj.getArray(_key);
  if (!arr) {
    debug::Assert::throw_exception("Expected array called '" + _key + "'");
  }
  return std::make_shared<const std::vector<std::string>>(
      jsonutils::JSON::array_to_vector<std::string>(arr));
}

// Splits _n in the target-major order of calc_agg_targets: the quotient gives the target, counted
// from 1, and the remainder the aggregation. With AVG, COUNT and MAX, _n = 4 gives target 4 / 3 +
// 1 = 2 and aggregation 4 % 3 = 1, so the name ends in "target_2_count". There must be at least
// one aggregation.
std::string Mapping::make_staging_table_colname(const std::string& _colname,
                                                const std::size_t _n) const {
  const auto k = aggregation_.size();
  return _colname + "__mapping_" + prefix_ + "target_" +
         std::to_string(_n / k + 1) + "_" +
         transpilation::SQLGenerator::to_lower(aggregation_.at(_n % k));
}

std::optional<std::int32_t> Mapping::discrete_key(const double _value) {
  if (!std::isfinite(_value)) {
    return std::nullopt;
  }
  // Only a whole value has a key: the mapping's SQL compares the value with
  // the key in every dialect, so 2.9 must not borrow the key 2.
  const double t = std::trunc(_value);
  if (t != _value) {
    return std::nullopt;
  }
  // The range is tested before the cast, since converting a double outside the range of the
  // integer is undefined. Both limits are exact as doubles; 3e9 gets no key.
  if (t < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      t > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(t);
}

// Returns the key unchanged with targets x aggregations values, the aggregations varying fastest.
// The row numbers index the population's targets, so they must be rows of that table. With no
// rows, AVG yields NaN and COUNT yields 0.
std::pair<std::int32_t, std::vector<double>> Mapping::calc_agg_targets(
    const helpers::DataFrame& _population,
    const std::pair<std::int32_t, std::vector<std::uint64_t>>& _rownums) const {
  std::vector<double> result;
  result.reserve(_population.targets.size() * aggregation_enums_.size());
  // One buffer serves all targets: its size is the number of rows, and each target overwrites
  // every entry.
  std::vector<double> values(_rownums.second.size());
  for (const auto& target : _population.targets) {
    for (std::size_t i = 0; i < _rownums.second.size(); ++i) {
      values[i] = target[_rownums.second[i]];
    }
    for (const auto agg : aggregation_enums_) {
      result.push_back(MappingAggregations::apply(agg, values));
    }
  }
  return std::make_pair(_rownums.first, std::move(result));
}

}  // namespace preprocessors
}  // namespace engine
