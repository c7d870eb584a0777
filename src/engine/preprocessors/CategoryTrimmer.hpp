/*
 * Declares a preprocessor whose learned state is one set of category codes per categorical column.
 * fit_transform is the non-const entry point that can store these sets, while transform is const
 * and works from sets learned or loaded before. Fitting is split into counting codes, choosing a
 * set for a column and collecting the pairs of a frame; transform_df then takes such pairs
 * together with a frame. The same pairs feed the JSON form and the SQL code, so all outputs depend
 * on one state.
 */
#ifndef ENGINE_PREPROCESSORS_CATEGORYTRIMMER_HPP_
#define ENGINE_PREPROCESSORS_CATEGORYTRIMMER_HPP_

// Keeps the most frequent categories of every categorical column and replaces
// all others, nulls included, by the category "(trimmed)".

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/preprocessors/CategoryTrimmerRecord.generated.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "fct/Ref.hpp"
#include "schema/ColumnDescription.hpp"

namespace engine {
namespace preprocessors {

/// Keeps the most frequent categories of every categorical column and
/// replaces all others, nulls included, by the category "(trimmed)".
/// Its settings are the members of its record (CategoryTrimmerRecord,
/// written from the record table).
class CategoryTrimmer : public Preprocessor, private CategoryTrimmerRecord {
 public:
  using CategoryPair = std::pair<schema::ColumnDescription,
                                 fct::Ref<const std::set<std::int32_t>>>;

  // Nulls share this text with the rare categories, so the two cannot be told apart after
  // trimming.
  static constexpr const char* TRIMMED = "(trimmed)";

  CategoryTrimmer() = default;

  CategoryTrimmer(const Poco::JSON::Object& _obj,
                  const Dependencies& _dependencies);

  ~CategoryTrimmer() override = default;

  std::shared_ptr<Preprocessor> clone(
      const std::optional<Dependencies>& _dependencies) const override;

  Poco::JSON::Object::Ptr fingerprint() const override;

  Frames fit_transform(const FitParams& _params) override;

  Frames transform(const TransformParams& _params) const override;

  Poco::JSON::Object::Ptr to_json_obj() const override;

  std::vector<schema::ColumnDescription> replaced_columns() const override;

  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
      const override;

  std::string type() const override { return "CategoryTrimmer"; }

 private:
  CategoryTrimmer from_json_obj(const Poco::JSON::Object& _obj) const;

  static Poco::JSON::Object::Ptr category_pair_to_obj(
      const CategoryPair& _pair);

  static CategoryPair category_pair_from_obj(
      const Poco::JSON::Object::Ptr& _obj);

  // Pairs a category code with its number of occurrences; the count is 64 bits wide while the code
  // stays 32 bits.
  std::vector<std::pair<std::int32_t, std::uint64_t>> make_counts(
      const containers::Column<std::int32_t>& _col,
      const containers::Encoding& _categories) const;

  // The set is const behind its Ref, so holders of a CategoryPair can read the chosen codes but
  // not alter them.
  fct::Ref<const std::set<std::int32_t>> make_category_set(
      const containers::Column<std::int32_t>& _col,
      const containers::Encoding& _categories) const;

  std::vector<CategoryPair> fit_df(
      const containers::DataFrame& _df, const std::string& _marker,
      const containers::Encoding& _categories) const;

  // Takes the sets as an argument instead of reading a member, so one method can serve the
  // population and the peripheral frames.
  containers::DataFrame transform_df(const std::vector<CategoryPair>& _sets,
                                     const containers::Encoding& _categories,
                                     const containers::DataFrame& _df) const;

  std::string column_to_sql(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const CategoryPair& _pair) const;

 private:
  Dependencies dependencies_;
  // One inner vector per peripheral frame, so the position in the outer vector ties the sets to
  // their frame.
  std::vector<std::vector<CategoryPair>> peripheral_sets_;
  std::vector<CategoryPair> population_sets_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_CATEGORYTRIMMER_HPP_
