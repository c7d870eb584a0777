#ifndef ENGINE_PREPROCESSORS_SEASONAL_HPP_
#define ENGINE_PREPROCESSORS_SEASONAL_HPP_

// Derives hour, minute, month and weekday (categorical) and year (numerical)
// columns from time stamps; at fit a component is kept only when the data-model
// check has nothing to say about it.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"

namespace engine {
namespace preprocessors {

/// Derives hour, minute, month and weekday (categorical) and year
/// (numerical) columns from time stamps; at fit a component is kept only
/// when the data-model check has nothing to say about it.
class Seasonal : public Preprocessor {
 public:
  using Descriptions = PreprocessorImpl::Descriptions;

  Seasonal() = default;

  Seasonal(const Poco::JSON::Object& _obj, const Dependencies& _dependencies);

  ~Seasonal() override = default;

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

  std::string type() const override { return "Seasonal"; }

 private:
  /// One component: what it reads of a time stamp and how it is named.
  struct Component;

  static const std::vector<Component>& components();

  Seasonal from_json_obj(const Poco::JSON::Object& _obj) const;

  containers::DataFrame fit_transform_df(const containers::DataFrame& _df,
                                         const std::string& _marker,
                                         const std::size_t _table,
                                         containers::Encoding* _categories);

  containers::DataFrame transform_df(const containers::Encoding& _categories,
                                     const containers::DataFrame& _df,
                                     const std::string& _marker,
                                     const std::size_t _table) const;

  Descriptions* descriptions(const std::size_t _component);

  const Descriptions& descriptions(const std::size_t _component) const;

 private:
  Dependencies dependencies_;
  Descriptions hour_;
  Descriptions minute_;
  Descriptions month_;
  Descriptions weekday_;
  Descriptions year_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_SEASONAL_HPP_
