#ifndef ENGINE_PREPROCESSORS_IMPUTATION_HPP_
#define ENGINE_PREPROCESSORS_IMPUTATION_HPP_

// Replaces the missing values of numerical columns by the mean learned at fit
// time, under a name that carries the mean, and optionally marks the rows that
// were missing in a dummy column.

#include <Poco/JSON/Object.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/preprocessors/ImputationRecord.generated.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "schema/ColumnDescription.hpp"

namespace engine {
namespace preprocessors {

/// Replaces the missing values of numerical columns by the mean learned at
/// fit time, under a name that carries the mean, and optionally marks the
/// rows that were missing in a dummy column.
/// Its settings are the members of its record (ImputationRecord, written
/// from the record table).
class Imputation : public Preprocessor, private ImputationRecord {
 public:
  /// Per treated column: (mean, whether a dummy column is made).
  using ImputationMap =
      std::map<schema::ColumnDescription, std::pair<double, bool>>;

  Imputation() : imputations_(std::make_shared<ImputationMap>()) {}

  Imputation(const Poco::JSON::Object& _obj, const Dependencies& _dependencies);

  ~Imputation() override = default;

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

  std::string type() const override { return "Imputation"; }

  /// The text of a mean in generated names: shortest round-trip form, so
  /// that the SQL imputes exactly the engine's value.
  static std::string mean_to_string(const double _mean);

 private:
  Imputation from_json_obj(const Poco::JSON::Object& _obj) const;

  containers::DataFrame fit_transform_df(const containers::DataFrame& _df,
                                         const std::string& _marker,
                                         const std::size_t _table);

  containers::DataFrame transform_df(const containers::DataFrame& _df,
                                     const std::string& _marker,
                                     const std::size_t _table) const;

  void extract_and_add(const std::string& _marker, const std::size_t _table,
                       const containers::Column<double>& _col,
                       containers::DataFrame* _df);

  bool impute(const containers::Column<double>& _col, const double _mean,
              containers::DataFrame* _df) const;

  void add_dummy(const containers::Column<double>& _col,
                 containers::DataFrame* _df) const;

  std::vector<std::pair<double, bool>> retrieve_pairs(
      const std::string& _marker, const std::size_t _table) const;

 private:
  std::shared_ptr<ImputationMap> imputations_;
  Dependencies dependencies_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_IMPUTATION_HPP_
