#ifndef ENGINE_HANDLERS_BOOLOPPARSER_HPP_
#define ENGINE_HANDLERS_BOOLOPPARSER_HPP_

#include <Poco/JSON/Object.h>

#include <map>
#include <string>

#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace handlers {

/// Turns JSON expression trees of boolean columns (comparisons, logical
/// operators, tests, constants, subselections) into lazy column views.
class BoolOpParser {
 public:
  using DataFrameMap = std::map<std::string, containers::DataFrame>;

  BoolOpParser(const fct::Ref<const containers::Encoding>& _categories,
               const fct::Ref<const containers::Encoding>& _join_keys_encoding,
               const fct::Ref<const DataFrameMap>& _data_frames)
      : categories_(_categories),
        data_frames_(_data_frames),
        join_keys_encoding_(_join_keys_encoding) {}

  ~BoolOpParser() = default;

 public:
  /// The view that the expression describes.
  containers::ColumnView<bool> parse(const Poco::JSON::Object& _col) const;

 private:
  containers::ColumnView<bool> binary_operation(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<bool> subselection(
      const Poco::JSON::Object& _col) const;

  containers::ColumnView<bool> unary_operation(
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

#endif  // ENGINE_HANDLERS_BOOLOPPARSER_HPP_
