#ifndef LEARNERS_GENERATEDNAMES_HPP_
#define LEARNERS_GENERATEDNAMES_HPP_

#include <cstddef>
#include <string>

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
};

}  // namespace learners

#endif  // LEARNERS_GENERATEDNAMES_HPP_
