#ifndef ENGINE_PREPROCESSORS_SUBSTRING_HPP_
#define ENGINE_PREPROCESSORS_SUBSTRING_HPP_

// Cuts a fixed range of characters out of the values of the categorical and
// text columns marked for it and adds the pieces as a categorical column.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/preprocessors/SubstringRecord.generated.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"

namespace engine {
namespace preprocessors {

/// Cuts a fixed range of characters out of the values of the categorical
/// and text columns marked for it and adds the pieces as a categorical
/// column.
/// Its settings are the members of its record (SubstringRecord, written
/// from the record table).
class Substring : public Preprocessor, private SubstringRecord {
 public:
  using Descriptions = PreprocessorImpl::Descriptions;

  Substring() = default;

  Substring(const Poco::JSON::Object& _obj, const Dependencies& _dependencies);

  ~Substring() override = default;

  std::shared_ptr<Preprocessor> clone(
      const std::optional<Dependencies>& _dependencies) const override;

  Poco::JSON::Object::Ptr fingerprint() const override;

  Frames fit_transform(const FitParams& _params) override;

  Frames transform(const TransformParams& _params) const override;

  Poco::JSON::Object::Ptr to_json_obj() const override;

  std::vector<std::string> to_sql(
      const schema::StringIterator&,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>&)
      const override {
    return {};
  }

  std::string type() const override { return "Substring"; }

  std::vector<std::pair<schema::ColumnDescription, std::string>>
  derived_columns() const override;

  /// The piece of one text: the characters (not bytes) from begin_ on, at
  /// most length_ of them; empty when the text is shorter than begin_.
  std::string cut(const std::string& _text) const;

  std::string make_name(const std::string& _colname) const;

  std::string make_unit(const std::string& _unit) const;

 private:
  Substring from_json_obj(const Poco::JSON::Object& _obj) const;

  containers::DataFrame fit_transform_df(const containers::DataFrame& _df,
                                         const std::string& _marker,
                                         const std::size_t _table,
                                         containers::Encoding* _categories);

  containers::DataFrame transform_df(containers::Encoding* _categories,
                                     const containers::DataFrame& _df,
                                     const std::string& _marker,
                                     const std::size_t _table) const;

  /// The pieces of a string column (a null value stays null).
  std::vector<std::optional<std::string>> extract_substring_string(
      const containers::Column<strings::String>& _col) const;

  /// The texts of a categorical column (the null code gives null).
  static containers::Column<strings::String> make_str_col(
      const containers::Encoding& _categories,
      const containers::Column<std::int32_t>& _col);

  template <class EncodingType>
  containers::Column<std::int32_t> extract_substring(
      const containers::Column<strings::String>& _col,
      EncodingType* _categories) const;

 private:
  Descriptions cols_;
  /// The codes of the categories the fit made (ascending): a saved
  /// pipeline keeps their texts, so that a restarted engine gives the
  /// texts the fit saw the codes the fitted learners refer to.
  std::vector<std::int32_t> categories_made_;
  Dependencies dependencies_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_SUBSTRING_HPP_
