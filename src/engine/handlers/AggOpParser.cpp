/*
 * Evaluates an aggregation command by building a lazy column view from its JSON expression and
 * reducing that view to one double. The type name decides whether the expression is parsed as
 * strings or as numbers, and each path rejects names it doesn't know. Both paths refuse infinite
 * views before they iterate. The parsers for the columns share this object's encodings and data
 * frames, so names in the expression resolve against the same data.
 */
#include "engine/handlers/AggOpParser.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/containers/ColumnView.hpp"
#include "engine/handlers/CatOpParser.hpp"
#include "engine/handlers/NumOpParser.hpp"
#include "engine/json/JSON.hpp"
#include "helpers/Aggregations.hpp"

namespace engine {
namespace handlers {

// ----------------------------------------------------------------------------

double AggOpParser::aggregate(const Poco::JSON::Object& _aggregation) const {
  const auto type = JSON::get_value<std::string>(_aggregation, "type_");

  const auto col = JSON::get_object(_aggregation, "col_");

  // Only these two names take a string expression. Every other name, unknown ones included, goes
  // to the numerical path, which raises the error for it.
  if (type == "count_categorical" || type == "count_distinct") {
    return categorical_aggregation(type, *col);
  }

  return numerical_aggregation(type, *col);
}

// ----------------------------------------------------------------------------

double AggOpParser::categorical_aggregation(
    const std::string& _type, const Poco::JSON::Object& _col) const {
  const auto view = CatOpParser(categories_, join_keys_encoding_, data_frames_)
                        .parse(_col);

  // An infinite view has no end: it is refused before any row is read.
  view.check_expected_length(0, false, true);

  // Nulls and strings take the same test: a null is first turned into the text "NULL", then
  // parse_null decides. A string that is not null itself but whose text parse_null reads as null
  // is therefore left out too.
  const auto counted = [](const strings::String& _s) {
    const auto text = _s.is_null() ? std::string("NULL") : _s.str();
    return !strings::String::parse_null(text).is_null();
  };

  if (_type == "count_categorical") {
    double count = 0.0;
    for (auto it = view.begin(); it != view.end(); ++it) {
      if (counted(*it)) {
        count += 1.0;
      }
    }
    return count;
  }

  if (_type == "count_distinct") {
    // Compares by text, after the same filter as above: if "a", "b", "a" all pass it, the result
    // is 2, where count_categorical gives 3. An empty view gives 0.
    std::unordered_set<std::string> distinct;
    for (auto it = view.begin(); it != view.end(); ++it) {
      if (counted(*it)) {
        distinct.insert(it->str());
      }
    }
    return static_cast<double>(distinct.size());
  }

  // Not reached through aggregate(), which passes on only the two names above; it guards direct
  // calls.
  throw std::runtime_error("Aggregation '" + _type +
                           "' not recognized for a categorical column.");
}

// ----------------------------------------------------------------------------

double AggOpParser::numerical_aggregation(
    const std::string& _type, const Poco::JSON::Object& _col) const {
  const auto view = NumOpParser(categories_, join_keys_encoding_, data_frames_)
                        .parse(_col);

  // Must match the branches below: the last return has no test of its own, so a name added here
  // without a branch would silently yield the variance.
  const bool known = _type == "assert_equal" || _type == "avg" ||
                     _type == "count" || _type == "max" ||
                     _type == "median" || _type == "min" ||
                     _type == "stddev" || _type == "sum" || _type == "var";

  if (!known) {
    throw std::runtime_error("Aggregation '" + _type +
                             "' not recognized for a numerical column.");
  }

  // An infinite view has no end: it is refused before any row is read.
  view.check_expected_length(0, false, true);

  const auto begin = view.begin();
  const auto end = view.end();

  using Agg = helpers::Aggregations;

  if (_type == "assert_equal") {
    return Agg::assert_equal(begin, end);
  }

  if (_type == "avg") {
    return Agg::avg(begin, end);
  }

  if (_type == "count") {
    return Agg::count(begin, end);
  }

  if (_type == "max") {
    return Agg::maximum(begin, end);
  }

  if (_type == "median") {
    return Agg::median(begin, end);
  }

  if (_type == "min") {
    return Agg::minimum(begin, end);
  }

  // The square root of the same variance that "var" returns, so a variance of 9 gives 3.
  if (_type == "stddev") {
    return std::sqrt(Agg::var(begin, end));
  }

  if (_type == "sum") {
    return Agg::sum(begin, end);
  }

  // Only "var" is left at this point.
  return Agg::var(begin, end);
}

// ----------------------------------------------------------------------------

}  // namespace handlers
}  // namespace engine
