// KiteSpan's SQL: one statement per join and set of conditions, one column per
// feature, and the statements of its subfeatures.

#include <string>
#include <vector>

#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/containers/SQLMaker.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/SharedStatements.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace kitespan {
namespace algorithm {
std::vector<std::string> KiteSpan::to_sql(
    const schema::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset, const bool _subfeatures,
    const learners::Sharing _sharing) const {
  const auto& features = abstract_features();

  std::vector<std::string> sql;
  if (_subfeatures) {
    subfeatures_to_sql(_categories, _vocabulary, _dialect, _prefix, _offset,
                       &sql);
  }

  // Features that read the same join under the same conditions are
  // computed by one statement, one column each, as a hand-written GROUP BY
  // would: a statement per feature joined the tables once per feature. Each
  // feature's own table is then copied from that statement's table, so that
  // every feature keeps a statement of its own (the pipeline writes only the
  // features it selected) and "FEATURES" is built from them as before. One
  // feature's SQL (_sharing alone) computes it in that statement itself.
  std::vector<containers::SQLMaker> makers;
  for (size_t p = 0; p < peripheral_table_schemas_->size(); ++p) {
    makers.emplace_back(_categories, _prefix, peripheral_table_schemas_->at(p),
                        main_table_schemas_->at(p), _dialect);
  }
  learners::SharedStatements statements(_sharing);
  for (size_t k = 0; k < features.size(); ++k) {
    const auto& f = features[k];
    const auto kind = _dialect->statement_kind(
        makers.at(f.peripheral_).grouped(f.aggregation_));
    if (kind.empty()) {
      statements.alone(k);
      continue;
    }
    statements.add(
        {f.peripheral_, kind, makers.at(f.peripheral_).from_and_where(f)}, k);
  }

  std::vector<std::string> own(features.size());
  const auto num = [&](const size_t _k) {
    return std::to_string(_offset + _k + 1);
  };
  for (const auto& group : statements.groups()) {
    const auto& maker = makers.at(features[group.front()].peripheral_);
    if (group.size() == 1) {
      own[group.front()] =
          maker.feature_block(features[group.front()], num(group.front()));
      continue;
    }
    std::vector<const containers::AbstractFeature*> members;
    std::vector<std::string> nums;
    for (const auto k : group) {
      members.push_back(&features[k]);
      nums.push_back(num(k));
    }
    const auto table =
        learners::GeneratedNames::feature_table(_prefix, nums.front()) +
        "_SHARED";
    sql.push_back(maker.shared_block(members, nums, table));
    for (size_t i = 0; i < group.size(); ++i) {
      own[group[i]] = _dialect->copy_feature_table(table, _prefix, nums[i]);
    }
  }
  sql.insert(sql.end(), own.begin(), own.end());
  return sql;
}

void KiteSpan::subfeatures_to_sql(
    const schema::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t /*_offset*/,
    std::vector<std::string>* _sql) const {
  if (!subfeatures_) {
    return;
  }
  for (size_t i = 0; i < subfeatures_->size(); ++i) {
    const auto& model = (*subfeatures_)[i];
    if (!model) {
      continue;
    }
    const auto sub = model->to_sql(
        _categories, _vocabulary, _dialect,
        learners::GeneratedNames::sub_prefix(_prefix, i), 0, true);
    _sql->insert(_sql->end(), sub.begin(), sub.end());
  }
}

}  // namespace algorithm
}  // namespace kitespan
