#ifndef LEARNERS_GENERATEDNAMES_HPP_
#define LEARNERS_GENERATEDNAMES_HPP_

// The names the learners give to what they generate: subfeature columns, the
// prefixes of nested levels, feature tables and columns of the SQL.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace learners {

/// The names the learners give to what they generate: subfeature columns,
/// the prefixes of nested levels, feature tables and columns of the SQL.
struct GeneratedNames {
  /// The marker of the columns of subfeatures.
  static constexpr const char* kite_span_feature() {
    return "$KELTO_KITE_SPAN_FEATURE";
  }

  /// The prefix of the level of joined table _n (from 0) below a level with
  /// prefix _prefix.
  static std::string sub_prefix(const std::string& _prefix, const size_t _n) {
    return _prefix + std::to_string(_n + 1) + "_";
  }

  /// The column of feature _k (from 1) of a level's subfeature model.
  static std::string subfeature_colname(const std::string& _prefix,
                                        const size_t _k) {
    return std::string(kite_span_feature()) + _prefix + std::to_string(_k);
  }

  /// The feature table of feature _num (from 1) under _prefix.
  static std::string feature_table(const std::string& _prefix,
                                   const std::string& _num) {
    return "FEATURE_" + _prefix + _num;
  }

  /// The value column of that table.
  static std::string feature_colname(const std::string& _prefix,
                                     const std::string& _num) {
    return "feature_" + _prefix + _num;
  }

  /// For a subfeature column, the table ("p_" and the name's number up to
  /// its last "_") and the column that hold it in the exported SQL; nothing
  /// for any other column. A subfeature name whose remainder is not a
  /// number is refused.
  static std::optional<std::pair<std::string, std::string>> subfeature_source(
      const std::string& _name) {
    const std::string marker = kite_span_feature();
    if (_name.find(marker) == std::string::npos) {
      return std::nullopt;
    }
    const auto replace = [&](const std::string& _to) {
      std::string text = _name;
      size_t pos = 0;
      while ((pos = text.find(marker, pos)) != std::string::npos) {
        text.replace(pos, marker.size(), _to);
        pos += _to.size();
      }
      return text;
    };
    const auto rest = replace("");
    if (rest.empty() ||
        rest.find_first_not_of("0123456789_") != std::string::npos) {
      throw std::runtime_error("The column '" + _name +
                               "' holds a subfeature, but its name does not "
                               "tell the subfeature's table.");
    }
    const auto last = rest.rfind('_');
    return std::make_pair(
        "p_" + (last == std::string::npos ? rest : rest.substr(0, last)),
        replace("feature_"));
  }
};

}  // namespace learners

#endif  // LEARNERS_GENERATEDNAMES_HPP_
