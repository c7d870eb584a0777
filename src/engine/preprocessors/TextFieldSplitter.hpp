#ifndef ENGINE_PREPROCESSORS_TEXTFIELDSPLITTER_HPP_
#define ENGINE_PREPROCESSORS_TEXTFIELDSPLITTER_HPP_

// Turns every text column into a table of its own with one row per word, joined
// to its source by the row number ("rowid" = "rownum").

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"

namespace engine {
namespace preprocessors {

/// Turns every text column into a table of its own with one row per word,
/// joined to its source by the row number ("rowid" = "rownum").
class TextFieldSplitter : public Preprocessor {
 public:
  using Descriptions = PreprocessorImpl::Descriptions;

  TextFieldSplitter() = default;

  TextFieldSplitter(const Poco::JSON::Object& _obj,
                    const Dependencies& _dependencies);

  ~TextFieldSplitter() override = default;

  std::shared_ptr<Preprocessor> clone(
      const std::optional<Dependencies>& _dependencies) const override;

  Poco::JSON::Object::Ptr fingerprint() const override;

  Frames fit_transform(const FitParams& _params) override;

  Frames transform(const TransformParams& _params) const override;

  Poco::JSON::Object::Ptr to_json_obj() const override;

  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
      const override;

  std::string type() const override { return "TextFieldSplitter"; }

 private:
  static Descriptions fit_df(const containers::DataFrame& _df,
                             const std::string& _marker);

  void transform_df(const std::string& _marker,
                    const containers::DataFrame& _df,
                    std::vector<containers::DataFrame>* _result) const;

  static containers::DataFrame make_new_df(
      const std::string& _df_name,
      const containers::Column<strings::String>& _col,
      const containers::DataFrame& _source);

  static containers::DataFrame add_rowid(const containers::DataFrame& _df);

  static containers::DataFrame remove_text_fields(
      const containers::DataFrame& _df);

 private:
  Descriptions cols_;
  Dependencies dependencies_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_TEXTFIELDSPLITTER_HPP_
