#include "vesko/utils/ConditionMaker.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "schema/ColumnDescription.hpp"

namespace vesko {
namespace utils {
namespace {

using learners::enums::DataUsed;

bool contains(const std::string& _text, const std::string& _what) {
  return _text.find(_what) != std::string::npos;
}

}  // namespace

std::string ConditionMaker::make_equation(
    const std::vector<double>& _weights) const {
  const auto& om = output_scaler_.means();
  const auto& oi = output_scaler_.inverse_stddev();
  const auto& im = input_scaler_.means();
  const auto& ii = input_scaler_.inverse_stddev();
  // Each input: its column reference and whether a missing value counts 0.
  std::vector<std::pair<std::string, bool>> cols;
  std::vector<bool> rowid;
  const auto add = [&](const std::vector<std::string>& _names,
                       const std::string& _alias) {
    for (const auto& name : _names) {
      cols.emplace_back(make_colname(name, _alias),
                        !contains(name, "$KELTO_IMPUTATION_BEGIN"));
      rowid.push_back(contains(name, "rowid"));
    }
  };
  add(output_.discrete_, "t1");
  add(output_.numerical_, "t1");
  add(input_.discrete_, "t2");
  add(input_.numerical_, "t2");
  // The peripheral table's subfeature columns follow its own columns; they
  // are read from its subfeature table, where a row without a value counts
  // as 0 like a missing value in the engine.
  const auto own = cols.size();
  for (size_t j = 0; own + j < om.size() + im.size(); ++j) {
    cols.emplace_back(subfeature(j), true);
    rowid.push_back(false);
  }
  if (_weights.empty() || _weights.size() != 1 + om.size() + im.size() ||
      cols.size() != om.size() + im.size() || oi.size() != om.size() ||
      ii.size() != im.size()) {
    throw std::out_of_range(
        "Vesko: a leaf model does not fit the columns of its tables.");
  }
  std::string result;
  for (size_t g = 0; g < cols.size(); ++g) {
    const bool out = g < om.size();
    const double mean = out ? om[g] : im[g - om.size()];
    const double inv = out ? oi[g] : ii[g - om.size()];
    const double w = _weights[1 + g] * inv;
    if (w == 0.0) {
      continue;
    }
    const auto& [ref, coalesce] = cols[g];
    const double m = rowid[g] ? mean + 1.0 : mean;
    // The engine scales an infinite value of a column to 0, as a missing
    // one: it enters no leaf's equation. (Subfeatures are finite.)
    const auto max = number(std::numeric_limits<double>::max());
    const auto inner = coalesce && g < own
                           ? "CASE WHEN " + ref + " BETWEEN -" + max + " AND " +
                                 max + " THEN " + ref + " - " + number(m) +
                                 " END"
                           : ref + " - " + number(m);
    const auto factor =
        coalesce ? "COALESCE( " + inner + ", 0.0 )" : "( " + inner + " )";
    result += factor + " * " + number(w) + " + ";
  }
  return result + number(_weights[0]);
}

void ConditionMaker::credit(const helpers::Schema& _input,
                            const helpers::Schema& _output,
                            const learners::enums::DataUsed _kind,
                            const size_t _i, const size_t _j, const double _x,
                            helpers::ImportanceMaker* _maker) {
  const auto in = [&](const std::vector<std::string>& _cols, const size_t _k,
                      const double _v) {
    _maker->add_to_importances(
        helpers::ColumnDescription("[PERIPHERAL]", _input.name_, _cols.at(_k)),
        _v);
  };
  const auto out = [&](const std::vector<std::string>& _cols, const size_t _k,
                       const double _v) {
    _maker->add_to_importances(
        helpers::ColumnDescription("[POPULATION]", _output.name_, _cols.at(_k)),
        _v);
  };
  switch (_kind) {
    case DataUsed::categorical_input:
      return in(_input.categorical_, _i, _x);
    case DataUsed::categorical_output:
      return out(_output.categorical_, _i, _x);
    case DataUsed::discrete_input:
    case DataUsed::discrete_input_is_nan:
      return in(_input.discrete_, _i, _x);
    case DataUsed::discrete_output:
    case DataUsed::discrete_output_is_nan:
      return out(_output.discrete_, _i, _x);
    case DataUsed::numerical_input:
    case DataUsed::numerical_input_is_nan:
      return in(_input.numerical_, _i, _x);
    case DataUsed::numerical_output:
    case DataUsed::numerical_output_is_nan:
      return out(_output.numerical_, _i, _x);
    case DataUsed::same_units_categorical:
      out(_output.categorical_, _i, _x / 2.0);
      return in(_input.categorical_, _j, _x / 2.0);
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_is_nan:
    case DataUsed::same_units_discrete_ts:
      out(_output.discrete_, _i, _x / 2.0);
      return in(_input.discrete_, _j, _x / 2.0);
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_is_nan:
    case DataUsed::same_units_numerical_ts:
      out(_output.numerical_, _i, _x / 2.0);
      return in(_input.numerical_, _j, _x / 2.0);
    case DataUsed::subfeatures:
      return _maker->add_to_importance_factors(_i, _x);
    case DataUsed::text_input:
      return in(_input.text_, _i, _x);
    case DataUsed::text_output:
      return out(_output.text_, _i, _x);
    case DataUsed::time_stamps_window:
      _input.time_stamps_.at(0);
      _output.time_stamps_.at(0);
      in(_input.time_stamps_, 0, _x / 2.0);
      return out(_output.time_stamps_, 0, _x / 2.0);
    default:
      return;
  }
}

}  // namespace utils
}  // namespace vesko
