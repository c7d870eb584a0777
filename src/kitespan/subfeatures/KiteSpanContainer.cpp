// One level of the tree of KiteSpan models that serve the tree learners'
// propositionalization: the model over this level's flagged joins (may be null)
// and one entry per joined table (null unless the table is not flagged and has
// joins of its own).

#include "kitespan/subfeatures/KiteSpanContainer.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/GeneratedNames.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace kitespan {
namespace subfeatures {

// Turns a tree of fitted models into JSON and back, writes its SQL and moves importances from
// generated columns to the columns the models read. The constructor and parse_subcontainers call
// each other down the JSON, and to_json_obj makes the matching descent when saving. An entry's
// position is its link to a joined table, so null entries are saved and restored too. to_sql
// descends only for subfeatures, while pass_on_importances looks no deeper than the model of one
// direct subcontainer.
KiteSpanContainer::KiteSpanContainer(const Poco::JSON::Object& _obj)
    : kite_span_(_obj.has("kite_span_")
                     ? std::make_shared<const algorithm::KiteSpan>(
                           *jsonutils::JSON::get_object(_obj, "kite_span_"))
                     : nullptr),
      subcontainers_(parse_subcontainers(_obj)) {}

std::shared_ptr<const KiteSpanContainer::Subcontainers>
KiteSpanContainer::parse_subcontainers(const Poco::JSON::Object& _obj) {
  const auto arr = _obj.getArray("subcontainers_");
  // Poco returns null for a missing key as well as for a value that is not an array, so both end
  // here.
  if (!arr) {
    throw std::runtime_error("Expected array called 'subcontainers_'");
  }
  auto result = std::make_shared<Subcontainers>();
  for (size_t i = 0; i < arr->size(); ++i) {
    // getObject gives null for an element that is not an object, such as the string to_json_obj
    // writes for a null entry. Pushing nullptr keeps the later entries at their index.
    const auto obj = arr->getObject(static_cast<unsigned int>(i));
    result->push_back(obj ? std::make_shared<const KiteSpanContainer>(*obj)
                          : nullptr);
  }
  return result;
}

Poco::JSON::Object::Ptr KiteSpanContainer::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  if (kite_span_) {
    obj->set("kite_span_", kite_span_->to_json_obj(false));
  }
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  // A null vector is saved as an empty array, because parse_subcontainers throws when the key is
  // absent. It comes back as an empty vector, which subcontainer() treats alike.
  if (subcontainers_) {
    for (const auto& sub : *subcontainers_) {
      if (sub) {
        arr->add(sub->to_json_obj());
      } else {
        arr->add(std::string());
      }
    }
  }
  obj->set("subcontainers_", arr);
  return obj;
}

void KiteSpanContainer::pass_on_importances(
    const schema::Schema* _population, const schema::Schema* _peripheral,
    const size_t _peripheral_used, const bool _subfeatures,
    schema::ImportanceMaker* _maker) const {
  const std::string marker = learners::GeneratedNames::kite_span_feature();
  // Picks the numerical columns whose names contain the marker, fetches their importances and
  // merges what the model derives from them back into *_maker. A schema without such columns
  // leaves *_maker untouched.
  const auto pass_on =
      [&](const schema::Schema& _schema, const std::string& _role,
          const algorithm::KiteSpan& _model, const bool _as_subfeatures) {
        std::vector<schema::ColumnDescription> descs;
        for (const auto& name : _schema.numerical_) {
          if (name.find(marker) != std::string::npos) {
            descs.emplace_back(_role, _schema.name_, name);
          }
        }
        if (descs.empty()) {
          return;
        }
        const auto importances = _maker->retrieve_kite_span(descs);
        _maker->merge(_model.column_importances(importances, _as_subfeatures));
      };
  if (kite_span_ && _population) {
    pass_on(*_population, schema::ColumnDescription::POPULATION, *kite_span_,
            _subfeatures);
  }
  // Null for an index past the end as well as for a null entry, so such a joined table is skipped.
  const auto sub = subcontainer(_peripheral_used);
  if (sub && sub->kite_span() && _peripheral) {
    // That model's population is a joined table here.
    pass_on(*_peripheral, schema::ColumnDescription::PERIPHERAL,
            *sub->kite_span(), true);
  }
}

void KiteSpanContainer::to_sql(
    const schema::StringIterator& _categories,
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
      // Feature numbers start at 1: a model with three features gives the numbers 1, 2 and 3.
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
  // Deeper levels are written only for subfeatures, after this level's own statements. The prefix
  // uses j with null entries counted: in {null, sub}, sub gets sub_prefix(_prefix, 1).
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
