// Writes the conditions of a tree's splits and the equations of its leaves as
// SQL over the population (t1) and the peripheral table (t2).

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

}  // namespace utils
}  // namespace vesko
