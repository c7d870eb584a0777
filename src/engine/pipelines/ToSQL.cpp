#include "engine/pipelines/ToSQL.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "schema/Macros.hpp"
#include "transpilation/SQLDialectParser.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace pipelines {

namespace {

/// The predictors' shared column state, which says which features they use.
const predictors::PredictorImpl& predictor_impl(const FittedPipeline& _fitted) {
  if (!_fitted.predictors_.impl_) {
    throw std::runtime_error("The fitted pipeline has no predictor columns.");
  }
  return *_fitted.predictors_.impl_;
}

/// The selected features of learner _i, checked against its count.
const std::vector<std::size_t>& selected_features(
    const predictors::PredictorImpl& _impl, const std::size_t _i) {
  if (_i >= _impl.autofeatures_.size()) {
    throw std::out_of_range("Feature learner " + std::to_string(_i + 1) +
                            " has no selected features.");
  }
  return _impl.autofeatures_[_i];
}

/// _schema with the text columns that the text-field splitter kept as
/// unused strings listed among its text columns again.
helpers::Schema restore_text_fields(const helpers::Schema& _schema) {
  const std::string marker = helpers::Macros::text_field();
  auto text = _schema.text_;
  for (const auto& name : _schema.unused_strings_) {
    const auto pos = name.find(marker);
    if (pos != std::string::npos) {
      text.push_back(name.substr(0, pos));
    }
  }
  return helpers::Schema(_schema.categorical_, _schema.discrete_,
                         _schema.join_keys_, _schema.name_, _schema.numerical_,
                         _schema.targets_, text, _schema.time_stamps_,
                         _schema.unused_floats_, _schema.unused_strings_);
}

template <class T>
void append(const std::vector<T>& _from, std::vector<T>* _to) {
  _to->insert(_to->end(), _from.begin(), _from.end());
}

}  // namespace

std::string ToSQL::to_sql(const ToSQLParams& _params) {
  const std::shared_ptr<const Dialect> dialect =
      transpilation::SQLDialectParser::parse(_params.transpilation_params_)
          .ptr();

  const auto& fitted = _params.fitted_;
  if (!fitted.modified_population_schema_) {
    throw std::runtime_error("The fitted pipeline has no population schema.");
  }
  const auto& impl = predictor_impl(fitted);

  std::vector<std::string> sql;
  if (_params.subfeatures_) {
    append(staging_to_sql(_params, *dialect), &sql);
    append(preprocessors_to_sql(_params, dialect), &sql);
  }

  const auto autofeatures = make_autofeature_names(fitted);

  append(overwrite_oversized_features(*dialect,
                                      feature_learners_to_sql(_params, dialect),
                                      _params.size_threshold_),
         &sql);

  const auto targets = _params.targets_
                           ? fitted.modified_population_schema_->targets_
                           : std::vector<std::string>();

  return dialect->make_sql(
      fitted.modified_population_schema_->name_, autofeatures, sql, targets,
      impl.categorical_colnames_, impl.numerical_colnames_);
}

// ----------------------------------------------------------------------------

std::vector<std::string> ToSQL::feature_learners_to_sql(
    const ToSQLParams& _params,
    const std::shared_ptr<const Dialect>& _dialect) {
  const auto& fitted = _params.fitted_;
  const auto& impl = predictor_impl(fitted);
  std::vector<std::string> sql;
  for (std::size_t i = 0; i < fitted.feature_learners_.size(); ++i) {
    const auto& learner = fitted.feature_learners_[i];
    const auto& selected = selected_features(impl, i);
    const auto statements = learner->to_sql(
        _params.categories_, _params.targets_, _params.subfeatures_, _dialect,
        std::to_string(i + 1) + "_");
    const auto num_features = learner->num_features();
    if (statements.size() < num_features) {
      throw std::out_of_range("Feature learner " + std::to_string(i + 1) +
                              " wrote " + std::to_string(statements.size()) +
                              " statements for " +
                              std::to_string(num_features) + " features.");
    }
    const auto m = statements.size() - num_features;
    sql.insert(sql.end(), statements.begin(),
               statements.begin() + static_cast<std::ptrdiff_t>(m));
    for (const auto k : selected) {
      if (k >= num_features) {
        throw std::out_of_range("Feature learner " + std::to_string(i + 1) +
                                " has no feature " + std::to_string(k + 1) +
                                ".");
      }
      sql.push_back(statements[m + k]);
    }
  }
  return sql;
}

// ----------------------------------------------------------------------------

std::vector<std::string> ToSQL::make_autofeature_names(
    const FittedPipeline& _fitted) {
  const auto& impl = predictor_impl(_fitted);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < _fitted.feature_learners_.size(); ++i) {
    for (const auto k : selected_features(impl, i)) {
      names.push_back("feature_" + std::to_string(i + 1) + "_" +
                      std::to_string(k + 1));
    }
  }
  return names;
}

// ----------------------------------------------------------------------------

std::pair<helpers::Schema, std::vector<helpers::Schema>>
ToSQL::make_staging_schemata(const FittedPipeline& _fitted) {
  if (!_fitted.modified_population_schema_ ||
      !_fitted.modified_peripheral_schema_) {
    throw std::runtime_error("The fitted pipeline has no table schemata.");
  }
  const std::string marker = helpers::Macros::text_field();
  std::vector<helpers::Schema> peripheral;
  for (const auto& schema : *_fitted.modified_peripheral_schema_) {
    if (schema.name_.find(marker) == std::string::npos) {
      peripheral.push_back(restore_text_fields(schema));
    }
  }
  return {restore_text_fields(*_fitted.modified_population_schema_),
          std::move(peripheral)};
}

// ----------------------------------------------------------------------------

std::vector<std::string> ToSQL::overwrite_oversized_features(
    const Dialect& _dialect, const std::vector<std::string>& _sql,
    const std::optional<std::uint64_t>& _size_threshold) {
  if (!_size_threshold) {
    return _sql;
  }
  const auto threshold = *_size_threshold;
  std::vector<std::string> result;
  result.reserve(_sql.size());
  for (const auto& statement : _sql) {
    if (statement.size() <= threshold) {
      result.push_back(statement);
      continue;
    }
    const auto name = parse_feature_name(_dialect, statement);
    result.push_back(
        "-- The size of the SQL code for " + name + " is " +
        std::to_string(statement.size()) +
        " characters, which is greater than the size_threshold of " +
        std::to_string(threshold) + "!\n" +
        "-- To display very long features like this anyway, " +
        "increase the size_threshold or " +
        "set the size_threshold to None.\n" +
        _dialect.drop_table_if_exists(name) + "CREATE TABLE " +
        _dialect.quotechar1() + name + _dialect.quotechar2() + ";\n\n\n");
  }
  return result;
}

// ----------------------------------------------------------------------------

std::string ToSQL::parse_feature_name(const Dialect& _dialect,
                                      const std::string& _sql) {
  const std::string placeholder = "$FEATURE_NAME_PLACEHOLDER";
  const auto drop = _dialect.drop_table_if_exists(placeholder);
  const auto prefix = drop.substr(0, drop.find(placeholder));
  const auto pos = _sql.find(prefix);
  // A statement without a DROP statement names no table.
  if (prefix.empty() || pos == std::string::npos) {
    return "";
  }
  const auto begin = pos + prefix.size();
  const auto end = _sql.find(_dialect.quotechar2(), begin);
  return transpilation::SQLGenerator::to_upper(
      _sql.substr(begin, end == std::string::npos ? end : end - begin));
}

// ----------------------------------------------------------------------------

std::vector<std::string> ToSQL::preprocessors_to_sql(
    const ToSQLParams& _params,
    const std::shared_ptr<const Dialect>& _dialect) {
  std::vector<std::string> sql;
  for (const auto& preprocessor : _params.fitted_.preprocessors_) {
    append(preprocessor->to_sql(_params.categories_, _dialect), &sql);
  }
  return sql;
}

// ----------------------------------------------------------------------------

std::vector<std::string> ToSQL::staging_to_sql(const ToSQLParams& _params,
                                               const Dialect& _dialect) {
  bool population_needs_targets = _params.targets_;
  for (const auto& learner : _params.fitted_.feature_learners_) {
    population_needs_targets =
        population_needs_targets || learner->population_needs_targets();
  }
  const auto [placeholder, peripheral_names] =
      _params.pipeline_.make_placeholder();
  const auto peripheral_needs_targets =
      placeholder->infer_needs_targets(*peripheral_names);
  const auto [population_schema, peripheral_schema] =
      make_staging_schemata(_params.fitted_);
  return _dialect.make_staging_tables(population_needs_targets,
                                      peripheral_needs_targets,
                                      population_schema, peripheral_schema);
}

}  // namespace pipelines
}  // namespace engine
