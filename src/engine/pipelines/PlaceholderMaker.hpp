#ifndef ENGINE_PIPELINES_PLACEHOLDERMAKER_HPP_
#define ENGINE_PIPELINES_PLACEHOLDERMAKER_HPP_

// Turns the data-model JSON into the placeholder tree that the learners see:
// many-to-one and one-to-one joins are merged into the table they are joined to
// (recorded in the table's name), horizons and memories become generated
// time-stamp names.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helpers/Placeholder.hpp"

namespace engine {
namespace pipelines {

/// Turns the data-model JSON into the placeholder tree that the learners
/// see: many-to-one and one-to-one joins are merged into the table they are
/// joined to (recorded in the table's name), horizons and memories become
/// generated time-stamp names.
class PlaceholderMaker {
 public:
  /// The placeholder of _obj. _alias is "t1" for the population; the alias
  /// counter is shared along one call tree (null: start a new one).
  static helpers::Placeholder make_placeholder(
      const Poco::JSON::Object& _obj, const std::string& _alias,
      std::shared_ptr<std::uint64_t> _counter, bool _is_population);

  /// The names of all joined tables at every depth, each once, in byte
  /// order.
  static std::vector<std::string> make_peripheral(
      const helpers::Placeholder& _placeholder);

  /// The name of a time stamp shifted by _diff seconds.
  static std::string make_ts_name(const std::string& _ts_name, double _diff);

  /// The array under _key as numbers, with _expected elements.
  static std::vector<double> extract_numbers(const Poco::JSON::Object& _obj,
                                             const std::string& _key,
                                             std::size_t _expected);

  /// The array under _key as text, with _expected elements.
  static std::vector<std::string> extract_strings(
      const Poco::JSON::Object& _obj, const std::string& _key,
      std::size_t _expected);

 private:
  static void extract_joined_tables(const helpers::Placeholder& _placeholder,
                                    std::vector<std::string>* _names);
};

}  // namespace pipelines
}  // namespace engine

#endif  // ENGINE_PIPELINES_PLACEHOLDERMAKER_HPP_
