// The endpoint of deployed pipelines: a fitted pipeline run on tables sent in a
// request's body, answered column by column.

#include "monitor/data/httpendpoint/HttpEndpoint.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/helpers/Write.hpp"

namespace monitor::data::httpendpoint {

namespace {

namespace json = api::commands::json;
using helpers::JsonValue;

/// Column `_col` of a row-major result.
std::vector<double> column(const api::communication::Array& _result,
                           const std::int32_t _col) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(std::max(_result.nrows_, 0)));
  for (std::int32_t row = 0; row < _result.nrows_; ++row) {
    values.push_back(_result.get(row, _col));
  }
  return values;
}

/// Whether an entry of a table object asks for something other than the
/// values sent: a name or a query rather than a list of values.
bool names_other_data(const Poco::JSON::Object& _table,
                      const std::string& _key) {
  if (!_table.has(_key)) return false;
  const auto& value = _table.get(_key);
  return !json::is_array(value);
}

std::optional<std::string> refused(const json::Var& _table) {
  if (_table.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
  const auto obj = _table.extract<Poco::JSON::Object::Ptr>();
  if (obj.isNull()) return std::nullopt;
  if (names_other_data(*obj, "df")) {
    return "Forbidden: this endpoint takes the tables themselves, not the "
           "name of a data frame ('df').";
  }
  if (names_other_data(*obj, "query")) {
    return "Forbidden: this endpoint takes the tables themselves, not a "
           "query ('query').";
  }
  return std::nullopt;
}

}  // namespace

void Prediction::make_predictions(const api::communication::Array& _result,
                                  const api::structs::Pipeline& _pipeline) {
  const auto n = _pipeline.targets_.size();
  if (static_cast<std::size_t>(std::max(_result.ncols_, 0)) != n) {
    throw std::runtime_error("Expected " + std::to_string(n) +
                             " targets, got " + std::to_string(_result.ncols_) +
                             ".");
  }
  for (std::int32_t j = 0; j < _result.ncols_; ++j) {
    data_[_pipeline.targets_[j]] = column(_result, j);
  }
}

void Prediction::make_features(const api::communication::Array& _result,
                               const api::structs::Pipeline& _pipeline) {
  const auto& names = _pipeline.scores_.feature_names_;
  if (static_cast<std::size_t>(std::max(_result.ncols_, 0)) > names.size()) {
    throw std::runtime_error("Expected " + std::to_string(names.size()) +
                             " features, got " +
                             std::to_string(_result.ncols_) + ".");
  }
  for (std::int32_t j = 0; j < _result.ncols_; ++j) {
    data_[names[j]] = column(_result, j);
  }
}

namespace {

/// The shortest text that reads back as the same number (as the JSON
/// writer of the pages writes it); JSON has no NaN or infinity, and one
/// such value must not cost the answer its other values: null.
void append_number(const double _d, std::string* _out) {
  if (!std::isfinite(_d)) {
    _out->append("null");
    return;
  }
  char buf[64];
  const double a = std::fabs(_d);
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21))
                       ? std::chars_format::scientific
                       : std::chars_format::fixed;
  const auto r = std::to_chars(buf, buf + sizeof(buf), _d, fmt);
  _out->append(buf, r.ptr);
}

/// Hands the map as JSON text to `_sink` in pieces of about 64 KiB, so
/// that a large answer is never held as a whole.
void emit(const std::map<std::string, std::vector<double>>& _data,
          const std::function<void(const std::string&)>& _sink) {
  constexpr std::size_t PIECE = std::size_t{1} << 16;
  std::string buf;
  buf.reserve(PIECE + 128);
  buf.push_back('{');
  bool first = true;
  for (const auto& [name, values] : _data) {
    if (!first) buf.push_back(',');
    first = false;
    buf += JsonValue(name).dump();
    buf += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) buf.push_back(',');
      append_number(values[i], &buf);
      if (buf.size() >= PIECE) {
        _sink(buf);
        buf.clear();
      }
    }
    buf.push_back(']');
  }
  buf.push_back('}');
  _sink(buf);
}

}  // namespace

std::string Prediction::to_json() const {
  std::string out;
  emit(data_, [&](const std::string& _piece) { out += _piece; });
  return out;
}

void Prediction::write(Poco::Net::HTTPServerResponse& _response) const {
  // Two passes, the first only to count: the answer goes out with its
  // length and without a copy of it in memory.
  std::size_t length = 0;
  emit(data_, [&](const std::string& _piece) { length += _piece.size(); });
  _response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
  _response.setContentType("application/json");
  _response.setContentLength64(static_cast<Poco::Int64>(length));
  auto& out = _response.send();
  emit(data_, [&](const std::string& _piece) {
    out.write(_piece.data(), static_cast<std::streamsize>(_piece.size()));
  });
}

std::optional<std::string> refused_table(
    const api::structs::Request& _request) {
  if (auto why = refused(_request.population_)) return why;
  for (const auto& table : _request.peripheral_) {
    if (auto why = refused(table)) return why;
  }
  return std::nullopt;
}

api::structs::Pipeline copy_pipeline_record(const std::string& _name,
                                            const StandardVariables& _vars) {
  const auto* record = helpers::get_pipeline(_name, _vars);
  if (record == nullptr) {
    throw std::runtime_error("Pipeline '" + _name + "' not found!");
  }
  return *record;
}

Prediction new_prediction(const api::structs::Pipeline& _record,
                          const bool _predict,
                          const api::structs::Request& _request,
                          const int _port) {
  const auto handle = api::pipeline::load(_record.name_, {_port});
  const auto result = handle.transform_http(
      nullptr, _request.population_, _request.peripheral_,
      _record.population_schema_, _record.peripheral_schema_,
      _request.time_formats_, _predict);
  Prediction prediction;
  if (_predict) {
    prediction.make_predictions(result, _record);
  } else {
    prediction.make_features(result, _record);
  }
  return prediction;
}

Prediction new_prediction(const api::structs::Pipeline& _record,
                          const bool _predict, const RequestText& _request,
                          const int _port,
                          const std::function<void()>& _tables_sent) {
  const auto missing = [](const TableText& _t) { return _t.text_ == "null"; };
  if (!_request.population_ || missing(*_request.population_) ||
      std::any_of(_request.peripheral_.begin(), _request.peripheral_.end(),
                  missing)) {
    throw BodyError(
        "Every table of the request must be given; one of them is missing or "
        "null.");
  }
  const auto n = _record.peripheral_schema_.size();
  if (_request.peripheral_.size() != n) {
    throw BodyError("Expected " + std::to_string(n) +
                    " peripheral tables, got " +
                    std::to_string(_request.peripheral_.size()) + ".");
  }
  Prediction prediction;
  if (_request.population_->no_rows_ && _record.allow_http_) {
    // No rows in, no rows out: every column the answer would hold, empty.
    // The engine, which refuses empty tables, is not asked.
    const auto& names =
        _predict ? _record.targets_ : _record.scores_.feature_names_;
    for (const auto& name : names) prediction.data_[name] = {};
    return prediction;
  }
  const auto handle = api::pipeline::load(_record.name_, {_port});
  std::vector<std::string_view> peripheral;
  peripheral.reserve(n);
  for (const auto& t : _request.peripheral_) peripheral.push_back(t.text_);
  auto result = handle.transform_http_text(
      _request.population_->text_, peripheral, _record.population_schema_,
      _record.peripheral_schema_, _request.time_formats_, _predict);
  if (_tables_sent) _tables_sent();
  if (_predict) {
    prediction.make_predictions(result, _record);
  } else {
    prediction.make_features(result, _record);
  }
  return prediction;
}

}  // namespace monitor::data::httpendpoint
