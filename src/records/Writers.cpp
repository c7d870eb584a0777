// What is written from the record tables: the client's records.json, the
// monitor's defaults header and the README's list of client defaults.
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "records/Records.hpp"

namespace records {
namespace {

std::string quote(const std::string_view _text) {
  std::string out = "\"";
  for (const char c : _text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x",
                        static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string number(const double _value) {
  if (std::floor(_value) == _value && std::fabs(_value) < 1e18) {
    return std::to_string(static_cast<long long>(_value));
  }
  std::ostringstream stream;
  stream.precision(17);
  stream << _value;
  return stream.str();
}

/// _json after checking that it is JSON (the tables write defaults as JSON
/// text by hand).
std::string_view valid_json(const std::string_view _type, const KeyRule& _rule,
                            const std::string_view _json) {
  try {
    // Wrapped, since the parser takes only arrays and objects whole.
    Poco::JSON::Parser().parse("[" + std::string(_json) + "]");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(_type) + ": the default of '" +
                             std::string(_rule.name_) +
                             "' is no JSON: " + std::string(_json));
  }
  return _json;
}

std::string key_json(const std::string_view _type, const KeyRule& _rule) {
  std::string out = "{\"key\": " + quote(_rule.name_) +
                    ", \"type\": " + quote(kind_name(_rule.kind_)) +
                    ", \"required\": " + (_rule.required_ ? "true" : "false");
  if (!_rule.default_.empty()) {
    out += ", \"default\": " +
           std::string(valid_json(_type, _rule, _rule.default_));
  }
  if (!_rule.client_default_.empty()) {
    out += ", \"client_default\": " +
           std::string(valid_json(_type, _rule, _rule.client_default_));
  }
  if (!_rule.absent_.empty()) {
    out += ", \"absent\": " + quote(_rule.absent_);
  }
  if (std::isfinite(_rule.min_)) {
    out += ", \"min\": " + number(_rule.min_);
  }
  if (std::isfinite(_rule.max_)) {
    out += ", \"max\": " + number(_rule.max_);
  }
  if (_rule.threads_) {
    out += ", \"threads\": true";
  }
  if (!_rule.nested_.empty()) {
    out += ", \"nested\": " + quote(_rule.nested_);
  }
  if (!_rule.choices_.empty()) {
    out += ", \"choices\": [";
    for (std::size_t i = 0; i < _rule.choices_.size(); ++i) {
      out += (i == 0 ? "" : ", ") + quote(_rule.choices_[i]);
    }
    out += "]";
  }
  return out + ", \"description\": " + quote(_rule.description_) + "}";
}

/// The monitor's name of a record type's constants: "KiteSpan" ->
/// "kitespan", "XGBoostRegressor" -> "xgboost_regressor".
std::string namespace_name(const std::string_view _type) {
  if (_type == "KiteSpan") {
    return "kitespan";
  }
  if (_type.substr(0, 7) == "XGBoost") {
    std::string rest(_type.substr(7));
    for (auto& c : rest) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "xgboost_" + rest;
  }
  std::string out;
  for (std::size_t i = 0; i < _type.size(); ++i) {
    const auto c = static_cast<unsigned char>(_type[i]);
    if (std::isupper(c) && i > 0) {
      out += '_';
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::string cpp_number(const std::string_view _json) {
  std::string text(_json);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";
  }
  return text;
}

/// The line of one constant, or "" where the key has no value by default
/// that the monitor's records could take.
std::string constant(const KeyRule& _rule) {
  const std::string name(_rule.name_.substr(0, _rule.name_.size() - 1));
  const std::string value(_rule.default_);
  if (value.empty()) {
    return "";
  }
  switch (_rule.kind_) {
    case KeyKind::boolean:
      return "inline constexpr bool " + name + " = " + value + ";\n";
    case KeyKind::integer:
      return "inline constexpr std::int64_t " + name + " = " + value + ";\n";
    case KeyKind::number:
      return "inline constexpr double " + name + " = " + cpp_number(value) +
             ";\n";
    case KeyKind::string:
      return "inline constexpr const char* " + name + " = " + value + ";\n";
    case KeyKind::strings: {
      const auto arr =
          Poco::JSON::Parser().parse(value).extract<Poco::JSON::Array::Ptr>();
      std::string out =
          "inline const std::vector<std::string> " + name + " = {";
      for (std::size_t i = 0; i < arr->size(); ++i) {
        out += (i == 0 ? "" : ", ") +
               quote(arr->getElement<std::string>(static_cast<unsigned>(i)));
      }
      return out + "};\n";
    }
    default:
      return "";
  }
}

/// The lines of a numeric key's finite bounds ("<key>_min", "<key>_max"),
/// which a request that sets the key is held to.
std::string bounds(const KeyRule& _rule) {
  if (_rule.kind_ != KeyKind::integer && _rule.kind_ != KeyKind::number) {
    return "";
  }
  const std::string name(_rule.name_.substr(0, _rule.name_.size() - 1));
  std::string out;
  if (std::isfinite(_rule.min_)) {
    out += "inline constexpr double " + name +
           "_min = " + cpp_number(number(_rule.min_)) + ";\n";
  }
  if (std::isfinite(_rule.max_)) {
    out += "inline constexpr double " + name +
           "_max = " + cpp_number(number(_rule.max_)) + ";\n";
  }
  return out;
}

bool has_client_class(const RecordRules& _rules) {
  return (_rules.kind_ == "feature learner" || _rules.kind_ == "predictor" ||
          _rules.kind_ == "preprocessor") &&
         _rules.type_ != "XGBoostPredictor";
}

}  // namespace

const RecordRules& table_of(const std::string_view _type) {
  const auto* rules = find_rules(_type);
  if (!rules) {
    throw std::logic_error("No record table of type '" + std::string(_type) +
                           "'.");
  }
  return *rules;
}

std::string comment(const std::string_view _text, const std::string& _lead) {
  std::istringstream words{std::string(_text)};
  std::string out;
  std::string line;
  std::string word;
  while (words >> word) {
    if (!line.empty() && _lead.size() + line.size() + 1 + word.size() > 79) {
      out += _lead + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    out += _lead + line + "\n";
  }
  return out;
}

std::string records_json() {
  std::string out =
      "{\n  \"about\": \"Written by kelto-records from the engine's record "
      "tables (src/records/Records.cpp); do not edit.\",\n  \"records\": [\n";
  const auto& tables = record_rules();
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const auto& table = tables[t];
    out += "    {\n      \"type\": " + quote(table.type_) +
           ",\n      \"kind\": " + quote(table.kind_) +
           ",\n      \"description\": " + quote(table.description_) +
           ",\n      \"keys\": [";
    bool first = true;
    for (const auto& rule : table.keys_) {
      if (rule.state_) {
        continue;
      }
      out += std::string(first ? "\n" : ",\n") + "        " +
             key_json(table.type_, rule);
      first = false;
    }
    out += first ? "]\n" : "\n      ]\n";
    out += t + 1 < tables.size() ? "    },\n" : "    }\n";
  }
  return out + "  ]\n}\n";
}

std::string monitor_defaults_header() {
  std::string out =
      "// Generated by kelto-records from the engine's record tables\n"
      "// (src/records/Records.cpp); do not edit. The defaults of the\n"
      "// learner and predictor records, which the monitor's records take,\n"
      "// and the bounds of their numbers (\"<key>_min\", \"<key>_max\").\n"
      "#ifndef MONITOR_API_RECORDDEFAULTS_HPP_\n"
      "#define MONITOR_API_RECORDDEFAULTS_HPP_\n\n"
      "#include <cstdint>\n#include <limits>\n#include <string>\n"
      "#include <vector>\n\n"
      "// clang-format off\n"
      "namespace monitor::api::defaults {\n";
  for (const auto& table : record_rules()) {
    if ((table.kind_ != "feature learner" && table.kind_ != "predictor") ||
        table.type_ == "XGBoostPredictor") {
      continue;
    }
    const auto ns = namespace_name(table.type_);
    out += "\nnamespace " + ns + " {\n";
    for (const auto& rule : table.keys_) {
      out += constant(rule) + bounds(rule);
    }
    out += "}  // namespace " + ns + "\n";
  }
  // The numeric keys with their bounds, for requests that set them by name
  // (the ranges of a hyperparameter search).
  out +=
      "\n/// A numeric key of a learner or predictor record and its bounds.\n"
      "struct NumericKey {\n  const char* type_;\n  const char* key_;\n"
      "  bool integer_;\n  double min_;\n  double max_;\n};\n\n"
      "inline const std::vector<NumericKey> numeric_keys = {\n";
  const auto bound = [](const double _v) {
    if (std::isfinite(_v)) return cpp_number(number(_v));
    return std::string(_v > 0 ? "" : "-") +
           "std::numeric_limits<double>::infinity()";
  };
  for (const auto& table : record_rules()) {
    if (table.kind_ != "feature learner" && table.kind_ != "predictor") {
      continue;
    }
    for (const auto& rule : table.keys_) {
      if (rule.state_ ||
          (rule.kind_ != KeyKind::integer && rule.kind_ != KeyKind::number)) {
        continue;
      }
      out += "    {" + quote(table.type_) + ", " + quote(rule.name_) + ", " +
             (rule.kind_ == KeyKind::integer ? "true" : "false") + ", " +
             bound(rule.min_) + ", " + bound(rule.max_) + "},\n";
    }
  }
  out += "};\n";
  return out +
         "\n}  // namespace monitor::api::defaults\n"
         "// clang-format on\n\n"
         "#endif  // MONITOR_API_RECORDDEFAULTS_HPP_\n";
}

std::string client_defaults_markdown() {
  std::string out =
      "| class | keyword | client's default | engine record's default |\n"
      "|---|---|---|---|\n";
  for (const auto& table : record_rules()) {
    if (!has_client_class(table)) {
      continue;
    }
    for (const auto& rule : table.keys_) {
      if (rule.client_default_.empty()) {
        continue;
      }
      const std::string keyword(rule.name_.substr(0, rule.name_.size() - 1));
      const std::string record = rule.default_.empty()
                                     ? std::string(rule.absent_)
                                     : "`" + std::string(rule.default_) + "`";
      out += "| `" + std::string(table.type_) + "` | `" + keyword + "` | `" +
             std::string(rule.client_default_) + "` | " + record + " |\n";
    }
  }
  return out;
}

}  // namespace records
