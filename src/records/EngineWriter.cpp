// What the engine's typed records of the settings of the feature learners,
// predictors and preprocessors are written from: per record a header in the
// folder of its reader holding a struct with a member per key of its table
// (state keys left out), the members' reading from a checked record and
// their writing back to JSON.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/Records.hpp"

namespace records {
namespace {

/// Which keys of a table a typed record holds.
enum class Share {
  all,     ///< every key
  shared,  ///< those the table shares with `other_`
  own      ///< those it does not share with `other_`
};

/// Where one typed record goes and what it holds.
struct Target {
  /// The table.
  std::string_view type_;
  std::string path_;
  std::string namespace_;
  std::string struct_;
  /// What the record is, for the comment atop the header.
  std::string about_;
  Share share_ = Share::all;
  std::string_view other_ = "";
  /// The C++ type of nested records ("KiteSpan" ones: the reader of a
  /// propositionalization), or a template parameter.
  std::string nested_ = "kitespan::Hyperparameters";
  /// The headers besides the JSON library's.
  std::vector<std::string> includes_ = {};
  /// Set when the struct is a template on the nested type.
  bool template_ = false;
};

/// A preprocessor's settings, beside its reader in engine/preprocessors/
/// (the keys the engine keeps in saved records are its own).
Target preprocessor(const std::string_view _type) {
  const std::string type(_type);
  return {.type_ = _type,
          .path_ = "src/engine/preprocessors/" + type + "Record.generated.hpp",
          .namespace_ = "engine::preprocessors",
          .struct_ = type + "Record",
          .about_ = "The settings of the " + type +
                    " preprocessor (not its fitted state) as a typed record"};
}

const std::vector<Target>& targets() {
  static const std::vector<Target> list = {
      {.type_ = "KiteSpan",
       .path_ = "src/kitespan/KiteSpanRecord.generated.hpp",
       .namespace_ = "kitespan",
       .struct_ = "KiteSpanRecord",
       .about_ = "The settings of the KiteSpan learner as a typed record"},
      {.type_ = "Quillan",
       .path_ = "src/quillan/QuillanRecord.generated.hpp",
       .namespace_ = "quillan",
       .struct_ = "QuillanRecord",
       .about_ = "The settings of the Quillan learner as a typed record",
       .includes_ = {"kitespan/Hyperparameters.hpp"}},
      {.type_ = "Dravik",
       .path_ = "src/learners/TreeRecord.generated.hpp",
       .namespace_ = "learners",
       .struct_ = "TreeRecord",
       .about_ = "The settings that the boosted tree learners Dravik and "
                 "Vesko share, as a typed record on the type of their "
                 "propositionalization's settings",
       .share_ = Share::shared,
       .other_ = "Vesko",
       .nested_ = "Propositionalization",
       .template_ = true},
      {.type_ = "Dravik",
       .path_ = "src/dravik/DravikRecord.generated.hpp",
       .namespace_ = "dravik",
       .struct_ = "DravikRecord",
       .about_ = "The settings of the Dravik learner that Vesko does not "
                 "share (learners/TreeRecord.generated.hpp holds the "
                 "others) as a typed record",
       .share_ = Share::own,
       .other_ = "Vesko"},
      {.type_ = "Vesko",
       .path_ = "src/vesko/VeskoRecord.generated.hpp",
       .namespace_ = "vesko",
       .struct_ = "VeskoRecord",
       .about_ = "The settings of the Vesko learner that Dravik does not "
                 "share (learners/TreeRecord.generated.hpp holds the "
                 "others) as a typed record",
       .share_ = Share::own,
       .other_ = "Dravik"},
      {.type_ = "LinearRegression",
       .path_ = "src/predictors/LinearRecord.generated.hpp",
       .namespace_ = "predictors",
       .struct_ = "LinearRecord",
       .about_ = "The settings of the linear and the logistic regression "
                 "(whose tables are one) as a typed record"},
      {.type_ = "XGBoostPredictor",
       .path_ = "src/predictors/XGBoostRecord.generated.hpp",
       .namespace_ = "predictors",
       .struct_ = "XGBoostRecord",
       .about_ = "The settings of the gradient-boosting predictors (the "
                 "record of either kind, whose objectives differ) as a typed "
                 "record"},
      preprocessor("CategoryTrimmer"),
      preprocessor("Imputation"),
      preprocessor("Mapping"),
      preprocessor("Substring"),
  };
  return list;
}

/// Whether two tables' keys read and write alike (required keys may
/// differ in their defaults, which the engine never takes).
bool same_key(const KeyRule& _a, const KeyRule& _b) {
  return _a.name_ == _b.name_ && _a.kind_ == _b.kind_ &&
         _a.required_ == _b.required_ &&
         (_a.required_ || _a.default_ == _b.default_) &&
         _a.absent_ == _b.absent_ && engine_type(_a) == engine_type(_b) &&
         _a.cpp_ == _b.cpp_ && _a.read_as_ == _b.read_as_ &&
         _a.write_as_ == _b.write_as_ && _a.nested_ == _b.nested_;
}

/// The keys a target holds, in the order of its table.
std::vector<KeyRule> keys_of(const Target& _target) {
  std::vector<KeyRule> keys;
  for (const auto& rule : table_of(_target.type_).keys_) {
    if (rule.state_) {
      continue;
    }
    auto key = rule;
    if (_target.share_ != Share::all) {
      const auto& other = table_of(_target.other_).keys_;
      const auto it =
          std::find_if(other.begin(), other.end(),
                       [&](const KeyRule& _r) { return same_key(rule, _r); });
      const bool shared = it != other.end();
      if (shared != (_target.share_ == Share::shared)) {
        continue;
      }
      // A required key whose defaults differ starts from no learner's.
      if (shared && it->default_ != rule.default_) {
        key.default_ = "";
      }
    }
    keys.push_back(key);
  }
  return keys;
}

std::string cpp_string(const std::string& _text) {
  std::string out = "\"";
  for (const char c : _text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      throw std::runtime_error("A control character in a record's default.");
    }
    out += c;
  }
  return out + "\"";
}

/// The member's type.
std::string member_type(const Target& _target, const KeyRule& _rule) {
  if (_rule.kind_ == KeyKind::object && !_rule.nested_.empty()) {
    return "std::shared_ptr<const " + _target.nested_ + ">";
  }
  return engine_type(_rule);
}

/// What the engine takes when the key is absent, as JSON text, or "" where
/// `absent_` says it in words ("none", "the library's"): the member then
/// stays empty (null, "", 0), which its reader takes as that.
std::string_view absent_json(const KeyRule& _rule) {
  if (!_rule.required_ && !_rule.absent_.empty()) {
    try {
      Poco::JSON::Parser().parse("[" + std::string(_rule.absent_) + "]");
    } catch (const std::exception&) {
      return "";
    }
    return _rule.absent_;
  }
  return _rule.default_;
}

/// The member's initialiser (" = ..."), or "" for none.
std::string initialiser(const KeyRule& _rule) {
  const auto json = absent_json(_rule);
  if (_rule.kind_ == KeyKind::object) {
    return "";
  }
  if (json.empty()) {
    return "{}";
  }
  const auto value = Poco::JSON::Parser()
                         .parse("[" + std::string(json) + "]")
                         .extract<Poco::JSON::Array::Ptr>()
                         ->get(0);
  switch (_rule.kind_) {
    case KeyKind::boolean:
      return value.convert<bool>() ? " = true" : " = false";
    case KeyKind::integer:
      return " = " + std::string(json);
    case KeyKind::number: {
      std::string text(json);
      if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
      }
      return " = " + text;
    }
    case KeyKind::string:
      return " = " + cpp_string(value.extract<std::string>());
    case KeyKind::strings:
    case KeyKind::numbers: {
      const auto arr = value.extract<Poco::JSON::Array::Ptr>();
      std::string out = " = {";
      for (std::size_t i = 0; i < arr->size(); ++i) {
        const auto element = arr->get(static_cast<unsigned int>(i));
        out += (i == 0 ? "" : ", ") +
               (_rule.kind_ == KeyKind::strings
                    ? cpp_string(element.extract<std::string>())
                    : element.toString());
      }
      return out + "}";
    }
    default:
      break;
  }
  throw std::runtime_error("'" + std::string(_rule.name_) +
                           "': no C++ value of a key of this kind.");
}

/// The statement that reads the key into `record`.
std::string reading(const Target& _target, const KeyRule& _rule) {
  const std::string key = cpp_string(std::string(_rule.name_));
  const std::string member = "record." + std::string(_rule.name_);
  std::string value;
  switch (_rule.kind_) {
    case KeyKind::strings:
      value =
          "jsonutils::JSON::array_to_vector<std::string>(\n"
          "          jsonutils::JSON::get_array(_obj, " +
          key + "))";
      break;
    case KeyKind::numbers:
      value =
          "jsonutils::JSON::array_to_vector<double>(\n"
          "          jsonutils::JSON::get_array(_obj, " +
          key + "))";
      break;
    case KeyKind::object:
      value = "std::make_shared<const " + _target.nested_ +
              ">(\n          *jsonutils::JSON::get_object(_obj, " + key + "))";
      break;
    default: {
      const auto type = engine_type(_rule);
      const auto read =
          _rule.read_as_.empty() ? type : std::string(_rule.read_as_);
      value = "jsonutils::JSON::get_value<" + read + ">(_obj, " + key + ")";
      if (read != type) {
        value = "static_cast<" + type + ">(\n        " + value + ")";
      }
    }
  }
  if (_rule.required_) {
    return "    " + member + " = " + value + ";\n";
  }
  return "    if (_obj.has(" + key + ")) {\n      " + member + " = " + value +
         ";\n    }\n";
}

/// The statement that writes the key into `_obj`.
std::string writing(const KeyRule& _rule) {
  const std::string key = cpp_string(std::string(_rule.name_));
  const std::string member(_rule.name_);
  switch (_rule.kind_) {
    case KeyKind::strings:
    case KeyKind::numbers:
      return "    _obj->set(" + key +
             ", jsonutils::JSON::vector_to_array_ptr(" + member + "));\n";
    case KeyKind::object:
      return "    if (" + member + ") {\n      _obj->set(" + key + ", " +
             member + "->to_json_obj());\n    }\n";
    default:
      break;
  }
  if (!_rule.write_as_.empty()) {
    return "    _obj->set(" + key + ", static_cast<" +
           std::string(_rule.write_as_) + ">(" + member + "));\n";
  }
  return "    _obj->set(" + key + ", " + member + ");\n";
}

std::string header(const Target& _target) {
  std::string guard;
  for (const char c : _target.path_.substr(4)) {
    guard +=
        std::isalnum(static_cast<unsigned char>(c))
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
            : '_';
  }
  guard += "_";
  const auto keys = keys_of(_target);
  std::string out =
      "// Generated by kelto-records from the engine's record tables\n" +
      comment("(src/records/Records.cpp); do not edit. " + _target.about_ +
                  ": a member per key, initialised to what the engine takes "
                  "when the key is absent; read from a record that "
                  "records::check_record has checked, and written back as "
                  "the saved pipelines hold it.",
              "// ") +
      "#ifndef " + guard + "\n#define " + guard + "\n\n" +
      "#include <Poco/JSON/Object.h>\n\n"
      "#include <cstddef>\n#include <cstdint>\n#include <memory>\n"
      "#include <string>\n#include <vector>\n\n"
      "#include \"jsonutils/JSON.hpp\"\n";
  for (const auto& include : _target.includes_) {
    out += "#include \"" + include + "\"\n";
  }
  out += "\n// clang-format off\nnamespace " + _target.namespace_ + " {\n\n";
  if (_target.template_) {
    out += "template <class " + _target.nested_ + ">\n";
  }
  out += "struct " + _target.struct_ + " {\n";
  for (const auto& rule : keys) {
    out += comment(rule.description_, "  /// ") + "  " +
           member_type(_target, rule) + " " + std::string(rule.name_) +
           initialiser(rule) + ";\n\n";
  }
  out +=
      "  /// Reads a record: a required key that is missing fails with\n"
      "  /// \"Value named '<key>' not found!\", an optional one keeps its\n"
      "  /// member's value.\n"
      "  static " +
      _target.struct_ + " read(const Poco::JSON::Object& _obj) {\n    " +
      _target.struct_ + " record;\n";
  for (const auto& rule : keys) {
    out += reading(_target, rule);
  }
  out +=
      "    return record;\n  }\n\n"
      "  /// Writes every key into _obj (a nested record only when set).\n"
      "  void write(Poco::JSON::Object* _obj) const {\n";
  for (const auto& rule : keys) {
    out += writing(rule);
  }
  out +=
      "  }\n\n"
      "  /// Writes into _obj the keys a fitted part's fingerprint holds:\n"
      "  /// every key but those that change how a fit runs, not what it\n"
      "  /// gives.\n"
      "  void write_fingerprint(Poco::JSON::Object* _obj) const {\n";
  bool any = false;
  for (const auto& rule : keys) {
    if (rule.fingerprint_) {
      out += writing(rule);
      any = true;
    }
  }
  if (!any) {
    out += "    (void)_obj;\n";
  }
  out += "  }\n};\n\n}  // namespace " + _target.namespace_ +
         "\n// clang-format on\n\n#endif  // " + guard + "\n";
  return out;
}

}  // namespace

std::string engine_type(const KeyRule& _rule) {
  if (!_rule.cpp_.empty()) {
    return std::string(_rule.cpp_);
  }
  switch (_rule.kind_) {
    case KeyKind::boolean:
      return "bool";
    case KeyKind::integer:
      if (_rule.min_ == std::numeric_limits<std::int32_t>::min() &&
          _rule.max_ == std::numeric_limits<std::int32_t>::max()) {
        return "std::int32_t";
      }
      if (_rule.min_ == 0 &&
          _rule.max_ == std::numeric_limits<std::uint32_t>::max()) {
        return "std::uint32_t";
      }
      return _rule.min_ >= 0 ? "size_t" : "std::int64_t";
    case KeyKind::number:
      return "double";
    case KeyKind::string:
      return "std::string";
    case KeyKind::strings:
      return "std::vector<std::string>";
    case KeyKind::numbers:
      return "std::vector<double>";
    case KeyKind::object:
      return "Poco::JSON::Object::Ptr";
    default:
      break;
  }
  throw std::runtime_error("'" + std::string(_rule.name_) +
                           "': no C++ type of a key of this kind.");
}

std::vector<EngineHeader> engine_headers() {
  std::vector<EngineHeader> headers;
  for (const auto& target : targets()) {
    headers.push_back(
        EngineHeader{.path_ = target.path_, .text_ = header(target)});
  }
  return headers;
}

}  // namespace records
