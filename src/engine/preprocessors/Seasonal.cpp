// Derives hour, minute, month and weekday (categorical) and year (numerical)
// columns from time stamps; at fit a component is kept only when the data-model
// check has nothing to say about it.

#include "engine/preprocessors/Seasonal.hpp"

#include <cmath>

#include "engine/communication/Warner.hpp"
#include "engine/preprocessors/ColumnChecks.hpp"
#include "engine/preprocessors/PreprocessorImpl.hpp"
#include "util/Time.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {

// Expands each eligible time stamp into calendar columns, driven by one table of components. The
// fit computes every component, drops those the data-model check warns about, and records the
// source column's name in the list of that component. The transform reads these lists and rebuilds
// exactly the recorded columns, without repeating the checks. The table and the lists are tied by
// position: index c means the same component in components() and in descriptions(). The saved JSON
// form carries the lists under the keys of the table.
struct Seasonal::Component {
  /// The JSON key of the recorded columns.
  const char* key;
  const char* begin;
  const char* end;
  const char* unit;
  double (*value)(double);
  /// Categories written with two digits ("05").
  bool leading_zero;
  /// The year is a numerical column; the others are categorical.
  bool categorical;
};

// The position in this table is the component's index everywhere else in the class. A change of
// order or a new entry must be matched in both descriptions() overloads, or columns are recorded
// under the wrong component.
const std::vector<Seasonal::Component>& Seasonal::components() {
  using schema::Macros;
  using util::Time;
  static const std::vector<Component> all = {
      {"hour_", Macros::hour_begin(), Macros::hour_end(), "hour", &Time::hour,
       true, true},
      {"minute_", Macros::minute_begin(), Macros::minute_end(), "minute",
       &Time::minute, true, true},
      {"month_", Macros::month_begin(), Macros::month_end(), "month",
       &Time::month, true, true},
      {"weekday_", Macros::weekday_begin(), Macros::weekday_end(), "weekday",
       &Time::weekday, false, true},
      {"year_", Macros::year_begin(), Macros::year_end(),
       "year, comparison only", &Time::year, false, false}};
  return all;
}

namespace {

/// The category text of a component value; NaN (a time stamp that is NaN
/// or infinite) has none.
std::optional<std::string> to_text(const double _value,
                                   const bool _leading_zero) {
  // Converting NaN to an integer is undefined behaviour, so it has to be caught before the cast
  // below.
  if (std::isnan(_value)) {
    return std::nullopt;
  }
  // The cast drops any fraction, so the text is a plain integer: 5.0 gives "5". With the leading
  // zero, hour 5 becomes "05" while 17 stays "17"; a weekday 5 stays "5".
  auto text = std::to_string(static_cast<long long>(_value));
  if (_leading_zero && text.size() == 1) {
    text = "0" + text;
  }
  return text;
}

/// The category codes of a component; the encoding is writable at fit and
/// read-only at transform.
template <class EncodingType>
containers::Column<std::int32_t> to_categorical(
    const containers::Column<double>& _ts, double (*_value)(double),
    const bool _leading_zero, EncodingType* _categories) {
  containers::Column<std::int32_t> col(_ts.pool(), _ts.nrows());
  for (std::size_t i = 0; i < _ts.nrows(); ++i) {
    const auto text = to_text(_value(_ts[i]), _leading_zero);
    // A row without a text still gets an entry, the null code, so that the rows of the new column
    // line up with the time stamps.
    col[i] = text ? (*_categories)[*text] : containers::Encoding::null_code;
  }
  return col;
}

// The year stays a number, so it needs no encoding and no null code.
containers::Column<double> to_year(const containers::Column<double>& _ts) {
  containers::Column<double> col(_ts.pool(), _ts.nrows());
  for (std::size_t i = 0; i < _ts.nrows(); ++i) {
    col[i] = util::Time::year(_ts[i]);
  }
  return col;
}

}  // namespace

Seasonal::Seasonal(const Poco::JSON::Object& _obj,
                   const Dependencies& _dependencies) {
  *this = from_json_obj(_obj);
  // Set last, because the assignment above replaces the whole object and from_json_obj does not
  // read dependencies.
  dependencies_ = _dependencies;
}

std::shared_ptr<Preprocessor> Seasonal::clone(
    const std::optional<Dependencies>& _dependencies) const {
  // The copied lists point to the same descriptions. Refitting one copy clears and refills only
  // its own lists, so the other keeps its fitted state.
  auto copy = std::make_shared<Seasonal>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// The order must be that of components(). The index is not checked; callers loop up to
// components().size().
Seasonal::Descriptions* Seasonal::descriptions(const std::size_t _component) {
  Descriptions* all[] = {&hour_, &minute_, &month_, &weekday_, &year_};
  return all[_component];
}

const Seasonal::Descriptions& Seasonal::descriptions(
    const std::size_t _component) const {
  const Descriptions* all[] = {&hour_, &minute_, &month_, &weekday_, &year_};
  return *all[_component];
}

// A Seasonal has no settings, so two of them with equal dependencies have the same fingerprint,
// fitted or not.
Poco::JSON::Object::Ptr Seasonal::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  return obj;
}

Poco::JSON::Object::Ptr Seasonal::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  for (std::size_t c = 0; c < components().size(); ++c) {
    obj->set(components()[c].key, PreprocessorImpl::to_array(descriptions(c)));
  }
  return obj;
}

// Starts from an empty object and reads nothing from this one. A component whose key is missing
// gets an empty list, which is how an object without fitted state is read.
Seasonal Seasonal::from_json_obj(const Poco::JSON::Object& _obj) const {
  Seasonal that;
  for (std::size_t c = 0; c < components().size(); ++c) {
    *that.descriptions(c) =
        PreprocessorImpl::read_optional(_obj, components()[c].key);
  }
  return that;
}

Frames Seasonal::fit_transform(const FitParams& _params) {
  // The fit appends to the lists, so without this a second fit would keep the columns of the first
  // and the transform would derive them too.
  for (std::size_t c = 0; c < components().size(); ++c) {
    descriptions(c)->clear();
  }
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

// The encoding is passed on as const, so texts are only looked up here; the fit gets it writable.
Frames Seasonal::transform(const TransformParams& _params) const {
  return PreprocessorImpl::in_encoding(
      PreprocessorImpl::each_frame(
          _params.population_df, _params.peripheral_dfs,
          [&](const containers::DataFrame& _df, const std::string& _marker,
              const std::size_t _table) {
            return transform_df(*_params.categories, _df, _marker, _table);
          }),
      _params.categories);
}

containers::DataFrame Seasonal::fit_transform_df(
    const containers::DataFrame& _df, const std::string& _marker,
    const std::size_t _table, containers::Encoding* _categories) {
  const std::vector<schema::Subrole> excluded = {
      schema::Subrole::exclude_preprocessors, schema::Subrole::email_only,
      schema::Subrole::substring_only, schema::Subrole::exclude_seasonal};

  // Columns are added to the copy while the loop reads the time stamps of the input.
  auto result = _df;

  for (const auto& ts : _df.time_stamps()) {
    // Time stamps carrying the generated marker anywhere in their name get no components.
    if (ts.name().find(schema::Macros::generated_ts()) != std::string::npos) {
      continue;
    }
    if (PreprocessorImpl::has_any(ts.subroles(), excluded)) {
      continue;
    }
    for (std::size_t c = 0; c < components().size(); ++c) {
      const auto& comp = components()[c];
      const auto name = comp.begin + ts.name() + comp.end;
      if (comp.categorical) {
        auto col =
            to_categorical(ts, comp.value, comp.leading_zero, _categories);
        col.set_name(name);
        col.set_unit(comp.unit);
        // Only this component is dropped; the others of the same time stamp are still tried. As
        // nothing is recorded for it, the transform leaves it out as well.
        if (PreprocessorImpl::has_warnings(col)) {
          continue;
        }
        // Records the name of the source, not of the new column: the transform finds the time
        // stamp by it and builds the new name again from the table.
        PreprocessorImpl::add(_marker, _table, ts.name(), descriptions(c));
        result.add_int_column(col, "categorical");
      } else {
        auto col = to_year(ts);
        col.set_name(name);
        col.set_unit(comp.unit);
        // A new warner for each column, so that warnings on one do not count against the next.
        communication::Warner warner;
        ColumnChecks::check_float_column(col, "DUMMY", &warner);
        if (!warner.warnings().empty()) {
          continue;
        }
        PreprocessorImpl::add(_marker, _table, ts.name(), descriptions(c));
        result.add_float_column(col, "numerical");
      }
    }
  }

  return result;
}

// Follows the recorded names alone. Subroles and data-model checks are not consulted again, so the
// set of derived columns is the one the fit chose, whatever the new values look like.
containers::DataFrame Seasonal::transform_df(
    const containers::Encoding& _categories, const containers::DataFrame& _df,
    const std::string& _marker, const std::size_t _table) const {
  auto result = _df;
  for (std::size_t c = 0; c < components().size(); ++c) {
    const auto& comp = components()[c];
    for (const auto& name :
         PreprocessorImpl::retrieve_names(_marker, _table, descriptions(c))) {
      const containers::Column<double>* ts = nullptr;
      for (const auto& col : _df.time_stamps()) {
        if (col.name() == name) {
          ts = &col;
          break;
        }
      }
      // A time stamp the fit used must be present; the dereferences below rely on this call not
      // returning.
      if (!ts) {
        _df.throw_column_does_not_exist(name, "time stamp");
      }
      // Must be put together as in the fit, so that both give the column the same name.
      const auto colname = comp.begin + name + comp.end;
      if (comp.categorical) {
        auto col =
            to_categorical(*ts, comp.value, comp.leading_zero, &_categories);
        col.set_name(colname);
        col.set_unit(comp.unit);
        result.add_int_column(col, "categorical");
      } else {
        auto col = to_year(*ts);
        col.set_name(colname);
        col.set_unit(comp.unit);
        result.add_float_column(col, "numerical");
      }
    }
  }
  return result;
}

}  // namespace preprocessors
}  // namespace engine
