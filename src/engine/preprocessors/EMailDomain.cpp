// Adds, for every text column marked as holding e-mail addresses, a categorical
// column of the addresses' domains (from the "@" on).

#include "engine/preprocessors/EMailDomain.hpp"

#include "engine/communication/Warner.hpp"
#include "engine/preprocessors/ColumnChecks.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {

// Restores what to_json_obj writes. The dependencies are not part of that JSON, so they come from
// the caller.
EMailDomain::EMailDomain(const Poco::JSON::Object& _obj,
                         const Dependencies& _dependencies) {
  cols_ = PreprocessorImpl::read_optional(_obj, "cols_");
  // The key is missing when the fit made no categories, and the vector then stays empty.
  if (_obj.has("categories_made_")) {
    categories_made_ = jsonutils::JSON::array_to_vector<std::int32_t>(
        jsonutils::JSON::get_array(_obj, "categories_made_"));
  }
  dependencies_ = _dependencies;
}

// Copies the fitted state too, so a clone can transform without a new fit; the dependencies change
// only when new ones are given.
std::shared_ptr<Preprocessor> EMailDomain::clone(
    const std::optional<Dependencies>& _dependencies) const {
  auto copy = std::make_shared<EMailDomain>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Holds only the type and the dependencies: there are no settings to add, and the learned columns
// are left out because they are a result of the fit.
Poco::JSON::Object::Ptr EMailDomain::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  return obj;
}

Poco::JSON::Object::Ptr EMailDomain::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("cols_", PreprocessorImpl::to_array(cols_));
  if (!categories_made_.empty()) {
    obj->set("categories_made_",
             jsonutils::JSON::vector_to_array_ptr(categories_made_));
  }
  return obj;
}

std::optional<std::string> EMailDomain::extract_domain(
    const strings::String& _value) {
  if (_value.is_null()) {
    return std::nullopt;
  }
  const auto text = _value.str();
  const auto at = text.find('@');
  if (at == std::string::npos) {
    return std::nullopt;
  }
  auto domain = text.substr(at);
  if (domain.find('.') == std::string::npos) {
    return std::nullopt;
  }
  return domain;
}

// Shared by fit and transform, so both derive values, name and unit in the same way. Looking up a
// domain goes through the non-const encoding, which can therefore grow while a column is built.
template <class EncodingType>
containers::Column<std::int32_t> EMailDomain::extract_domains(
    const containers::Column<strings::String>& _col,
    EncodingType* _categories) {
  // Every row gets a value, the null code when it holds no domain, so that
  // the column keeps the frame's length.
  containers::Column<std::int32_t> col(_col.pool(), _col.nrows());
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    const auto domain = extract_domain(_col[i]);
    col[i] = domain ? (*_categories)[*domain] : containers::Encoding::null_code;
  }
  // Built from the source name alone, which gives the column the same name at fit and at transform
  // time.
  col.set_name(std::string(schema::Macros::email_domain_begin()) + _col.name() +
               schema::Macros::email_domain_end());
  // This text does not contain "comparison only", so the checks on distinct values run in full
  // during the fit.
  col.set_unit("email domain");
  return col;
}

// Clears the state of an earlier fit first; otherwise transform would also look for columns that
// only the old data had.
Frames EMailDomain::fit_transform(const FitParams& _params) {
  cols_.clear();
  categories_made_.clear();
  return PreprocessorImpl::in_encoding(
      PreprocessorImpl::each_frame(
          _params.population_df, _params.peripheral_dfs,
          [&](const containers::DataFrame& _df, const std::string& _marker,
              const std::size_t _table) {
            return fit_transform_df(_df, _marker, _table,
                                    _params.categories.get());
          }),
      _params.categories);
}

Frames EMailDomain::transform(const TransformParams& _params) const {
  return PreprocessorImpl::in_encoding(
      PreprocessorImpl::each_frame(
          _params.population_df, _params.peripheral_dfs,
          [&](const containers::DataFrame& _df, const std::string& _marker,
              const std::size_t _table) {
            return transform_df(_params.categories.get(), _df, _marker, _table);
          }),
      _params.categories);
}

// Decides which domain columns exist. A source needs one of the included subroles and none of the
// excluded ones, so an exclusion wins when a column carries both. The source column itself stays
// in the result.
containers::DataFrame EMailDomain::fit_transform_df(
    const containers::DataFrame& _df, const std::string& _marker,
    const std::size_t _table, containers::Encoding* _categories) {
  const std::vector<schema::Subrole> included = {schema::Subrole::email,
                                                 schema::Subrole::email_only};
  const std::vector<schema::Subrole> excluded = {
      schema::Subrole::exclude_preprocessors, schema::Subrole::substring_only};

  auto result = _df;
  for (const auto& source : _df.text()) {
    if (!PreprocessorImpl::has_any(source.subroles(), included) ||
        PreprocessorImpl::has_any(source.subroles(), excluded)) {
      continue;
    }
    // The check below needs finished codes, so the domains are encoded even for a column that is
    // then dropped.
    const auto col = extract_domains(source, _categories);
    communication::Warner warner;
    // The warner is local and its texts are thrown away; only whether there are any matters, so
    // the frame name is a placeholder.
    ColumnChecks::check_categorical_column(col, "DUMMY", &warner);
    // Drops columns of little use: a single domain throughout, more than 90% nulls, or 30 distinct
    // domains in 100 non-null rows (0.3 is above 0.25).
    if (!warner.warnings().empty()) {
      continue;
    }
    // Recorded only for columns that were kept, because transform rebuilds exactly what is listed
    // here.
    PreprocessorImpl::add(_marker, _table, source.name(), &cols_);
    PreprocessorImpl::add_codes(col, &categories_made_);
    result.add_int_column(col, "categorical");
  }
  return result;
}

// Follows the columns recorded by the fit and does not repeat the checks. New data with, say, a
// single domain still gets its column, which keeps the set of columns equal to that of the fit.
containers::DataFrame EMailDomain::transform_df(
    containers::Encoding* _categories, const containers::DataFrame& _df,
    const std::string& _marker, const std::size_t _table) const {
  auto result = _df;
  for (const auto& name :
       PreprocessorImpl::retrieve_names(_marker, _table, cols_)) {
    const containers::Column<strings::String>* source = nullptr;
    for (const auto& col : _df.text()) {
      if (col.name() == name) {
        source = &col;
        break;
      }
    }
    // A recorded column that is absent is an error, not a skip; the dereference below relies on
    // this call not returning.
    if (!source) {
      _df.throw_column_does_not_exist(name, "text column");
    }
    // A domain new to the project gets a code in the transform's local
    // encoding, as a piece of Substring does.
    result.add_int_column(extract_domains(*source, _categories), "categorical");
  }
  return result;
}

}  // namespace preprocessors
}  // namespace engine
