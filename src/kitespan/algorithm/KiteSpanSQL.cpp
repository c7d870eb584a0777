#include <string>
#include <vector>

#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/containers/SQLMaker.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/GeneratedNames.hpp"
#include "learners/SharedStatements.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace kitespan {
namespace algorithm {
std::vector<std::string> KiteSpan::to_sql(
    const helpers::StringIterator& _categories,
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
    const auto kind = _dialect->statement_kind(f.aggregation_);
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
    const helpers::StringIterator& _categories,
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

namespace subfeatures {

void KiteSpanContainer::to_sql(
    const helpers::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const bool _subfeatures,
    std::vector<std::string>* _sql) const {
  if (kite_span_) {
    const auto sql = kite_span_->to_sql(_categories, _vocabulary, _dialect,
                                        _prefix, 0, _subfeatures);
    _sql->insert(_sql->end(), sql.begin(), sql.end());
    if (_subfeatures) {
      std::vector<std::string> names;
      for (size_t k = 0; k < kite_span_->num_features(); ++k) {
        names.push_back(learners::GeneratedNames::feature_colname(
            _prefix, std::to_string(k + 1)));
      }
      // The rows of the table are those of the population's staging table,
      // which the population's schema names (the placeholder does not name
      // staging tables below the first level).
      const auto& schema = kite_span_->population_schema();
      _sql->push_back(
          _dialect->make_feature_table(
              transpilation::SQLGenerator::make_staging_table_name(
                  schema ? schema->name_ : kite_span_->placeholder().name_),
              names, {}, {}, {}, "_" + _prefix + "PROPOSITIONALIZATION") +
          "\n");
    }
  }
  if (_subfeatures && subcontainers_) {
    for (size_t j = 0; j < subcontainers_->size(); ++j) {
      const auto& sub = (*subcontainers_)[j];
      if (sub) {
        sub->to_sql(_categories, _vocabulary, _dialect,
                    learners::GeneratedNames::sub_prefix(_prefix, j), true,
                    _sql);
      }
    }
  }
}

}  // namespace subfeatures
}  // namespace kitespan
