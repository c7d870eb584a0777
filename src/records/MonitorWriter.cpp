// The monitor's records written from the tables: a struct per record of a
// learner, predictor or preprocessor, a member per key (named as the key,
// of the C++ type of its kind, at the table's default), its JSON both ways
// and its rows of the pipeline page (src/monitor/api/Records.generated.*).
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/Records.hpp"

namespace records {
namespace {

/// The struct of records whose keys are alike, named after the first.
const std::map<std::string_view, std::string_view> SHARED_NAMES = {
    {"LinearRegression", "LinearModel"}, {"XGBoostClassifier", "XGBoost"}};

/// A C++ string literal.
std::string literal(const std::string_view _text) {
  std::string out = "\"";
  for (const char c : _text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool is_part(const RecordRules& _table) {
  return _table.kind_ == "feature learner" || _table.kind_ == "predictor" ||
         _table.kind_ == "preprocessor";
}

/// The keys the monitor's record holds: all but the engine's state, sorted
/// by name as the record's JSON lists them.
std::vector<const KeyRule*> member_keys(const RecordRules& _table) {
  std::vector<const KeyRule*> keys;
  for (const auto& key : _table.keys_) {
    if (!key.state_) keys.push_back(&key);
  }
  std::sort(keys.begin(), keys.end(), [](const KeyRule* _a, const KeyRule* _b) {
    return _a->name_ < _b->name_;
  });
  return keys;
}

/// Whether a member is held as std::optional: a nested record, or a key
/// without a default (left out of the JSON while unset).
bool optional_member(const KeyRule& _key) {
  return _key.kind_ == KeyKind::object || _key.default_.empty();
}

/// The preprocessors, whose counts the engine reads unsigned.
bool is_preprocessor(const std::string_view _type) {
  const auto* table = find_rules(_type);
  return table != nullptr && table->kind_ == "preprocessor";
}

std::string value_type(const std::string_view _type, const KeyRule& _key) {
  switch (_key.kind_) {
    case KeyKind::boolean:
      return "bool";
    case KeyKind::integer:
      // A preprocessor's count (at least 0) refuses a negative value when
      // read, as the engine's reader of the record does.
      return is_preprocessor(_type) && _key.min_ >= 0 ? "std::uint64_t"
                                                      : "std::int64_t";
    case KeyKind::number:
      return "double";
    case KeyKind::string:
      return "std::string";
    case KeyKind::strings:
      return "std::vector<std::string>";
    case KeyKind::numbers:
      return "std::vector<double>";
    case KeyKind::booleans:
      return "std::vector<bool>";
    case KeyKind::object:
      if (!_key.nested_.empty()) return std::string(_key.nested_);
      break;
    case KeyKind::objects:
    case KeyKind::any:
      break;
  }
  throw std::logic_error(std::string(_type) + ": the monitor's record has " +
                         "no type for the key '" + std::string(_key.name_) +
                         "' (" + kind_name(_key.kind_) + ").");
}

std::string member_type(const std::string_view _type, const KeyRule& _key) {
  const auto type = value_type(_type, _key);
  return optional_member(_key) ? "std::optional<" + type + ">" : type;
}

/// The C++ value of a key's default (JSON text) as its member holds it.
std::string cpp_default(const std::string_view _type, const KeyRule& _key) {
  if (_key.kind_ == KeyKind::object) {
    return _key.default_.empty() ? "std::nullopt"
                                 : value_type(_type, _key) + "()";
  }
  if (_key.default_.empty()) return "std::nullopt";
  // Wrapped, since the parser takes only arrays and objects whole.
  const auto value = Poco::JSON::Parser()
                         .parse("[" + std::string(_key.default_) + "]")
                         .extract<Poco::JSON::Array::Ptr>()
                         ->get(0);
  switch (_key.kind_) {
    case KeyKind::boolean:
      return value.extract<bool>() ? "true" : "false";
    case KeyKind::integer:
      return std::to_string(value.convert<std::int64_t>());
    case KeyKind::number: {
      auto text = std::string(_key.default_);
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return text;
    }
    case KeyKind::string:
      return literal(value.convert<std::string>());
    case KeyKind::strings:
    case KeyKind::numbers: {
      const auto array = value.extract<Poco::JSON::Array::Ptr>();
      std::string out = "{";
      for (std::size_t i = 0; i < array->size(); ++i) {
        const auto element = array->get(static_cast<unsigned>(i));
        out += (i == 0 ? "" : ", ") +
               (_key.kind_ == KeyKind::strings
                    ? literal(element.convert<std::string>())
                    : element.convert<std::string>());
      }
      return out + "}";
    }
    default:
      break;
  }
  return value_type(_type, _key) + "()";
}

/// A member's value when a record starts empty.
std::string cpp_zero(const std::string_view _type, const KeyRule& _key) {
  if (optional_member(_key)) return "std::nullopt";
  switch (_key.kind_) {
    case KeyKind::boolean:
      return "false";
    case KeyKind::integer:
      return "0";
    case KeyKind::number:
      return "0.0";
    default:
      return value_type(_type, _key) + "()";
  }
}

/// What sets records alike: their kind and their keys, page rows included.
std::string layout(const RecordRules& _table) {
  std::string out = std::string(_table.kind_) + ":";
  for (const auto* key : member_keys(_table)) {
    out += std::string(key->name_) + "/" + kind_name(key->kind_) + "/" +
           std::string(key->nested_) + "/" + std::to_string(key->page_row_) +
           "/" + std::string(key->page_name_) + "/" +
           std::string(key->description_) + ";";
  }
  return out;
}

/// The records of the parts, grouped by struct: records whose keys are
/// alike share the struct of the first.
struct Group {
  std::string name_;
  std::vector<const RecordRules*> tables_;
};

std::vector<Group> groups() {
  std::vector<Group> out;
  std::map<std::string, std::size_t> by_layout;
  for (const auto& table : record_rules()) {
    if (!is_part(table)) continue;
    // Records with no keys of their own (only the engine's state) keep a
    // struct each.
    const auto key = layout(table);
    const auto it =
        member_keys(table).empty() ? by_layout.end() : by_layout.find(key);
    if (it != by_layout.end()) {
      out[it->second].tables_.push_back(&table);
      continue;
    }
    by_layout[key] = out.size();
    out.push_back({std::string(table.type_), {&table}});
  }
  for (auto& group : out) {
    if (group.tables_.size() < 2) continue;
    const auto it = SHARED_NAMES.find(group.name_);
    if (it == SHARED_NAMES.end()) {
      throw std::logic_error(
          "The records " + group.name_ + " and " +
          std::string(group.tables_[1]->type_) +
          " have alike keys and share one struct of the monitor: name it in "
          "SHARED_NAMES of src/records/MonitorWriter.cpp.");
    }
    group.name_ = it->second;
  }
  return out;
}

std::string base_of(const RecordRules& _table) {
  if (_table.kind_ == "feature learner") return "FeatureLearner";
  if (_table.kind_ == "predictor") return "Predictor";
  return "Preprocessor";
}

/// The page's rows of a record, in the page's order.
std::vector<const KeyRule*> page_keys(const RecordRules& _table) {
  std::vector<const KeyRule*> keys;
  for (const auto& key : _table.keys_) {
    if (key.page_row_ > 0) keys.push_back(&key);
  }
  std::sort(keys.begin(), keys.end(), [](const KeyRule* _a, const KeyRule* _b) {
    return _a->page_row_ < _b->page_row_;
  });
  return keys;
}

std::string shown_name(const KeyRule& _key) {
  if (!_key.page_name_.empty()) return std::string(_key.page_name_);
  auto name = std::string(_key.name_);
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

const char* const PURPOSE =
    "// Generated by kelto-records from the engine's record tables\n"
    "// (src/records/Records.cpp, src/records/PageRows.cpp); do not edit.\n";

std::string struct_declaration(const Group& _group) {
  const auto& first = *_group.tables_.front();
  const auto& name = _group.name_;
  std::string out = "\n/// " + std::string(first.type_);
  for (std::size_t i = 1; i < _group.tables_.size(); ++i) {
    out += ", " + std::string(_group.tables_[i]->type_);
  }
  out += ": " + std::string(first.description_) + "\nstruct " + name + " : " +
         base_of(first) + " {\n";
  for (const auto* key : member_keys(first)) {
    if (!key->description_.empty()) {
      out += "  /// " + std::string(key->description_) + "\n";
    }
    out += "  " + member_type(first.type_, *key) + " " +
           std::string(key->name_) + " = " + cpp_default(first.type_, *key) +
           ";\n";
  }
  out += "  std::string type_ = " + literal(first.type_) + ";\n\n";
  out += "  " + name + "() = default;\n";
  out += "  /// The record with the defaults of " + std::string(first.type_) +
         " and another type.\n";
  out += "  explicit " + name +
         "(std::string _type) : type_(std::move(_type)) {}\n";
  out += "  /// The record with the defaults of the table of _type.\n";
  out += "  static " + name + " of(std::string_view _type);\n";
  out +=
      "  /// Every value at its kind's zero (false, 0, \"\", empty, unset).\n";
  out += "  static " + name + " blank(std::string _type);\n";
  out += "  const std::string& type() const override { return type_; }\n";
  out += "  ObjectPtr to_json() const override;\n";
  out += "  void read(const Poco::JSON::Object& _obj) override;\n";
  out += "  std::vector<PageRow> page_rows() const override;\n";
  out += "};\n";
  return out;
}

}  // namespace

std::string monitor_records_header() {
  std::string out = std::string(PURPOSE) +
                    "// The monitor's records of the learners, predictors and "
                    "preprocessors: a\n"
                    "// member per key of each record, its JSON and its rows "
                    "of the pipeline page.\n"
                    "#ifndef MONITOR_API_RECORDS_GENERATED_HPP_\n"
                    "#define MONITOR_API_RECORDS_GENERATED_HPP_\n\n"
                    "#include <cstdint>\n#include <memory>\n"
                    "#include <optional>\n#include <string>\n"
                    "#include <string_view>\n#include <variant>\n"
                    "#include <vector>\n\n"
                    "#include \"monitor/api/commands/JSON.hpp\"\n\n"
                    "// clang-format off\n"
                    "namespace monitor::api::records {\n\n"
                    "using commands::json::ObjectPtr;\n\n"
                    "/// A value as the pipeline page shows it.\n"
                    "using PageValue = std::variant<bool, std::int64_t, "
                    "std::uint64_t, double, std::string, "
                    "std::vector<std::string>>;\n\n"
                    "/// One row of the pipeline page: the setting, its help "
                    "text, its value.\n"
                    "struct PageRow {\n  std::string name_;\n"
                    "  std::string help_;\n  PageValue value_;\n};\n\n"
                    "/// A part of a pipeline.\n"
                    "class Part {\n public:\n"
                    "  virtual ~Part() = default;\n"
                    "  virtual const std::string& type() const = 0;\n"
                    "  /// Every key, sorted by name.\n"
                    "  virtual ObjectPtr to_json() const = 0;\n"
                    "  /// Reads the keys the object holds over the record's "
                    "values (a null\n"
                    "  /// list becomes empty, a null record unset, other "
                    "nulls change nothing);\n"
                    "  /// a value of the wrong kind is an error naming the "
                    "key.\n"
                    "  virtual void read(const Poco::JSON::Object& _obj) = "
                    "0;\n"
                    "  /// The pipeline page's rows after the one of the "
                    "type, in the page's order.\n"
                    "  virtual std::vector<PageRow> page_rows() const = 0;\n"
                    "};\n\n"
                    "class FeatureLearner : public Part {\n public:\n"
                    "  bool is_feature_learner() const { return true; }\n};\n\n"
                    "class Predictor : public Part {\n public:\n"
                    "  bool is_predictor() const { return true; }\n};\n\n"
                    "class Preprocessor : public Part {\n public:\n"
                    "  bool is_preprocessor() const { return true; }\n};\n";
  for (const auto& group : groups()) {
    out += struct_declaration(group);
  }
  out +=
      "\n/// The record of a type at its table's defaults, or with _blank at "
      "its\n/// kinds' zeros; nullptr when the type is not one of the kind.\n"
      "std::shared_ptr<FeatureLearner> new_feature_learner(std::string_view "
      "_type, bool _blank = false);\n"
      "std::shared_ptr<Predictor> new_predictor(std::string_view _type, bool "
      "_blank = false);\n"
      "std::shared_ptr<Preprocessor> new_preprocessor(std::string_view _type, "
      "bool _blank = false);\n\n"
      "/// The types of the preprocessors, sorted.\n"
      "std::vector<std::string> preprocessor_types();\n\n"
      "}  // namespace monitor::api::records\n"
      "// clang-format on\n\n"
      "#endif  // MONITOR_API_RECORDS_GENERATED_HPP_\n";
  return out;
}

std::string monitor_records_source() {
  std::string out =
      std::string(PURPOSE) +
      "// The monitor's records of the pipeline's parts: their JSON and "
      "their\n// page rows.\n"
      "#include \"monitor/api/Records.generated.hpp\"\n\n"
      "// clang-format off\n"
      "namespace monitor::api::records {\n\n"
      "namespace json = commands::json;\n\n"
      "namespace {\n\n"
      "/// A list present with null becomes empty.\n"
      "template <class T>\n"
      "void get_list(const Poco::JSON::Object& _obj, const std::string& "
      "_key, std::vector<T>* _out) {\n"
      "  const auto* v = json::find(_obj, _key);\n"
      "  if (v == nullptr) return;\n"
      "  if (v->isEmpty()) {\n    _out->clear();\n    return;\n  }\n"
      "  json::read(*v, _key, _out);\n}\n\n"
      "/// A nested record is read over its defaults; null unsets it.\n"
      "template <class T>\n"
      "void get_record(const Poco::JSON::Object& _obj, const std::string& "
      "_key, std::optional<T>* _out) {\n"
      "  const auto* v = json::find(_obj, _key);\n"
      "  if (v == nullptr) return;\n"
      "  if (v->isEmpty()) {\n    _out->reset();\n    return;\n  }\n"
      "  T record;\n  record.read(*json::as_object(*v, _key));\n"
      "  *_out = std::move(record);\n}\n\n"
      "}  // namespace\n";
  const auto all = groups();
  for (const auto& group : all) {
    const auto& first = *group.tables_.front();
    const auto& name = group.name_;
    const auto keys = member_keys(first);
    // of()
    out += "\n" + name + " " + name + "::of(std::string_view _type) {\n";
    out += "  " + name + " r{std::string(_type)};\n";
    for (std::size_t t = 1; t < group.tables_.size(); ++t) {
      const auto& table = *group.tables_[t];
      out += "  if (_type == " + literal(table.type_) + ") {\n";
      for (const auto& key : table.keys_) {
        if (key.state_) continue;
        out += "    r." + std::string(key.name_) + " = " +
               cpp_default(table.type_, key) + ";\n";
      }
      out += "  }\n";
    }
    out += "  return r;\n}\n";
    // blank()
    out += "\n" + name + " " + name + "::blank(std::string _type) {\n";
    out += "  " + name + " r{std::move(_type)};\n";
    for (const auto* key : keys) {
      out += "  r." + std::string(key->name_) + " = " +
             cpp_zero(first.type_, *key) + ";\n";
    }
    out += "  return r;\n}\n";
    // to_json(): the keys and "type_" by name.
    out += "\nObjectPtr " + name + "::to_json() const {\n";
    out += "  auto obj = json::new_object();\n";
    bool type_written = false;
    const auto write_type = [&] {
      out += "  json::put(*obj, \"type_\", type_);\n";
      type_written = true;
    };
    for (const auto* key : keys) {
      if (!type_written && key->name_ > std::string_view("type_")) {
        write_type();
      }
      const auto member = std::string(key->name_);
      if (optional_member(*key)) {
        out += "  if (" + member + ") json::put(*obj, " + literal(member) +
               ", *" + member + ");\n";
      } else {
        out += "  json::put(*obj, " + literal(member) + ", " + member + ");\n";
      }
    }
    if (!type_written) write_type();
    out += "  return obj;\n}\n";
    // read()
    out += "\nvoid " + name + "::read(const Poco::JSON::Object& _obj) {\n";
    type_written = false;
    for (const auto* key : keys) {
      if (!type_written && key->name_ > std::string_view("type_")) {
        out += "  json::get(_obj, \"type_\", &type_);\n";
        type_written = true;
      }
      const auto member = std::string(key->name_);
      if (key->kind_ == KeyKind::object) {
        out +=
            "  get_record(_obj, " + literal(member) + ", &" + member + ");\n";
      } else if ((key->kind_ == KeyKind::strings ||
                  key->kind_ == KeyKind::numbers) &&
                 !optional_member(*key)) {
        out += "  get_list(_obj, " + literal(member) + ", &" + member + ");\n";
      } else {
        out += "  json::get(_obj, " + literal(member) + ", &" + member + ");\n";
      }
    }
    if (!type_written) out += "  json::get(_obj, \"type_\", &type_);\n";
    out += "}\n";
    // page_rows()
    out += "\nstd::vector<PageRow> " + name + "::page_rows() const {\n";
    out += "  return {\n";
    for (const auto* key : page_keys(first)) {
      if (optional_member(*key)) {
        throw std::logic_error(std::string(first.type_) + ": the key '" +
                               std::string(key->name_) +
                               "' has no default and cannot be a page row.");
      }
      out += "      {" + literal(shown_name(*key)) + ", " +
             literal(std::string(key->description_)) + ", " +
             std::string(key->name_) + "},\n";
    }
    out += "  };\n}\n";
  }
  // The factories by kind.
  for (const char* kind : {"feature learner", "predictor", "preprocessor"}) {
    const std::string base =
        kind == std::string("feature learner") ? "FeatureLearner"
        : kind == std::string("predictor")     ? "Predictor"
                                               : "Preprocessor";
    const std::string function =
        kind == std::string("feature learner") ? "new_feature_learner"
        : kind == std::string("predictor")     ? "new_predictor"
                                               : "new_preprocessor";
    out += "\nstd::shared_ptr<" + base + "> " + function +
           "(std::string_view _type, bool _blank) {\n";
    for (const auto& group : all) {
      for (const auto* table : group.tables_) {
        if (table->kind_ != kind) continue;
        out += "  if (_type == " + literal(table->type_) + ") {\n";
        out += "    return std::make_shared<" + group.name_ + ">(_blank ? " +
               group.name_ + "::blank(std::string(_type)) : " + group.name_ +
               "::of(_type));\n  }\n";
      }
    }
    out += "  return nullptr;\n}\n";
  }
  std::vector<std::string> types;
  for (const auto& table : record_rules()) {
    if (table.kind_ == "preprocessor") types.emplace_back(table.type_);
  }
  std::sort(types.begin(), types.end());
  out += "\nstd::vector<std::string> preprocessor_types() {\n  return {";
  for (std::size_t i = 0; i < types.size(); ++i) {
    out += (i == 0 ? "" : ", ") + literal(types[i]);
  }
  out += "};\n}\n\n}  // namespace monitor::api::records\n// clang-format on\n";
  return out;
}

}  // namespace records
