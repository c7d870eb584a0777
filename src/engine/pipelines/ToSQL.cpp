// The SQL export of a fitted pipeline.

#include "engine/pipelines/ToSQL.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/Placeholder.hpp"
#include "schema/Macros.hpp"
#include "transpilation/SQLDialectParser.hpp"
#include "transpilation/SQLiteFamily.hpp"
#include "transpilation/TrimmingGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/ValueLists.hpp"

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
schema::Schema restore_text_fields(const schema::Schema& _schema) {
  const std::string marker = schema::Macros::text_field();
  auto text = _schema.text_;
  for (const auto& name : _schema.unused_strings_) {
    const auto pos = name.find(marker);
    if (pos != std::string::npos) {
      text.push_back(name.substr(0, pos));
    }
  }
  return schema::Schema(_schema.categorical_, _schema.discrete_,
                        _schema.join_keys_, _schema.name_, _schema.numerical_,
                        _schema.targets_, text, _schema.time_stamps_,
                        _schema.unused_floats_, _schema.unused_strings_);
}

/// What every "sqlite3" script says first, and the shell's ".load" of the
/// extension when the caller named it.
std::string sqlite3_header(const std::string& _load_extension) {
  std::string header =
      "-- This script needs SQLite 3.38 or later (for unixepoch()) and the "
      "functions of the extension kelto_sqlite: in the sqlite3 shell, run "
      "\".load build/lib/kelto_sqlite\" first; in Python, "
      "conn.load_extension(\"build/lib/kelto_sqlite\").\n\n";
  if (_load_extension.empty()) {
    return header;
  }
  if (_load_extension.find_first_of("\n\r") != std::string::npos) {
    throw std::runtime_error(
        "The path of load_extension_ must not hold a line break.");
  }
  // The shell reads a quoted argument of a dot command verbatim between
  // single quotes; a path holding one goes between double quotes, where
  // backslashes escape.
  if (_load_extension.find('\'') == std::string::npos) {
    return header + ".load '" + _load_extension + "'\n\n";
  }
  std::string quoted;
  for (const char c : _load_extension) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
    }
    quoted += c;
  }
  return header + ".load \"" + quoted + "\"\n\n";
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
  const bool sqlite3 = _params.transpilation_params_.dialect_ == "sqlite3";
  const auto header =
      sqlite3 ? sqlite3_header(_params.transpilation_params_.load_extension_)
              : std::string();

  const auto& fitted = _params.fitted_;
  if (!fitted.modified_population_schema_) {
    throw std::runtime_error("The fitted pipeline has no population schema.");
  }
  const auto& impl = predictor_impl(fitted);

  const auto preprocessing = _params.subfeatures_
                                 ? preprocessors_to_sql(_params, dialect)
                                 : std::vector<std::string>();
  // Long lists of categories in the features' conditions become tables of
  // their own: a tree over a category of many long texts wrote a statement
  // of 40 MB, which MariaDB (16 MiB at most by default) refused.
  const auto features = transpilation::stage_value_lists(
      *dialect, overwrite_oversized_features(
                    *dialect, feature_learners_to_sql(_params, dialect),
                    _params.size_threshold_));

  std::vector<std::string> sql;
  if (_params.subfeatures_) {
    // The "sqlite3" staging tests the windows with a function of the
    // extension: only where the script loads it (its own .load line) or
    // calls it anyway, so that a script of SQLite's own functions still
    // runs in a bare SQLite.
    const bool windows =
        sqlite3 &&
        (!_params.transpilation_params_.load_extension_.empty() ||
         transpilation::SQLiteFamily::calls_extension(preprocessing) ||
         transpilation::SQLiteFamily::calls_extension(features));
    append(staging_to_sql(_params, *dialect, windows), &sql);
    append(preprocessing, &sql);
  }

  const auto autofeatures = make_autofeature_names(fitted);

  append(features, &sql);

  const auto targets = _params.targets_
                           ? fitted.modified_population_schema_->targets_
                           : std::vector<std::string>();

  return header + dialect->make_sql(fitted.modified_population_schema_->name_,
                                    autofeatures, sql, targets,
                                    impl.categorical_colnames_,
                                    impl.numerical_colnames_);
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
        std::to_string(i + 1) + "_", _params.sharing_);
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

std::pair<schema::Schema, std::vector<schema::Schema>>
ToSQL::make_staging_schemata(const FittedPipeline& _fitted) {
  if (!_fitted.modified_population_schema_ ||
      !_fitted.modified_peripheral_schema_) {
    throw std::runtime_error("The fitted pipeline has no table schemata.");
  }
  const std::string marker = schema::Macros::text_field();
  std::vector<schema::Schema> peripheral;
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
  // The staging computes every derived column from the source values; the
  // engine derives a column from the values that the preprocessors before
  // it left. A column derived from one that an earlier preprocessor
  // replaced in place (the trimmer) is computed again at its turn.
  const auto& fitted = _params.fitted_;
  // A derived column's source names its frame by number.
  const auto staged_frame = [&fitted](const schema::ColumnDescription& _d) {
    if (_d.marker_ == schema::ColumnDescription::POPULATION) {
      return fitted.modified_population_schema_->name_;
    }
    return fitted.modified_peripheral_schema_->at(std::stoul(_d.table_)).name_;
  };
  std::vector<schema::ColumnDescription> replaced;
  for (const auto& preprocessor : fitted.preprocessors_) {
    append(preprocessor->to_sql(_params.categories_, _dialect), &sql);
    for (const auto& [source, name] : preprocessor->derived_columns()) {
      const schema::ColumnDescription read(source.marker_, staged_frame(source),
                                           source.name_);
      if (std::find(replaced.begin(), replaced.end(), read) == replaced.end()) {
        continue;
      }
      // After the statements of the trimmer that replaced the source (each
      // statement of the list opens with the DROP TABLE that the clean-up
      // at the end repeats).
      const auto again = _dialect->trimming()->rederive(
          _dialect->staging_table_name(read.table_),
          _dialect->make_staging_table_colname(name), name);
      if (sql.empty()) {
        throw std::logic_error("A replaced column without its statements.");
      }
      sql.back() += again;
    }
    const auto own = preprocessor->replaced_columns();
    replaced.insert(replaced.end(), own.begin(), own.end());
  }
  return sql;
}

// ----------------------------------------------------------------------------

namespace {

/// Counts, by name, the tables that a data model joins, at every depth.
void count_joins(const helpers::Placeholder& _placeholder,
                 std::map<std::string, size_t>* _counts) {
  for (const auto& joined : _placeholder.joined_tables_) {
    ++(*_counts)[joined.name_];
    count_joins(joined, _counts);
  }
}

/// For each peripheral schema, the window through which every feature reads
/// its table: where the data model joins the table once, straight to the
/// population, and joins nothing to it. (The dialect stages only the rows
/// that the window reaches where it can test it: one join key, a time stamp
/// and a memory.)
std::vector<std::optional<transpilation::StagingWindow>> staging_windows(
    const helpers::Placeholder& _population,
    const std::vector<schema::Schema>& _peripheral) {
  std::map<std::string, size_t> counts;
  count_joins(_population, &counts);
  const auto& p = _population;
  const auto n = p.joined_tables_.size();
  std::vector<std::optional<transpilation::StagingWindow>> windows(
      _peripheral.size());
  for (const auto* v :
       {&p.join_keys_used_, &p.time_stamps_used_, &p.other_join_keys_used_,
        &p.other_time_stamps_used_, &p.upper_time_stamps_used_}) {
    if (v->size() != n) {
      return windows;
    }
  }
  for (size_t i = 0; i < _peripheral.size(); ++i) {
    const auto name =
        schema::Macros::remove_staging_table_num(_peripheral[i].name_);
    if (counts[name] != 1) {
      continue;
    }
    for (size_t j = 0; j < n; ++j) {
      const bool propositionalization =
          j < p.propositionalization_.size() && p.propositionalization_[j];
      if (p.joined_tables_[j].name_ != name ||
          !p.joined_tables_[j].joined_tables_.empty() || propositionalization) {
        continue;
      }
      windows[i] = transpilation::StagingWindow{
          p.join_keys_used_[j], p.time_stamps_used_[j],
          p.other_join_keys_used_[j], p.other_time_stamps_used_[j],
          p.upper_time_stamps_used_[j]};
    }
  }
  return windows;
}

}  // namespace

std::vector<std::string> ToSQL::staging_to_sql(const ToSQLParams& _params,
                                               const Dialect& _dialect,
                                               const bool _windows) {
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
  return _dialect.make_staging_tables(
      population_needs_targets, peripheral_needs_targets, population_schema,
      peripheral_schema,
      _windows ? staging_windows(*placeholder, peripheral_schema)
               : std::vector<std::optional<transpilation::StagingWindow>>());
}

// ----------------------------------------------------------------------------

namespace {

/// The number of characters of UTF-8 text: every byte that does not
/// continue a character starts one.
std::size_t count_characters(const strings::String& _text) {
  std::size_t n = 0;
  const char* c = _text.c_str();
  for (std::size_t i = 0; i < _text.size(); ++i) {
    n += (static_cast<unsigned char>(c[i]) & 0xC0) != 0x80 ? 1 : 0;
  }
  return n;
}

/// The name of the frame that a fingerprint records; empty for a frame
/// built from others, whose fingerprint is its build history.
std::string frame_name(const Fingerprint& _fingerprint) {
  if (!_fingerprint || !_fingerprint->has("name_")) {
    return "";
  }
  return _fingerprint->getValue<std::string>("name_");
}

}  // namespace

std::vector<std::string> ToSQL::warn_long_categories(
    const FittedPipeline& _fitted,
    const std::map<std::string, containers::DataFrame>& _data_frames,
    const containers::Encoding& _categories, const Dialect& _dialect) {
  const auto kept = _dialect.categorical_length();
  if (!kept) {
    return {};
  }
  const std::uint64_t nchar = *kept;
  // The fingerprints hold the data model first, then the population and
  // the peripheral frames in the order of the peripheral schemata.
  const auto& fingerprints = _fitted.fingerprints_.df_fingerprints_;
  std::vector<std::pair<const schema::Schema*, std::string>> tables;
  if (_fitted.modified_population_schema_ && fingerprints.size() > 1) {
    tables.emplace_back(_fitted.modified_population_schema_.get(),
                        frame_name(fingerprints[1]));
  }
  if (_fitted.modified_peripheral_schema_) {
    const auto& peripheral = *_fitted.modified_peripheral_schema_;
    for (std::size_t i = 0;
         i < peripheral.size() && i + 2 < fingerprints.size(); ++i) {
      tables.emplace_back(&peripheral[i], frame_name(fingerprints[i + 2]));
    }
  }

  // The length of each category is counted once, however many rows and
  // columns hold it.
  std::vector<std::int64_t> lengths(_categories.size(), -1);
  const auto length_of = [&](const std::int32_t _code) -> std::uint64_t {
    if (_code < 0 || static_cast<std::size_t>(_code) >= lengths.size()) {
      return 0;
    }
    auto& len = lengths[static_cast<std::size_t>(_code)];
    if (len < 0) {
      len = static_cast<std::int64_t>(count_characters(_categories[_code]));
    }
    return static_cast<std::uint64_t>(len);
  };

  std::vector<std::string> warnings;
  for (const auto& [schema, name] : tables) {
    const auto it = _data_frames.find(name);
    if (name.empty() || it == _data_frames.end()) {
      continue;
    }
    for (const auto& colname : schema->categorical_) {
      for (const auto& col : it->second.categoricals()) {
        if (col.name() != colname) {
          continue;
        }
        std::uint64_t longest = 0;
        for (std::size_t r = 0; r < col.nrows(); ++r) {
          longest = std::max(longest, length_of(col[r]));
        }
        if (longest > nchar) {
          // The table as the user knows it, without the staging number.
          const auto table = schema->name_.substr(
              0, schema->name_.find(schema::Macros::staging_table_num()));
          warnings.push_back(
              "The categorical column \"" + colname + "\" of \"" + table +
              "\" holds values of up to " + std::to_string(longest) +
              " characters, but nchar_categorical_ " + "is " +
              std::to_string(nchar) + ": the SQL cuts them to " +
              std::to_string(nchar) +
              " characters, so that its features may differ from the "
              "engine's. Set nchar_categorical_ to " +
              std::to_string(longest) + " or more.");
        }
      }
    }
  }
  return warnings;
}

}  // namespace pipelines
}  // namespace engine
