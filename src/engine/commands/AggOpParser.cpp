// Reduces a column expression to one number: count, sum, mean, extremes,
// median, variance, standard deviation, a check that all rows are equal, or
// counts of categorical values.

#include "engine/commands/AggOpParser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/commands/CatOpParser.hpp"
#include "engine/containers/ColumnView.hpp"
#include "jsonutils/JSON.hpp"
#include "multithreading/WorkerPool.hpp"

namespace engine {
namespace commands {

namespace {

/// A number as "%f" writes it.
std::string format_value(const double _v) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", _v);
  return buf;
}

/// Whether a text counts as a category value (not one of the null words).
bool is_counted(std::string_view _text) {
  return !strings::String::parse_null(_text).is_null();
}

/// "count_categorical" and "count_distinct" over a column of codes. Which
/// codes occur is collected per block of rows on the worker pool (a bitmap
/// each, combined afterwards); each code that occurs is decoded once. An
/// encoding gives every text one code, so distinct codes are distinct
/// texts; codes the encoding does not hold read as "NULL" and never count.
/// Counts are integers, so the result does not depend on the blocks.
double aggregate_codes(const std::string& _type,
                       const CatOpParser::Codes& _codes) {
  const auto& col = _codes.column;
  const auto& encoding = *_codes.encoding;
  const auto n = col.nrows();
  const auto size = encoding.size();
  const std::int32_t* data = n > 0 ? col.data() : nullptr;
  const auto words = (size + 63) / 64;

  auto& pool = multithreading::WorkerPool::instance();
  const std::size_t min_rows = std::size_t(1) << 18;
  const auto parts = std::max<std::size_t>(
      1, std::min<std::size_t>(multithreading::WorkerPool::max_threads(),
                               n / min_rows));
  const auto rows_of = [n, parts](std::size_t _p) {
    return std::pair<std::size_t, std::size_t>(n * _p / parts,
                                               n * (_p + 1) / parts);
  };

  // The codes that occur.
  std::vector<std::vector<std::uint64_t>> seen(parts);
  pool.run(parts, [&](std::size_t _p) {
    auto& bits = seen[_p];
    bits.assign(words, 0);
    const auto [begin, end] = rows_of(_p);
    for (auto i = begin; i < end; ++i) {
      const auto c = static_cast<std::uint32_t>(data[i]);
      if (c < size) {
        bits[c / 64] |= std::uint64_t(1) << (c % 64);
      }
    }
  });
  auto& occurs = seen[0];
  for (std::size_t p = 1; p < parts; ++p) {
    for (std::size_t w = 0; w < words; ++w) {
      occurs[w] |= seen[p][w];
    }
    seen[p] = std::vector<std::uint64_t>();
  }

  // The codes that occur and count, decoded in ranges of whole words.
  std::vector<std::uint64_t> counted(words, 0);
  const auto word_parts =
      std::max<std::size_t>(1, std::min(parts * 4, words / 1024));
  pool.run(word_parts, [&](std::size_t _p) {
    for (auto w = words * _p / word_parts; w < words * (_p + 1) / word_parts;
         ++w) {
      for (auto bits = occurs[w]; bits != 0; bits &= bits - 1) {
        const auto c = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (is_counted(encoding[static_cast<std::int32_t>(c)].view())) {
          counted[w] |= std::uint64_t(1) << (c % 64);
        }
      }
    }
  });

  if (_type == "count_distinct") {
    std::size_t distinct = 0;
    for (const auto w : counted) {
      distinct += static_cast<std::size_t>(__builtin_popcountll(w));
    }
    return static_cast<double>(distinct);
  }

  std::vector<std::size_t> counts(parts, 0);
  pool.run(parts, [&](std::size_t _p) {
    const auto [begin, end] = rows_of(_p);
    std::size_t count = 0;
    for (auto i = begin; i < end; ++i) {
      const auto c = static_cast<std::uint32_t>(data[i]);
      if (c < size && ((counted[c / 64] >> (c % 64)) & 1) != 0) {
        ++count;
      }
    }
    counts[_p] = count;
  });
  std::size_t count = 0;
  for (const auto c : counts) {
    count += c;
  }
  return static_cast<double>(count);
}

/// The median of the values, NaN ordered last (as a sort with NaN last
/// gives it), by selection instead of a full sort.
double median_of(std::vector<double>* _values) {
  auto& values = *_values;
  const auto n = values.size();
  if (n == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto less = [](const double a, const double b) {
    if (std::isnan(a)) {
      return false;
    }
    if (std::isnan(b)) {
      return true;
    }
    return a < b;
  };
  const auto k = n / 2;
  const auto kth = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), kth, values.end(), less);
  if (n % 2 == 1) {
    return *kth;
  }
  // The element before the k-th in sorted order is the largest below it.
  const auto before = *std::max_element(values.begin(), kth, less);
  return (*kth + before) * 0.5;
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
  if (_type == "count_categorical" || _type == "count_distinct") {
    const auto codes =
        CatOpParser(categories_, join_keys_encoding_, data_frames_)
            .codes_of(_col);
    if (codes) {
      return aggregate_codes(_type, *codes);
    }
  }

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
    view.for_each_window([&values](const double* _data, std::uint64_t _n) {
      for (std::uint64_t i = 0; i < _n; ++i) {
        if (!std::isnan(_data[i])) {
          values.push_back(_data[i]);
        }
      }
    });
    return median_of(&values);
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
