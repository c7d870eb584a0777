#ifndef ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_
#define ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_

// What a preprocessor returns: the population frame and the peripheral frames,
// copies of its inputs with columns added, replaced or removed.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/preprocessors/Params.hpp"
#include "schema/ColumnDescription.hpp"
#include "schema/StringIterator.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace engine {
namespace preprocessors {

/// What a preprocessor returns: the population frame and the peripheral
/// frames, copies of its inputs with columns added, replaced or removed.
using Frames =
    std::pair<containers::DataFrame, std::vector<containers::DataFrame>>;

/// The fingerprints a preprocessor depends on.
using Dependencies = std::vector<Poco::JSON::Object::Ptr>;

/// Interface of the preprocessors. A preprocessor is fitted once on the
/// frames of a pipeline fit and then only read: every operation but
/// fit_transform is const, and fitted state is shared by clones.
class Preprocessor {
 public:
  virtual ~Preprocessor() = default;

  /// A copy with settings and fitted state; a given list replaces the
  /// copy's dependencies.
  virtual std::shared_ptr<Preprocessor> clone(
      const std::optional<Dependencies>& _dependencies =
          std::nullopt) const = 0;

  /// {"type_", the settings, "dependencies_"}; never the fitted state.
  virtual Poco::JSON::Object::Ptr fingerprint() const = 0;

  /// Learns the fitted state (from empty state) and returns the frames as
  /// the fitted preprocessor transforms them.
  virtual Frames fit_transform(const FitParams& _params) = 0;

  /// Applies the fitted state.
  virtual Frames transform(const TransformParams& _params) const = 0;

  /// "type_", the settings and the fitted state.
  virtual Poco::JSON::Object::Ptr to_json_obj() const = 0;

  /// The scripts this preprocessor adds to a pipeline's SQL, in the order
  /// in which they run.
  virtual std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
      const = 0;

  /// The type name ("type_").
  virtual std::string type() const = 0;

  /// The columns whose values this preprocessor replaces in place (their
  /// names stay), each by its marker, frame name and name: in the SQL, after
  /// the staging computed every derived column from the source values.
  virtual std::vector<schema::ColumnDescription> replaced_columns() const {
    return {};
  }

  /// The columns this preprocessor derives, each with the column it reads:
  /// (source by its marker, frame number (0 for the population, i for
  /// peripheral frame i) and name; name of the derived column). The staging
  /// computes them from
  /// the source values; one whose source an earlier preprocessor replaced
  /// is computed again after that one's SQL, as the engine derives it from
  /// the replaced values.
  virtual std::vector<std::pair<schema::ColumnDescription, std::string>>
  derived_columns() const {
    return {};
  }
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_PREPROCESSOR_HPP_
