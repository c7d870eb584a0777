#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/containers/SQLMaker.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "learners/GeneratedNames.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace kitespan {
namespace algorithm {

std::vector<std::string> KiteSpan::to_sql(
    const helpers::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset,
    const bool _subfeatures) const {
  const auto& features = abstract_features();

  std::vector<std::string> sql;
  if (_subfeatures) {
    subfeatures_to_sql(_categories, _vocabulary, _dialect, _prefix, _offset,
                       &sql);
  }

  for (size_t k = 0; k < features.size(); ++k) {
    const auto p = features[k].peripheral_;
    const containers::SQLMaker maker(_categories, _prefix,
                                     peripheral_table_schemas_->at(p),
                                     main_table_schemas_->at(p), _dialect);
    sql.push_back(
        maker.feature_block(features[k], std::to_string(_offset + k + 1)));
  }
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
