// Turns every text column into a table of its own with one row per word, joined
// to its source by the row number ("rowid" = "rownum").

#include "engine/preprocessors/TextFieldSplitter.hpp"

#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"
#include "textmining/Vocabulary.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace engine {
namespace preprocessors {

// Fitting records which text columns the population and peripheral tables hold, and transforming
// applies that record to the tables of each call. A table with text comes back with a row number
// added and its text columns renamed and set aside as unused strings, while the word tables are
// appended behind the peripheral tables. The column list is the only fitted state: fit_transform
// or this constructor fills it, and transform, to_sql and to_json_obj work from it.
TextFieldSplitter::TextFieldSplitter(const Poco::JSON::Object& _obj,
                                     const Dependencies& _dependencies) {
  cols_ = PreprocessorImpl::read_optional(_obj, "cols_");
  dependencies_ = _dependencies;
}

std::shared_ptr<Preprocessor> TextFieldSplitter::clone(
    const std::optional<Dependencies>& _dependencies) const {
  auto copy = std::make_shared<TextFieldSplitter>(*this);
  // Without new dependencies the copy keeps those of the source; the fitted columns come along in
  // either case.
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Leaves out cols_, so the fingerprint is the same before and after the fit.
Poco::JSON::Object::Ptr TextFieldSplitter::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  return obj;
}

// Leaves out the dependencies, which the constructor takes as an argument of its own when the
// object is read back.
Poco::JSON::Object::Ptr TextFieldSplitter::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("cols_", PreprocessorImpl::to_array(cols_));
  return obj;
}

// Gives one statement per fitted column, in the order of the fit, and none before a fit.
std::vector<std::string> TextFieldSplitter::to_sql(
    const schema::StringIterator& /*_categories*/,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
    const {
  std::vector<std::string> sql;
  for (const auto& desc : cols_) {
    sql.push_back(_dialect->split_text_fields(desc, false));
  }
  return sql;
}

TextFieldSplitter::Descriptions TextFieldSplitter::fit_df(
    const containers::DataFrame& _df, const std::string& _marker) {
  Descriptions desc;
  for (const auto& col : _df.text()) {
    desc.push_back(std::make_shared<schema::ColumnDescription>(
        _marker, _df.name(), col.name()));
  }
  return desc;
}

Frames TextFieldSplitter::fit_transform(const FitParams& _params) {
  // The assignment drops the columns of an earlier fit; the peripheral ones are then added behind
  // those of the population.
  cols_ = fit_df(_params.population_df, schema::ColumnDescription::POPULATION);
  for (const auto& df : _params.peripheral_dfs) {
    const auto desc = fit_df(df, schema::ColumnDescription::PERIPHERAL);
    cols_.insert(cols_.end(), desc.begin(), desc.end());
  }
  // Must come last, since transform reads cols_.
  return transform(TransformParams::from_fit(_params));
}

Frames TextFieldSplitter::transform(const TransformParams& _params) const {
  const auto change = [](const containers::DataFrame& _df) {
    // A table without text columns passes through as it is and gets no rowid.
    return _df.num_text() == 0 ? _df : remove_text_fields(add_rowid(_df));
  };

  auto population = change(_params.population_df);

  std::vector<containers::DataFrame> peripheral;
  for (const auto& df : _params.peripheral_dfs) {
    peripheral.push_back(change(df));
  }

  // Reads the tables as they came in: in the changed ones the text columns are no longer under
  // their old names, and the peripheral vector grows during these calls.
  transform_df(schema::ColumnDescription::POPULATION, _params.population_df,
               &peripheral);
  for (const auto& df : _params.peripheral_dfs) {
    transform_df(schema::ColumnDescription::PERIPHERAL, df, &peripheral);
  }

  return PreprocessorImpl::in_encoding(
      Frames(std::move(population), std::move(peripheral)), _params.categories);
}

void TextFieldSplitter::transform_df(
    const std::string& _marker, const containers::DataFrame& _df,
    std::vector<containers::DataFrame>* _result) const {
  for (const auto& desc : cols_) {
    // The marker is compared as well as the name, because a peripheral table may be named like the
    // population table.
    if (desc->marker_ != _marker || desc->table_ != _df.name()) {
      continue;
    }
    const containers::Column<strings::String>* col = nullptr;
    for (const auto& c : _df.text()) {
      if (c.name() == desc->name_) {
        col = &c;
        break;
      }
    }
    // A column seen in the fit must be there again in a table of the same name; otherwise the
    // transform ends here.
    if (!col) {
      _df.throw_column_does_not_exist(desc->name_, "text column");
    }
    _result->push_back(make_new_df(_df.name(), *col, _df));
  }
}

containers::DataFrame TextFieldSplitter::make_new_df(
    const std::string& _df_name,
    const containers::Column<strings::String>& _col,
    const containers::DataFrame& _source) {
  auto rownums = std::make_shared<std::vector<std::int32_t>>();
  containers::Column<strings::String> words(_source.pool());
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    for (const auto& word : textmining::Vocabulary::split_text_field(_col[i])) {
      // Both columns grow together, so they stay equally long. If row 0 gives two words, row 1
      // none and row 2 one, rownum is 0, 0, 2: a text without words leaves no row.
      rownums->push_back(static_cast<std::int32_t>(i));
      words.push_back(strings::String(word));
    }
  }
  words.set_name(_col.name());

  containers::DataFrame df(
      _df_name + schema::Macros::text_field() + _col.name(),
      _source.categories(), _source.join_keys_encoding(), _source.pool());
  df.add_int_column(containers::Column<std::int32_t>(rownums, "rownum"),
                    "join_key");
  df.add_string_column(words, "text");
  return df;
}

// Counts from 0 in row order, as make_new_df does for rownum; the join holds only while both count
// alike.
containers::DataFrame TextFieldSplitter::add_rowid(
    const containers::DataFrame& _df) {
  auto result = _df;
  containers::Column<std::int32_t> rowid(_df.pool(), _df.nrows());
  for (std::size_t i = 0; i < _df.nrows(); ++i) {
    rowid[i] = static_cast<std::int32_t>(i);
  }
  rowid.set_name("rowid");
  result.add_int_column(rowid, "join_key");
  return result;
}

containers::DataFrame TextFieldSplitter::remove_text_fields(
    const containers::DataFrame& _df) {
  auto result = _df;
  // Loops over the input, not the result, whose columns change in the loop.
  for (const auto& col : _df.text()) {
    auto copy = col;
    copy.set_name(col.name() + schema::Macros::text_field());
    result.add_string_column(copy, "unused_string");
    result.remove_column(col.name());
  }
  return result;
}

}  // namespace preprocessors
}  // namespace engine
