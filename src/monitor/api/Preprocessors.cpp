// The preprocessor records and their parser.

#include "monitor/api/Preprocessors.hpp"

#include <cstdint>
#include <map>

#include "monitor/api/FeatureLearning.hpp"

namespace monitor::api::preprocessors {

namespace json = commands::json;

namespace {

const std::map<std::string, std::vector<Key>>& kinds() {
  static const std::map<std::string, std::vector<Key>> KINDS = {
      {"CategoryTrimmer",
       {{"max_num_categories_", Kind::UNSIGNED},
        {"min_freq_", Kind::UNSIGNED},
        {"type_", Kind::TEXT}}},
      {"EmailDomain", {{"type_", Kind::TEXT}}},
      {"Imputation", {{"add_dummies_", Kind::BOOLEAN}, {"type_", Kind::TEXT}}},
      {"Mapping",
       {{"aggregation_", Kind::AGGREGATIONS},
        {"min_freq_", Kind::UNSIGNED},
        {"multithreading_", Kind::BOOLEAN},
        {"type_", Kind::TEXT}}},
      {"Seasonal", {{"type_", Kind::TEXT}}},
      {"Substring",
       {{"begin_", Kind::UNSIGNED},
        {"length_", Kind::UNSIGNED},
        {"type_", Kind::TEXT},
        {"unit_", Kind::TEXT}}},
      {"TextFieldSplitter", {{"type_", Kind::TEXT}}}};
  return KINDS;
}

Var zero(const Kind _kind) {
  switch (_kind) {
    case Kind::UNSIGNED:
      return Var(static_cast<Poco::UInt64>(0));
    case Kind::BOOLEAN:
      return Var(false);
    case Kind::TEXT:
      return Var(std::string());
    case Kind::AGGREGATIONS:
      return Var();
  }
  return Var();
}

}  // namespace

Preprocessor::Preprocessor(const std::string& _type) : type_(_type) {
  const auto it = kinds().find(_type);
  if (it == kinds().end()) {
    throw std::runtime_error("Preprocessor of type '" + _type + "' not known!");
  }
  keys_ = &it->second;
  for (const auto& key : *keys_) {
    values_.push_back(zero(key.kind));
  }
}

ObjectPtr Preprocessor::to_json() const {
  auto obj = json::new_object();
  for (std::size_t i = 0; i < keys_->size(); ++i) {
    obj->set((*keys_)[i].name, values_[i]);
  }
  return obj;
}

const Var& Preprocessor::get(const std::string& _key) const {
  for (std::size_t i = 0; i < keys_->size(); ++i) {
    if (_key == (*keys_)[i].name) return values_[i];
  }
  throw std::runtime_error("A " + type_ + " has no key '" + _key + "'.");
}

void Preprocessor::read(const Poco::JSON::Object& _obj) {
  for (std::size_t i = 0; i < keys_->size(); ++i) {
    const auto& key = (*keys_)[i];
    const Var* v = json::find(_obj, key.name);
    if (v == nullptr) continue;
    if (v->isEmpty()) {
      values_[i] = key.kind == Kind::AGGREGATIONS ? Var() : zero(key.kind);
      continue;
    }
    switch (key.kind) {
      case Kind::UNSIGNED: {
        std::uint64_t u = 0;
        json::read(*v, key.name, &u);
        values_[i] = Var(static_cast<Poco::UInt64>(u));
        break;
      }
      case Kind::BOOLEAN: {
        bool b = false;
        json::read(*v, key.name, &b);
        values_[i] = Var(b);
        break;
      }
      case Kind::TEXT: {
        std::string s;
        json::read(*v, key.name, &s);
        values_[i] = Var(s);
        break;
      }
      case Kind::AGGREGATIONS: {
        std::vector<std::string> names;
        json::read(*v, key.name, &names);
        values_[i] = json::to_var(names);
        break;
      }
    }
  }
}

void Preprocessor::replace_nils() {
  for (std::size_t i = 0; i < keys_->size(); ++i) {
    if ((*keys_)[i].kind == Kind::AGGREGATIONS && values_[i].isEmpty()) {
      values_[i] = json::to_var(std::vector<std::string>());
    }
  }
}

std::vector<std::string> known_types() {
  std::vector<std::string> names;
  for (const auto& [name, keys] : kinds()) names.push_back(name);
  return names;
}

std::shared_ptr<Preprocessor> parse(const Var& _value) {
  std::string type;
  const auto obj = featurelearning::object_with_type(
      _value, "Field named 'type_' does not exists in the preprocessor!",
      "'type_' must be a string!", &type);
  auto r = std::make_shared<Preprocessor>(type);
  r->read(*obj);
  r->replace_nils();
  return r;
}

}  // namespace monitor::api::preprocessors
