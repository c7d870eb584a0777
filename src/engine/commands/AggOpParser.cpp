#include "engine/commands/AggOpParser.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/containers/ColumnView.hpp"
#include "jsonutils/JSON.hpp"
#include "helpers/Aggregations.hpp"

namespace engine {
namespace commands {

namespace {

/// A number as "%f" writes it.
std::string format_value(const double _v) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", _v);
  return buf;
}

}  // namespace

// ----------------------------------------------------------------------------

double AggOpParser::aggregate(const Poco::JSON::Object& _aggregation) const {
  const auto type =
      jsonutils::JSON::get_value<std::string>(_aggregation, "type_");

  const auto col = jsonutils::JSON::get_object(_aggregation, "col_");

  if (type == "count_categorical" || type == "count_distinct") {
    return categorical_aggregation(type, *col);
  }

  return numerical_aggregation(type, *col);
}

// ----------------------------------------------------------------------------

double AggOpParser::categorical_aggregation(
    const std::string& _type, const Poco::JSON::Object& _col) const {
  const auto view = parse_string(_col);

  // An infinite view has no end: it is refused before any row is read.
  view.check_expected_length(0, false, true);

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
    std::unordered_set<std::string> distinct;
    for (auto it = view.begin(); it != view.end(); ++it) {
      if (counted(*it)) {
        distinct.insert(it->str());
      }
    }
    return static_cast<double>(distinct.size());
  }

  throw std::runtime_error("Aggregation '" + _type +
                           "' not recognized for a categorical column.");
}

// ----------------------------------------------------------------------------

double AggOpParser::numerical_aggregation(
    const std::string& _type, const Poco::JSON::Object& _col) const {
  const auto view = parse_float(_col);

  const bool known = _type == "assert_equal" || _type == "avg" ||
                     _type == "count" || _type == "max" || _type == "median" ||
                     _type == "min" || _type == "stddev" || _type == "sum" ||
                     _type == "var";

  if (!known) {
    throw std::runtime_error("Aggregation '" + _type +
                             "' not recognized for a numerical column.");
  }

  // An infinite view has no end: it is refused before any row is read.
  view.check_expected_length(0, false, true);

  // The view streams by a window of rows at a time, in row order; only the
  // median keeps all values.
  const auto walk = [&view](const auto& _f) {
    view.for_each_window([&_f](const double* _data, std::uint64_t _n) {
      for (std::uint64_t k = 0; k < _n; ++k) {
        _f(_data[k]);
      }
    });
  };

  const auto count = [&walk]() {
    double n = 0.0;
    walk([&n](const double _v) {
      if (!std::isnan(_v)) {
        n += 1.0;
      }
    });
    return n;
  };

  const auto sum = [&walk]() {
    double result = 0.0;
    walk([&result](const double _v) {
      if (!std::isnan(_v)) {
        result += _v;
      }
    });
    return result;
  };

  const auto avg = [&]() {
    const auto n = count();
    return n == 0.0 ? std::numeric_limits<double>::quiet_NaN() : sum() / n;
  };

  const auto var = [&]() {
    const auto n = count();
    if (n == 0.0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    const auto m = avg();
    double result = 0.0;
    walk([&result, m, n](const double _v) {
      if (!std::isnan(_v)) {
        result += (_v - m) * (_v - m) / n;
      }
    });
    return result;
  };

  if (_type == "assert_equal") {
    std::optional<double> first;
    walk([&first](const double _v) {
      if (!first) {
        first = _v;
      }
      if (!(_v == *first)) {
        throw std::runtime_error("Values not equal: " + format_value(*first) +
                                 " vs. " + format_value(_v) + ".");
      }
    });
    return first ? *first : std::numeric_limits<double>::quiet_NaN();
  }

  if (_type == "avg") {
    return avg();
  }

  if (_type == "count") {
    return count();
  }

  if (_type == "max" || _type == "min") {
    const bool is_max = _type == "max";
    double result = std::numeric_limits<double>::quiet_NaN();
    walk([&result, is_max](const double _v) {
      if (std::isnan(result) || (is_max ? _v > result : _v < result)) {
        if (!std::isnan(_v) || std::isnan(result)) {
          result = _v;
        }
      }
    });
    return result;
  }

  if (_type == "median") {
    std::vector<double> values;
    // A missing value is no value: it takes no place in the order.
    walk([&values](const double _v) {
      if (!std::isnan(_v)) {
        values.push_back(_v);
      }
    });
    return helpers::Aggregations::median(values.begin(), values.end());
  }

  if (_type == "stddev") {
    return std::sqrt(var());
  }

  if (_type == "sum") {
    return sum();
  }

  return var();
}

// ----------------------------------------------------------------------------

}  // namespace commands
}  // namespace engine
