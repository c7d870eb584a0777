#include "vesko/utils/ConditionMaker.hpp"

#include <cmath>
#include <stdexcept>

#include "helpers/ColumnDescription.hpp"
#include "helpers/StringReplacer.hpp"
#include "io/Parser.hpp"
#include "learners/GeneratedNames.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace vesko {
namespace utils {
namespace {

using enums::DataUsed;

bool contains(const std::string& _text, const std::string& _what) {
  return _text.find(_what) != std::string::npos;
}

}  // namespace

ConditionMaker::ConditionMaker(
    const helpers::StringIterator& _categories,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const double _delta_t, const helpers::Schema& _input,
    const helpers::Schema& _output, const StandardScaler& _input_scaler,
    const StandardScaler& _output_scaler, const Vocabulary& _input_vocabulary,
    const Vocabulary& _output_vocabulary)
    : categories_(_categories),
      dialect_(_dialect),
      delta_t_(_delta_t),
      input_(_input),
      input_scaler_(_input_scaler),
      input_vocabulary_(_input_vocabulary),
      output_(_output),
      output_scaler_(_output_scaler),
      output_vocabulary_(_output_vocabulary) {}

std::string ConditionMaker::number(const double _x) {
  if (std::isnan(_x)) {
    return "NULL";
  }
  if (!std::isfinite(_x)) {
    throw std::runtime_error(
        "Vesko: an infinite number can not be written as SQL.");
  }
  return io::Parser::to_precise_string(_x);
}

std::string ConditionMaker::make_colname(const std::string& _name,
                                         const std::string& _alias) const {
  const std::string marker = learners::GeneratedNames::kite_span_feature();
  if (contains(_name, marker)) {
    const auto rest = helpers::StringReplacer::replace_all(_name, marker, "");
    const auto last = rest.rfind('_');
    const auto p = last == std::string::npos ? rest : rest.substr(0, last);
    return "p_" + p + "." +
           dialect_->quote_identifier(
               helpers::StringReplacer::replace_all(_name, marker, "feature_"));
  }
  return _alias + "." +
         dialect_->quote_identifier(
             dialect_->make_staging_table_colname(_name));
}

std::string ConditionMaker::list_categories(
    const containers::Split& _split) const {
  std::string result = "( ";
  for (size_t i = _split.begin_; i < _split.end_; ++i) {
    const auto code = (*_split.categories_used_)[i];
    const auto text = code < 0 ? strings::String()
                               : categories_.at(static_cast<size_t>(code));
    result += (i == _split.begin_ ? "" : ", ") +
              dialect_->quote_literal(text.is_null() ? "NULL" : text.str());
  }
  return result + " )";
}

std::string ConditionMaker::list_words(const Vocabulary& _vocabulary,
                                       const containers::Split& _split,
                                       const std::string& _colname,
                                       const bool _greater) const {
  const auto& vocab = _vocabulary.at(_split.column_);
  std::string result = "( ";
  for (size_t i = _split.begin_; i < _split.end_; ++i) {
    const auto w = static_cast<size_t>((*_split.categories_used_)[i]);
    const auto word = vocab->at(w);
    result += (i == _split.begin_ ? "" : (_greater ? " OR " : " AND ")) +
              dialect_->string_contains(
                  _colname, word.is_null() ? "NULL" : word.str(), _greater);
  }
  return result + " )";
}

std::string ConditionMaker::condition(const containers::Split& _split,
                                      const bool _greater) const {
  const auto i = _split.column_;
  const auto j = _split.column_input_;
  const auto v = number(_split.critical_value_);
  const auto threshold = [&](const std::string& _c) {
    return _greater ? "( " + _c + " > " + v + " )"
                    : "( " + _c + " <= " + v + " OR " + _c + " IS NULL )";
  };
  const auto is_nan = [&](const std::string& _c) {
    return _greater ? "( " + _c + " IS NOT NULL )" : "( " + _c + " IS NULL )";
  };
  const auto in_list = [&](const std::string& _c) {
    const auto l = list_categories(_split);
    return _greater ? "( " + _c + " IN " + l + " )"
                    : "( " + _c + " NOT IN " + l + " OR " + _c + " IS NULL )";
  };
  const auto pair = [&](const std::string& _a, const std::string& _b) {
    return _greater ? "( " + _a + " - " + _b + " > " + v + " )"
                    : "( " + _a + " - " + _b + " <= " + v + " OR " + _a +
                          " IS NULL OR " + _b + " IS NULL )";
  };
  const auto pair_is_nan = [&](const std::string& _a, const std::string& _b) {
    return _greater ? "( " + _a + " IS NOT NULL AND " + _b + " IS NOT NULL )"
                    : "( " + _a + " IS NULL OR " + _b + " IS NULL )";
  };
  const auto t1 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return make_colname(_cols.at(_k), "t1");
  };
  const auto t2 = [&](const std::vector<std::string>& _cols, const size_t _k) {
    return make_colname(_cols.at(_k), "t2");
  };
  switch (_split.data_used_) {
    case DataUsed::categorical_input:
      return in_list(t2(input_.categorical_, i));
    case DataUsed::categorical_output:
      return in_list(t1(output_.categorical_, i));
    case DataUsed::discrete_input:
      return threshold(t2(input_.discrete_, i));
    case DataUsed::discrete_input_is_nan:
      return is_nan(t2(input_.discrete_, i));
    case DataUsed::discrete_output:
      return threshold(t1(output_.discrete_, i));
    case DataUsed::discrete_output_is_nan:
      return is_nan(t1(output_.discrete_, i));
    case DataUsed::numerical_input:
      return threshold(t2(input_.numerical_, i));
    case DataUsed::numerical_input_is_nan:
      return is_nan(t2(input_.numerical_, i));
    case DataUsed::numerical_output:
      return threshold(t1(output_.numerical_, i));
    case DataUsed::numerical_output_is_nan:
      return is_nan(t1(output_.numerical_, i));
    case DataUsed::same_units_categorical: {
      // Two missing categories are not equal.
      const auto a = t1(output_.categorical_, i);
      const auto b = t2(input_.categorical_, j);
      return _greater ? "( " + a + " = " + b + " )"
                      : "( " + a + " != " + b + " OR " + a + " IS NULL OR " +
                            b + " IS NULL )";
    }
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      return pair(t1(output_.discrete_, i), t2(input_.discrete_, j));
    case DataUsed::same_units_discrete_is_nan:
      return pair_is_nan(t1(output_.discrete_, i), t2(input_.discrete_, j));
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      return pair(t1(output_.numerical_, i), t2(input_.numerical_, j));
    case DataUsed::same_units_numerical_is_nan:
      return pair_is_nan(t1(output_.numerical_, i), t2(input_.numerical_, j));
    case DataUsed::text_input:
      return list_words(input_vocabulary_, _split, t2(input_.text_, i),
                        _greater);
    case DataUsed::text_output:
      return list_words(output_vocabulary_, _split, t1(output_.text_, i),
                        _greater);
    case DataUsed::time_stamps_window: {
      // A missing time-stamp column counts as 0, as in the engine.
      const auto t_out = output_.time_stamps_.empty()
                             ? std::string("0")
                             : t1(output_.time_stamps_, 0);
      const auto t_in = input_.time_stamps_.empty()
                            ? std::string("0")
                            : t2(input_.time_stamps_, 0);
      const auto diff = "( " + t_out + " - " + t_in + " )";
      const auto upper = number(_split.critical_value_ + delta_t_);
      if (_greater) {
        return "( " + diff + " > " + v + " AND " + diff + " <= " + upper + " )";
      }
      return "( " + diff + " <= " + v + " OR " + diff + " > " + upper + " OR " +
             diff + " IS NULL )";
    }
    default:
      throw std::runtime_error(
          "Vesko: splits of the kind '" +
          enums::DataUsedNames::stringify(_split.data_used_) +
          "' can not be written as SQL.");
  }
}

std::string ConditionMaker::make_equation(
    const std::vector<double>& _weights) const {
  const auto& om = output_scaler_.means();
  const auto& oi = output_scaler_.inverse_stddev();
  const auto& im = input_scaler_.means();
  const auto& ii = input_scaler_.inverse_stddev();
  std::vector<std::pair<std::string, std::string>> cols;
  for (const auto* group : {&output_.discrete_, &output_.numerical_}) {
    for (const auto& name : *group) {
      cols.emplace_back(name, "t1");
    }
  }
  for (const auto* group : {&input_.discrete_, &input_.numerical_}) {
    for (const auto& name : *group) {
      cols.emplace_back(name, "t2");
    }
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
    const auto& [name, alias] = cols[g];
    const double m = contains(name, "rowid") ? mean + 1.0 : mean;
    const auto inner = make_colname(name, alias) + " - " + number(m);
    const auto factor = contains(name, "$KELTO_IMPUTATION_BEGIN")
                            ? "( " + inner + " )"
                            : "COALESCE( " + inner + ", 0.0 )";
    result += factor + " * " + number(w) + " + ";
  }
  return result + number(_weights[0]);
}

void ConditionMaker::credit(const helpers::Schema& _input,
                            const helpers::Schema& _output,
                            const enums::DataUsed _kind, const size_t _i,
                            const size_t _j, const double _x,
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
