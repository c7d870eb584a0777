#ifndef ENGINE_PREPROCESSORS_EMAILDOMAIN_HPP_
#define ENGINE_PREPROCESSORS_EMAILDOMAIN_HPP_

// Adds, for every text column marked as holding e-mail addresses, a categorical
// column of the addresses' domains (from the "@" on).

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"

namespace engine {
namespace preprocessors {

/// Adds, for every text column marked as holding e-mail addresses, a
/// categorical column of the addresses' domains (from the "@" on).
class EMailDomain : public Preprocessor {
 public:
  using Descriptions = PreprocessorImpl::Descriptions;

  EMailDomain() = default;

  EMailDomain(const Poco::JSON::Object& _obj,
              const Dependencies& _dependencies);

  ~EMailDomain() override = default;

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

  std::string type() const override { return "EmailDomain"; }

  /// The domain of one value: the text from its first "@" on when that part
  /// holds a "."; none otherwise (and for null).
  static std::optional<std::string> extract_domain(
      const strings::String& _value);

 private:
  containers::DataFrame fit_transform_df(const containers::DataFrame& _df,
                                         const std::string& _marker,
                                         const std::size_t _table,
                                         containers::Encoding* _categories);

  containers::DataFrame transform_df(containers::Encoding* _categories,
                                     const containers::DataFrame& _df,
                                     const std::string& _marker,
                                     const std::size_t _table) const;

  template <class EncodingType>
  static containers::Column<std::int32_t> extract_domains(
      const containers::Column<strings::String>& _col,
      EncodingType* _categories);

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

#endif  // ENGINE_PREPROCESSORS_EMAILDOMAIN_HPP_
