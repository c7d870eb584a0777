/*
 * Builds small in-memory frames, wraps them in the parameter records that preprocessors take, and
 * turns the resulting columns back into plain vectors for comparison. A test makes its encodings
 * first, fills a Frame through chained calls, and hands it to fit_params or transform_params,
 * which add a default data model when none is given. The same categories encoding has to be used
 * from building to reading back, because columns hold integer codes that mean nothing without it.
 * Missing values are -1 in coded columns and NaN in numerical ones.
 */
#ifndef TESTS_ENGINE_PREPROCESSORS_PREPROCESSORSSUPPORT_HPP_
#define TESTS_ENGINE_PREPROCESSORS_PREPROCESSORSSUPPORT_HPP_

// What the preprocessor tests share, among it a logger that keeps every line
// logged.

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/preprocessors/Params.hpp"
#include "fct/Ref.hpp"
#include "helpers/Placeholder.hpp"
#include "logging/AbstractLogger.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test {

using engine::containers::Column;
using engine::containers::DataFrame;
using engine::containers::Encoding;

// NaN never equals itself, so an EXPECT_EQ on values holding it fails; use std::isnan or agree().
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Texts = std::vector<std::optional<std::string>>;

/// Keeps every line logged, in order.
class LinesLogger : public logging::AbstractLogger {
 public:
  // The lock lets several threads log through one object without corrupting the vector.
  void log(const std::string& _msg) const override {
    std::lock_guard<std::mutex> lock(mtx_);
    lines_.push_back(_msg);
  }

  // Returns a copy made under the lock, so lines logged later do not change what the caller holds.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return lines_;
  }

 private:
  // Mutable, because log() is const in the interface and still has to lock and append.
  mutable std::mutex mtx_;
  mutable std::vector<std::string> lines_;
};

/// Builds a frame column by column; categories and join keys are encoded
/// with the encodings the frame shares.
class Frame {
 public:
  // The frame gets pointers to the caller's encodings, not encodings of its own. Texts added here
  // are therefore visible to the caller and to other frames built with the same ones.
  Frame(const std::string& _name, const fct::Ref<Encoding>& _categories,
        const fct::Ref<Encoding>& _join_keys)
      : categories_(_categories),
        df_(_name, _categories.ptr(), _join_keys.ptr(), nullptr),
        join_keys_(_join_keys) {}

  // Looks each text up in the categories encoding and stores its code; a missing value becomes -1.
  // So {"A", null, "A"} gives the code of A, -1 and the same code again. Like the other adders it
  // returns a reference to this object: when the chain starts from a temporary, copy the result
  // into a Frame, as a reference would dangle.
  Frame& cat(const std::string& _name, const Texts& _values,
             const std::vector<std::string>& _subroles = {},
             const std::string& _unit = "") {
    auto vec = std::make_shared<std::vector<std::int32_t>>();
    for (const auto& v : _values) {
      vec->push_back(v ? (*categories_)[*v] : -1);
    }
    Column<std::int32_t> col(vec, _name);
    col.set_subroles(_subroles);
    col.set_unit(_unit);
    df_.add_int_column(col, "categorical");
    return *this;
  }

  // Uses the join key encoding, so these codes must not be compared with those of categorical
  // columns, even for equal texts.
  Frame& jk(const std::string& _name, const Texts& _values) {
    auto vec = std::make_shared<std::vector<std::int32_t>>();
    for (const auto& v : _values) {
      vec->push_back(v ? (*join_keys_)[*v] : -1);
    }
    df_.add_int_column(Column<std::int32_t>(vec, _name), "join_key");
    return *this;
  }

  // The role decides where the column lands in the frame; the tests pass "time_stamp" here to make
  // time stamps.
  Frame& num(const std::string& _name, const std::vector<double>& _values,
             const std::string& _role = "numerical",
             const std::vector<std::string>& _subroles = {},
             const std::string& _unit = "") {
    Column<double> col(std::make_shared<std::vector<double>>(_values), _name);
    col.set_subroles(_subroles);
    col.set_unit(_unit);
    df_.add_float_column(col, _role);
    return *this;
  }

  // Text columns hold the strings themselves, without an encoding; a missing value becomes a
  // default-constructed String.
  Frame& text(const std::string& _name, const Texts& _values,
              const std::vector<std::string>& _subroles = {},
              const std::string& _unit = "") {
    Column<strings::String> col;
    for (const auto& v : _values) {
      col.push_back(v ? strings::String(*v) : strings::String());
    }
    col.set_name(_name);
    col.set_subroles(_subroles);
    col.set_unit(_unit);
    df_.add_string_column(col, "text");
    return *this;
  }

  const DataFrame& df() const { return df_; }

  // Lets a Frame be passed directly where a DataFrame is expected, as in fit_params(cats, p). The
  // reference points into this object, which must outlive it.
  operator const DataFrame&() const { return df_; }

 private:
  fct::Ref<Encoding> categories_;
  DataFrame df_;
  fct::Ref<Encoding> join_keys_;
};

/// The data model: population joined to each peripheral frame by `id`, with
/// the time stamps `t` when _ts is set.
inline helpers::Placeholder placeholder(
    const std::string& _population, const std::vector<std::string>& _peripheral,
    const bool _ts = false) {
  // Five comma-separated lists grow in step, one entry per peripheral frame, so that entry i of
  // each describes the same join. For frames "a" and "b" with _ts set, keys becomes "id", "id" and
  // ts becomes "t", "t"; without _ts the entries are empty strings.
  std::string joined;
  std::string keys;
  std::string ts;
  std::string empty;
  std::string flags;
  for (const auto& name : _peripheral) {
    // Taken before joined grows, so the first entry gets no comma and all the later ones do.
    const auto sep = joined.empty() ? "" : ", ";
    joined += sep + std::string(R"({"name_": ")") + name + "\"}";
    keys += sep + std::string("\"id\"");
    ts += sep + std::string(_ts ? "\"t\"" : "\"\"");
    empty += sep + std::string("\"\"");
    flags += sep + std::string("false");
  }
  // Both sides of a join use the same column names, so keys and ts are each inserted twice. Names
  // go into the JSON unescaped and must not contain quotes or backslashes. Without peripheral
  // frames all the lists are empty.
  return helpers::Placeholder(*parse_object(
      R"({"name_": ")" + _population + R"(", "join_keys_used_": [)" + keys +
      R"(], "other_join_keys_used_": [)" + keys +
      R"(], "time_stamps_used_": [)" + ts +
      R"(], "other_time_stamps_used_": [)" + ts +
      R"(], "upper_time_stamps_used_": [)" + empty +
      R"(], "allow_lagged_targets_": [)" + flags +
      R"(], "propositionalization_": [)" + flags + R"(], "joined_tables_": [)" +
      joined + "]}"));
}

/// The fit record of the frames (the peripheral names are the frames').
inline engine::preprocessors::FitParams fit_params(
    const fct::Ref<Encoding>& _categories, const DataFrame& _population,
    const std::vector<DataFrame>& _peripheral = {},
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr,
    const std::optional<helpers::Placeholder>& _placeholder = std::nullopt) {
  std::vector<std::string> names;
  for (const auto& df : _peripheral) {
    names.push_back(df.name());
  }
  // The default data model has no time stamps; a test that needs them passes placeholder(...,
  // true) itself.
  return engine::preprocessors::FitParams{
      .categories = _categories,
      .logger = _logger,
      .logging_begin = 0,
      .logging_end = 100,
      .peripheral_dfs = _peripheral,
      .peripheral_names = names,
      .placeholder =
          _placeholder ? *_placeholder : placeholder(_population.name(), names),
      .population_df = _population};
}

// Goes through fit_params, so that names and the default data model are derived in the same way
// for fitting and transforming.
inline engine::preprocessors::TransformParams transform_params(
    const fct::Ref<Encoding>& _categories, const DataFrame& _population,
    const std::vector<DataFrame>& _peripheral = {},
    const std::shared_ptr<const logging::AbstractLogger>& _logger = nullptr,
    const std::optional<helpers::Placeholder>& _placeholder = std::nullopt) {
  const auto fp =
      fit_params(_categories, _population, _peripheral, _logger, _placeholder);
  return engine::preprocessors::TransformParams{
      .categories = _categories,
      .logger = fp.logger,
      .logging_begin = 0,
      .logging_end = 100,
      .peripheral_dfs = fp.peripheral_dfs,
      .peripheral_names = fp.peripheral_names,
      .placeholder = fp.placeholder,
      .population_df = fp.population_df};
}

/// The texts of a categorical column (null for the null code).
inline Texts texts_of(const Encoding& _categories,
                      const Column<std::int32_t>& _col) {
  Texts result;
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    if (_col[i] < 0) {
      result.emplace_back(std::nullopt);
    } else {
      // The code is resolved in the encoding passed in, which must be the one the column was
      // written with.
      result.emplace_back(_categories[_col[i]].str());
    }
  }
  return result;
}

inline std::vector<double> values_of(const Column<double>& _col) {
  return std::vector<double>(_col.data(), _col.data() + _col.nrows());
}

/// The column names of one role of a frame.
template <class ColumnType>
std::vector<std::string> names_of(const std::vector<ColumnType>& _cols) {
  std::vector<std::string> names;
  for (const auto& c : _cols) {
    names.push_back(c.name());
  }
  return names;
}

/// Whether two doubles agree within a relative 1e-9 (NaN equals NaN).
inline bool agree(const double _a, const double _b, const double _tol = 1e-9) {
  if (std::isnan(_a) || std::isnan(_b)) {
    return std::isnan(_a) && std::isnan(_b);
  }
  // The scale is the larger of 1 and |_b|, so small values are compared absolutely: the margin is
  // 1e-9 for _b = 0.5 and 1e-6 for _b = 1000. Pass the reference value as _b.
  return std::abs(_a - _b) <= _tol * std::max(1.0, std::abs(_b));
}

}  // namespace kelto::test

#endif  // TESTS_ENGINE_PREPROCESSORS_PREPROCESSORSSUPPORT_HPP_
