#ifndef MONITOR_DATA_HTTPENDPOINT_HTTPENDPOINT_HPP_
#define MONITOR_DATA_HTTPENDPOINT_HTTPENDPOINT_HPP_

// The endpoint of deployed pipelines: a fitted pipeline run on tables sent in a
// request's body, answered column by column.

#include <Poco/Net/HTTPServerResponse.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/communication/Communication.hpp"
#include "monitor/data/Projects.hpp"
#include "monitor/data/httpendpoint/RequestBody.hpp"
#include "monitor/api/Structs.hpp"

/// The endpoint of deployed pipelines: a fitted pipeline run on tables sent
/// in a request's body, answered column by column.
namespace monitor::data::httpendpoint {

/// Column name to one value per population row.
struct Prediction {
  std::map<std::string, std::vector<double>> data_;

  /// Column j of the engine's result under target j's name; throws
  /// "Expected <n> targets, got <m>." when the counts differ.
  void make_predictions(const api::communication::Array& _result,
                        const api::structs::Pipeline& _pipeline);

  /// Column j under feature name j; throws "Expected <n> features, got
  /// <m>." when there are more columns than names.
  void make_features(const api::communication::Array& _result,
                     const api::structs::Pipeline& _pipeline);

  /// The map as one JSON object, keys in byte order, a value that is not a
  /// finite number written as null.
  std::string to_json() const;

  /// Status 200 and to_json().
  void write(Poco::Net::HTTPServerResponse& _response) const;
};

/// Why a request may not reach the engine: a table that names a stored
/// data frame ("df") or a query ("query"). Open routes take the tables
/// themselves only. Nothing when the request is fine.
std::optional<std::string> refused_table(const api::structs::Request& _request);

/// The project's record of the pipeline, copied; throws "Pipeline '<name>'
/// not found!". The caller holds the project's lock for reading.
api::structs::Pipeline copy_pipeline_record(const std::string& _name,
                                            const StandardVariables& _vars);

/// Loads the pipeline on the engine on `_port` and runs it on the
/// request's tables: predictions when `_predict`, else features. Throws
/// the engine's or the engine client's error text.
Prediction new_prediction(const api::structs::Pipeline& _record, bool _predict,
                          const api::structs::Request& _request, int _port);

/// The same for a request body located by scan_request: the tables go to
/// the engine as the slices of the body they are. A population without
/// rows is answered with empty lists without asking the engine to
/// transform (it refuses empty tables); a missing or null table, and the
/// wrong number of peripheral tables, are errors.
/// `_tables_sent` is called once the engine has the tables and the body
/// is needed no more.
Prediction new_prediction(const api::structs::Pipeline& _record, bool _predict,
                          const RequestText& _request, int _port,
                          const std::function<void()>& _tables_sent = {});

}  // namespace monitor::data::httpendpoint

#endif  // MONITOR_DATA_HTTPENDPOINT_HTTPENDPOINT_HPP_
