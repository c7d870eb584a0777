// A fitted pipeline's scores, feature statistics and importances, and their
// saved form.
#include "metrics/Scores.hpp"

#include <Poco/JSON/Array.h>

#include <ctime>
#include <fstream>

#include "jsonutils/JSON.hpp"
#include "metrics/Scorer.hpp"

namespace metrics {

namespace {

using JSON = jsonutils::JSON;

/// The elements of the array under _key, each read by _read; the field stays
/// as it is when the key is missing or holds no array.
template <class T, class Read>
void read_nested(const Poco::JSON::Object& _obj, const std::string& _key,
                 const Read& _read, std::vector<T>* _field) {
  // Poco's getArray gives a null pointer for a missing key as well as for a value of another type,
  // so one test covers both.
  const auto arr = _obj.getArray(_key);
  if (!arr) {
    return;
  }
  // Emptied only once an array was found: an empty array in the input therefore clears the field,
  // while a missing key keeps the old content.
  _field->clear();
  for (std::size_t i = 0; i < arr->size(); ++i) {
    _field->push_back(_read(arr->getArray(static_cast<unsigned int>(i))));
  }
}

// Serves the flat fields directly and is also handed to read_nested as the reader of one inner
// array.
std::vector<double> read_doubles(const Poco::JSON::Array::Ptr& _arr) {
  return JSON::array_to_vector<double>(_arr);
}

// Writes what read_nested reads back: one inner array per inner vector, in the same order, so
// positions such as the column index survive saving and loading.
template <class T>
Poco::JSON::Array::Ptr nested_to_array(const std::vector<std::vector<T>>& _v) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& inner : _v) {
    arr->add(JSON::vector_to_array_ptr(inner));
  }
  return arr;
}

std::string local_date_time() {
  const auto now = std::time(nullptr);
  // localtime_r fills this local struct instead of a buffer shared by the process, so concurrent
  // calls don't overwrite each other's time.
  std::tm tm{};
  localtime_r(&now, &tm);
  // The format gives 19 characters for a four-digit year, plus the terminator, which fits in 32.
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void Scores::from_json_obj(const Poco::JSON::Object& _input) {
  // Producers hold arrays by value or by shared pointer; the text form reads
  // back with shared pointers throughout, so every getter below sees them.
  const auto parsed =
      jsonutils::JSON::parse_object(jsonutils::JSON::stringify(_input));
  // This refers into parsed, which must stay alive until the end of the method.
  const Poco::JSON::Object& _obj = *parsed;

  // A new scoring brings only the metrics of its own task. Without this step, values of an earlier
  // scoring would stay beside the new ones and to_history would record them as present.
  accuracy_.clear();
  auc_.clear();
  cross_entropy_.clear();
  mae_.clear();
  rmse_.clear();
  rsquared_.clear();
  prediction_min_.clear();
  prediction_step_size_.clear();

  if (_obj.has("set_used_")) {
    set_used_ = _obj.get("set_used_").convert<std::string>();
  }

  if (_obj.has("column_descriptions_")) {
    column_descriptions_ = JSON::array_to_obj_vector(
        JSON::get_object_array(_obj, "column_descriptions_"));
  }

  // Pairs each flat key with its field. The keys must match those in to_json_obj, or a value that
  // was saved would not be found again on loading.
  const std::pair<const char*, std::vector<double>*> values[] = {
      {"prediction_min_", &prediction_min_},
      {"prediction_step_size_", &prediction_step_size_},
      {"accuracy_", &accuracy_},
      {"auc_", &auc_},
      {"cross_entropy_", &cross_entropy_},
      {"mae_", &mae_},
      {"rmse_", &rmse_},
      {"rsquared_", &rsquared_}};
  for (const auto& [key, field] : values) {
    if (_obj.has(key)) {
      *field = read_doubles(JSON::get_array(_obj, key));
    }
  }

  if (_obj.has("feature_names_")) {
    feature_names_ = JSON::array_to_vector<std::string>(
        JSON::get_array(_obj, "feature_names_"));
  }

  if (_obj.has("history_")) {
    const auto arr = JSON::get_array(_obj, "history_");
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto entry = arr->getObject(static_cast<unsigned int>(i));
      // getObject gives a null pointer for an element that is not an object; stopping here keeps
      // null entries out of history_. The fields above have already been written by then, so an
      // exception leaves the record partly folded.
      if (!entry) {
        throw std::runtime_error("Element " + std::to_string(i) +
                                 " in array 'history_' is not a proper JSON "
                                 "object.");
      }
      history_.push_back(entry);
    }
  }

  // These tables go through read_nested, so a key that holds something other than an array is
  // passed over and the field keeps its content.
  const std::pair<const char*, std::vector<std::vector<double>>*> nested[] = {
      {"accuracy_curves_", &accuracy_curves_},
      {"column_importances_", &column_importances_},
      {"feature_correlations_", &feature_correlations_}};
  for (const auto& [key, field] : nested) {
    read_nested(_obj, key, read_doubles, field);
  }

  // Densities are row counts, so they are read as 32-bit integers, the type Summarizer counts them
  // in.
  read_nested(
      _obj, "feature_densities_",
      [](const Poco::JSON::Array::Ptr& _arr) {
        return JSON::array_to_vector<std::int32_t>(_arr);
      },
      &feature_densities_);

  const std::pair<const char*, std::vector<std::vector<double>>*> curves[] = {
      {"feature_importances_", &feature_importances_},
      {"fpr_", &fpr_},
      {"lift_", &lift_},
      {"labels_", &labels_},
      {"precision_", &precision_},
      {"proportion_", &proportion_},
      {"tpr_", &tpr_}};
  for (const auto& [key, field] : curves) {
    read_nested(_obj, key, read_doubles, field);
  }

  read_nested(
      _obj, "average_targets_",
      [](const Poco::JSON::Array::Ptr& _arr) {
        // This field is nested one level deeper: column, then target, then bin. The reader
        // receives a null pointer when a column's element is not an array, and must check it
        // before asking for the size.
        if (!_arr) {
          throw std::runtime_error(
              "Error in JSON: Array does not exist or is not an array!");
        }
        std::vector<std::vector<double>> per_target;
        for (std::size_t i = 0; i < _arr->size(); ++i) {
          per_target.push_back(
              read_doubles(_arr->getArray(static_cast<unsigned int>(i))));
        }
        return per_target;
      },
      &average_targets_);
}

Poco::JSON::Object Scores::to_json_obj() const {
  Poco::JSON::Object obj;
  obj.set("accuracy_", JSON::vector_to_array_ptr(accuracy_));
  obj.set("accuracy_curves_", nested_to_array(accuracy_curves_));
  obj.set("auc_", JSON::vector_to_array_ptr(auc_));

  // Built by hand because nested_to_array covers two levels only; the outer loop adds the third,
  // one element per column.
  Poco::JSON::Array::Ptr average_targets(new Poco::JSON::Array());
  for (const auto& per_target : average_targets_) {
    average_targets->add(nested_to_array(per_target));
  }
  obj.set("average_targets_", average_targets);

  obj.set("column_descriptions_",
          JSON::vector_to_array_ptr_as_is(column_descriptions_));
  obj.set("column_importances_", nested_to_array(column_importances_));
  obj.set("cross_entropy_", JSON::vector_to_array_ptr(cross_entropy_));
  obj.set("feature_correlations_", nested_to_array(feature_correlations_));
  obj.set("feature_densities_", nested_to_array(feature_densities_));
  obj.set("feature_importances_", nested_to_array(feature_importances_));
  obj.set("feature_names_", JSON::vector_to_array_ptr(feature_names_));
  obj.set("fpr_", nested_to_array(fpr_));
  obj.set("history_", JSON::vector_to_array_ptr_as_is(history_));
  obj.set("labels_", nested_to_array(labels_));
  obj.set("lift_", nested_to_array(lift_));
  obj.set("mae_", JSON::vector_to_array_ptr(mae_));
  obj.set("precision_", nested_to_array(precision_));
  obj.set("prediction_min_", JSON::vector_to_array_ptr(prediction_min_));
  obj.set("prediction_step_size_",
          JSON::vector_to_array_ptr(prediction_step_size_));
  obj.set("proportion_", nested_to_array(proportion_));
  obj.set("rmse_", JSON::vector_to_array_ptr(rmse_));
  obj.set("rsquared_", JSON::vector_to_array_ptr(rsquared_));
  obj.set("set_used_", set_used_);
  obj.set("tpr_", nested_to_array(tpr_));
  return obj;
}

// Goes through the JSON form so that get_metrics can drop the empty metrics. After a regression
// scoring that filled all three of its metrics, the entry has five keys: "mae_", "rmse_",
// "rsquared_", "date_time_" and "set_used_". The new scores must be folded in before this call,
// since it records whatever the fields hold now.
void Scores::to_history() {
  auto entry = Scorer::get_metrics(to_json_obj());
  entry.set("date_time_", local_date_time());
  entry.set("set_used_", set_used_);
  history_.push_back(Poco::JSON::Object::Ptr(new Poco::JSON::Object(entry)));
}

bool Scores::save(const std::string& _fname) const {
  // Opening discards the previous content of the file at once, so after a false result the old
  // scores are no longer there.
  std::ofstream out(_fname, std::ios::trunc);
  out << JSON::stringify(to_json_obj());
  // Closing flushes the buffered rest and sets the fail state if that goes wrong. Testing the
  // stream before closing would miss such late errors; a failed open is reported by the same test.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace metrics
