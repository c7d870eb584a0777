#ifndef ENGINE_HANDLERS_AGGOPPARSER_HPP_
#define ENGINE_HANDLERS_AGGOPPARSER_HPP_

#include <Poco/JSON/Object.h>

#include <map>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace handlers {

/// Reduces a column expression to one number: count, sum, mean, extremes,
/// median, variance, standard deviation, a check that all rows are equal,
/// or counts of categorical values.
class AggOpParser {
 public:
  using DataFrameMap = std::map<std::string, containers::DataFrame>;

  AggOpParser(const fct::Ref<const containers::Encoding>& _categories,
              const fct::Ref<const containers::Encoding>& _join_keys_encoding,
              const fct::Ref<const DataFrameMap>& _data_frames)
      : categories_(_categories),
        data_frames_(_data_frames),
        join_keys_encoding_(_join_keys_encoding) {}

  ~AggOpParser() = default;

 public:
  /// The aggregation that the object ("type_", "col_") describes.
  double aggregate(const Poco::JSON::Object& _aggregation) const;

  /// A numerical aggregation over a float expression.
  double numerical_aggregation(const std::string& _type,
                               const Poco::JSON::Object& _col) const;

  /// A categorical aggregation over a string expression.
  double categorical_aggregation(const std::string& _type,
                                 const Poco::JSON::Object& _col) const;

 private:
  /// The encoding of categorical columns.
  const fct::Ref<const containers::Encoding> categories_;

  /// The data frames by name.
  const fct::Ref<const DataFrameMap> data_frames_;

  /// The encoding of join keys.
  const fct::Ref<const containers::Encoding> join_keys_encoding_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_AGGOPPARSER_HPP_
