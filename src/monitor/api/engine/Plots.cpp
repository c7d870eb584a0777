// The column plots of the column pages, computed by the engine.

#include "monitor/api/engine/Plots.hpp"

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Conversation.hpp"

namespace monitor::api::engine {

namespace json = commands::json;

commands::json::ObjectPtr ColumnPlots::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "average_targets_", average_targets_);
  json::put(*obj, "feature_densities_", feature_densities_);
  json::put(*obj, "labels_", labels_);
  return obj;
}

ColumnPlots ColumnPlots::from_json(const Poco::JSON::Object& _obj) {
  ColumnPlots r;
  json::get(_obj, "average_targets_", &r.average_targets_);
  json::get(_obj, "feature_densities_", &r.feature_densities_);
  json::get(_obj, "labels_", &r.labels_);
  return r;
}

commands::json::ObjectPtr StringColumnPlots::to_json() const {
  auto obj = json::new_object();
  json::put(*obj, "accumulated_frequencies_", accumulated_frequencies_);
  json::put(*obj, "data_", data_);
  json::put(*obj, "labels_", labels_);
  return obj;
}

StringColumnPlots StringColumnPlots::from_json(const Poco::JSON::Object& _obj) {
  StringColumnPlots r;
  json::get(_obj, "accumulated_frequencies_", &r.accumulated_frequencies_);
  json::get(_obj, "data_", &r.data_);
  json::get(_obj, "labels_", &r.labels_);
  return r;
}

namespace {

template <class Plots>
Plots request_plots(const std::string& _type, const std::string& _name,
                    const std::string& _role, const std::string& _df_name,
                    const std::int64_t _num_bins,
                    const std::string& _target_name,
                    const std::string& _target_role,
                    const std::vector<int>& _port) {
  const int port = communication::infer_engine_port(_port);
  commands::CalcColumnPlots cmd;
  cmd.df_name_ = _df_name;
  cmd.name_ = _name;
  cmd.num_bins_ = _num_bins;
  cmd.role_ = _role;
  cmd.target_name_ = _target_name;
  cmd.target_role_ = _target_role;
  cmd.type_ = _type;
  return communication::converse(port, [&](Poco::Net::StreamSocket& _socket) {
    cmd.send(_socket);
    communication::expect_success(_socket);
    const auto text = communication::recv_string(_socket);
    return Plots::from_json(*json::parse_object(text));
  });
}

}  // namespace

ColumnPlots calc_column_plots(const std::string& _name,
                              const std::string& _role,
                              const std::string& _df_name,
                              const std::int64_t _num_bins,
                              const std::string& _target_name,
                              const std::string& _target_role,
                              const std::vector<int>& _port) {
  return request_plots<ColumnPlots>("DataFrame.calc_column_plots", _name, _role,
                                    _df_name, _num_bins, _target_name,
                                    _target_role, _port);
}

StringColumnPlots calc_categorical_column_plots(const std::string& _name,
                                                const std::string& _role,
                                                const std::string& _df_name,
                                                const std::int64_t _num_bins,
                                                const std::string& _target_name,
                                                const std::string& _target_role,
                                                const std::vector<int>& _port) {
  return request_plots<StringColumnPlots>(
      "DataFrame.calc_categorical_column_plots", _name, _role, _df_name,
      _num_bins, _target_name, _target_role, _port);
}

}  // namespace monitor::api::engine
