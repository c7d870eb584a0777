// Replaces the missing values of numerical columns by the mean learned at fit
// time, under a name that carries the mean, and optionally marks the rows that
// were missing in a dummy column.

#include "engine/preprocessors/Imputation.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {

Imputation::Imputation(const Poco::JSON::Object& _obj,
                       const Dependencies& _dependencies) {
  *this = from_json_obj(_obj);
  // Must follow the assignment from the JSON, which replaces the whole object, dependencies
  // included.
  dependencies_ = _dependencies;
}

// The copy may point to the same map of means as this object. That works because a refit puts a
// new map in place instead of clearing the old one.
std::shared_ptr<Preprocessor> Imputation::clone(
    const std::optional<Dependencies>& _dependencies) const {
  auto copy = std::make_shared<Imputation>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Covers the settings and the dependencies but not the learned means, which only to_json_obj
// writes.
Poco::JSON::Object::Ptr Imputation::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  ImputationRecord::write_fingerprint(obj.get());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  return obj;
}

// Stores the map as three parallel arrays filled in one pass: entry i of each belongs to the same
// column. from_json_obj joins them again by index, so they must keep equal length and order.
Poco::JSON::Object::Ptr Imputation::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  ImputationRecord::write(obj.get());
  Poco::JSON::Array::Ptr descs(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr means(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr dummies(new Poco::JSON::Array());
  for (const auto& [desc, pair] : *imputations_) {
    descs->add(desc.to_json_obj());
    means->add(pair.first);
    dummies->add(pair.second);
  }
  obj->set("column_descriptions_", descs);
  obj->set("means_", means);
  obj->set("needs_dummies_", dummies);
  return obj;
}

Imputation Imputation::from_json_obj(const Poco::JSON::Object& _obj) const {
  Imputation that;
  static_cast<ImputationRecord&>(that) = ImputationRecord::read(_obj);
  // Without descriptions the JSON holds settings only, and the result is an imputation that has
  // not been fitted.
  if (!_obj.has("column_descriptions_")) {
    return that;
  }
  const auto descs =
      jsonutils::JSON::get_object_array(_obj, "column_descriptions_");
  const auto means_arr = jsonutils::JSON::get_array(_obj, "means_");
  const auto dummies_arr = jsonutils::JSON::get_array(_obj, "needs_dummies_");

  // The last argument only selects the target type: 0.0 asks for a double, false for a bool. Its
  // value is never used.
  const auto to_value = [](const Poco::JSON::Array::Ptr& _arr,
                           const std::size_t _i, auto _tag) {
    const auto var = _arr->get(static_cast<unsigned int>(_i));
    if (var.isEmpty()) {
      throw std::runtime_error("Can not convert empty value.");
    }
    return var.template convert<decltype(_tag)>();
  };

  // Checked before the loop, because entries are matched by index alone and a shorter array would
  // leave a column without its mean or flag.
  if (means_arr->size() != descs->size() ||
      dummies_arr->size() != means_arr->size()) {
    throw std::runtime_error(
        "Could not load Imputation preprocessor. JSON is poorly formatted.");
  }

  for (std::size_t i = 0; i < descs->size(); ++i) {
    const schema::ColumnDescription desc(*descs->getObject(i));
    (*that.imputations_)[desc] = std::make_pair(
        to_value(means_arr, i, 0.0), to_value(dummies_arr, i, false));
  }
  return that;
}

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale:
// 0.5 becomes "0.5". The text becomes part of a column name, so a change of format would rename
// the columns. 64 characters are enough for any double in this form.
std::string Imputation::mean_to_string(const double _mean) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), _mean);
  return std::string(buf, end);
}

Frames Imputation::fit_transform(const FitParams& _params) {
  // A refit starts from empty state of its own: the map may be shared with
  // the clone this object was copied from.
  imputations_ = std::make_shared<ImputationMap>();
  return PreprocessorImpl::each_frame(
      _params.population_df, _params.peripheral_dfs,
      [this](const containers::DataFrame& _df, const std::string& _marker,
             const std::size_t _table) {
        return fit_transform_df(_df, _marker, _table);
      });
}

// Uses the stored means, never those of the new data, and leaves the fitted state unchanged.
Frames Imputation::transform(const TransformParams& _params) const {
  return PreprocessorImpl::each_frame(
      _params.population_df, _params.peripheral_dfs,
      [this](const containers::DataFrame& _df, const std::string& _marker,
             const std::size_t _table) {
        return transform_df(_df, _marker, _table);
      });
}

// Loops over the input frame while the changes go to the copy, so removing and adding columns does
// not disturb the iteration. One excluded subrole is enough to leave a column as it is.
containers::DataFrame Imputation::fit_transform_df(
    const containers::DataFrame& _df, const std::string& _marker,
    const std::size_t _table) {
  const std::vector<schema::Subrole> excluded = {
      schema::Subrole::exclude_preprocessors, schema::Subrole::email_only,
      schema::Subrole::substring_only, schema::Subrole::exclude_imputation};
  auto result = _df;
  for (const auto& col : _df.numericals()) {
    if (PreprocessorImpl::has_any(col.subroles(), excluded)) {
      continue;
    }
    extract_and_add(_marker, _table, col, &result);
  }
  return result;
}

// Learns the mean of the non-null values, replaces the column and records both the mean and the
// dummy decision. For 1, NaN, 3 the mean is 2, the column becomes 1, 2, 3 and, if add_dummies_ is
// set, a dummy column 0, 1, 0 follows. Both errors are raised before the frame or the map is
// touched for this column.
void Imputation::extract_and_add(const std::string& _marker,
                                 const std::size_t _table,
                                 const containers::Column<double>& _col,
                                 containers::DataFrame* _df) {
  double sum = 0.0;
  double count = 0.0;
  bool infinite = false;
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    const double v = _col[i];
    if (std::isnan(v)) {
      continue;
    }
    // Remembered in a flag because the sum does not tell reliably: infinities of opposite sign add
    // up to NaN.
    if (std::isinf(v)) {
      infinite = true;
    }
    sum += v;
    count += 1.0;
  }

  // Avoids 0/0, which would make the mean itself NaN. A column without rows ends up here too.
  if (count == 0.0) {
    throw std::runtime_error("Cannot impute column '" + _col.name() +
                             "'. All of its values are nan. You should set "
                             "its role to unused_float.");
  }

  if (infinite) {
    throw std::runtime_error("Cannot impute column '" + _col.name() +
                             "'. It contains infinite values. You should set "
                             "its role to unused_float.");
  }

  const double mean = sum / count;
  const bool any_missing = impute(_col, mean, _df);
  // A dummy is learned only if the fit data had gaps; otherwise it would be zero in every row.
  const bool needs_dummy = any_missing && add_dummies_;
  if (needs_dummy) {
    // Can run after impute because it reads the source column, where the NaNs are still present,
    // not the filled one.
    add_dummy(_col, _df);
  }

  (*imputations_)[schema::ColumnDescription(_marker, std::to_string(_table),
                                            _col.name())] =
      std::make_pair(mean, needs_dummy);
}

// Replaces the column even when nothing is missing, so the new name with the mean appears in every
// case. The unit is carried over. The return value tells whether a NaN was filled; extract_and_add
// needs it, transform_df ignores it.
bool Imputation::impute(const containers::Column<double>& _col,
                        const double _mean, containers::DataFrame* _df) const {
  containers::Column<double> col(_df->pool(), _col.nrows());
  bool any_missing = false;
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    const double v = _col[i];
    if (std::isnan(v)) {
      col[i] = _mean;
      any_missing = true;
    } else {
      col[i] = v;
    }
  }
  col.set_name(std::string(schema::Macros::imputation_begin()) + _col.name() +
               schema::Macros::imputation_replacement() +
               mean_to_string(_mean) + schema::Macros::imputation_end());
  col.set_unit(_col.unit());
  _df->remove_column(_col.name());
  _df->add_float_column(col, "numerical");
  return any_missing;
}

// Marks missing rows with 1 and others with 0, so _col must be the column before imputation.
void Imputation::add_dummy(const containers::Column<double>& _col,
                           containers::DataFrame* _df) const {
  containers::Column<double> col(_df->pool(), _col.nrows());
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    col[i] = std::isnan(_col[i]) ? 1.0 : 0.0;
  }
  col.set_name(std::string(schema::Macros::dummy_begin()) + _col.name() +
               schema::Macros::dummy_end());
  _df->add_float_column(col, "numerical");
}

// Repeats the replacement for the columns recorded under this marker and table. Columns the fit
// did not see are left alone, and a recorded column that is missing raises an error.
containers::DataFrame Imputation::transform_df(const containers::DataFrame& _df,
                                               const std::string& _marker,
                                               const std::size_t _table) const {
  auto result = _df;
  PreprocessorImpl::Descriptions descs;
  for (const auto& [desc, pair] : *imputations_) {
    descs.push_back(std::make_shared<schema::ColumnDescription>(desc));
  }
  const auto names = PreprocessorImpl::retrieve_names(_marker, _table, descs);
  // Names and pairs are matched by index. Both come from the same map in its iteration order, so
  // the two selections must filter by marker and table in the same way; otherwise a column would
  // get the mean of another.
  const auto pairs = retrieve_pairs(_marker, _table);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const containers::Column<double>* found = nullptr;
    for (const auto& col : _df.numericals()) {
      if (col.name() == names[i]) {
        found = &col;
        break;
      }
    }
    if (!found) {
      _df.throw_column_does_not_exist(names[i], "numerical column");
    }
    impute(*found, pairs.at(i).first, &result);
    // Follows the decision of the fit, not the gaps in the new data: a dummy may be all zeros
    // here, and gaps in a column that was complete during the fit are filled without a dummy.
    if (pairs.at(i).second) {
      add_dummy(*found, &result);
    }
  }
  return result;
}

// The table number is compared as text, since extract_and_add stores it that way.
std::vector<std::pair<double, bool>> Imputation::retrieve_pairs(
    const std::string& _marker, const std::size_t _table) const {
  const auto table = std::to_string(_table);
  std::vector<std::pair<double, bool>> pairs;
  for (const auto& [desc, pair] : *imputations_) {
    if (desc.marker_ == _marker && desc.table_ == table) {
      pairs.push_back(pair);
    }
  }
  return pairs;
}

}  // namespace preprocessors
}  // namespace engine
