#ifndef KITESPAN_SUBFEATURES_KITESPANCONTAINER_HPP_
#define KITESPAN_SUBFEATURES_KITESPANCONTAINER_HPP_

// One level of the tree of KiteSpan models that serve the tree learners'
// propositionalization: the model over this level's flagged joins (may be null)
// and one entry per joined table (null unless the table is not flagged and has
// joins of its own).

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/VocabularyTree.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"

namespace kitespan {
namespace subfeatures {

/// One level of the tree of KiteSpan models that serve the tree learners'
/// propositionalization: the model over this level's flagged joins (may be
/// null) and one entry per joined table (null unless the table is not
/// flagged and has joins of its own).
class KiteSpanContainer {
 public:
  using Subcontainers = std::vector<std::shared_ptr<const KiteSpanContainer>>;

  KiteSpanContainer(
      const std::shared_ptr<const algorithm::KiteSpan>& _kite_span,
      const std::shared_ptr<const Subcontainers>& _subcontainers)
      : kite_span_(_kite_span), subcontainers_(_subcontainers) {}

  explicit KiteSpanContainer(const Poco::JSON::Object& _obj);

  ~KiteSpanContainer() = default;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// Appends the statements of the tree to *_sql.
  void to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures,
      std::vector<std::string>* _sql) const;

  /// Hands the importances that *_maker holds for the KiteSpan feature
  /// columns of one tree over to the columns the KiteSpan models read: those
  /// of the population (_population, may be null) to this level's model,
  /// those of the joined table _peripheral_used (_peripheral, may be null)
  /// to its subcontainer's model. _subfeatures marks the population's own
  /// columns as peripheral (the tree belongs to a sub-ensemble).
  void pass_on_importances(const schema::Schema* _population,
                           const schema::Schema* _peripheral,
                           const size_t _peripheral_used,
                           const bool _subfeatures,
                           schema::ImportanceMaker* _maker) const;

  /// The container of joined table _n; null when there is none.
  std::shared_ptr<const KiteSpanContainer> subcontainer(const size_t _n) const {
    return subcontainers_ && _n < subcontainers_->size()
               ? subcontainers_->at(_n)
               : nullptr;
  }

  const std::shared_ptr<const algorithm::KiteSpan>& kite_span() const {
    return kite_span_;
  }

  const std::shared_ptr<const Subcontainers>& subcontainers() const {
    return subcontainers_;
  }

 private:
  static std::shared_ptr<const Subcontainers> parse_subcontainers(
      const Poco::JSON::Object& _obj);

 private:
  std::shared_ptr<const algorithm::KiteSpan> kite_span_;
  std::shared_ptr<const Subcontainers> subcontainers_;
};

}  // namespace subfeatures
}  // namespace kitespan

#endif  // KITESPAN_SUBFEATURES_KITESPANCONTAINER_HPP_
