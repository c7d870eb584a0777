#ifndef MONITOR_API_ENGINE_PLOTS_HPP_
#define MONITOR_API_ENGINE_PLOTS_HPP_

// The column plots of the column pages, computed by the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"

/// The column plots of the column pages, computed by the engine.
namespace monitor::api::engine {

struct ColumnPlots {
  std::vector<std::vector<std::vector<double>>> average_targets_;
  std::vector<std::vector<std::int64_t>> feature_densities_;
  std::vector<std::vector<double>> labels_;

  commands::json::ObjectPtr to_json() const;
  static ColumnPlots from_json(const Poco::JSON::Object& _obj);
};

struct StringColumnPlots {
  std::vector<std::int64_t> accumulated_frequencies_;
  std::vector<double> data_;
  std::vector<std::string> labels_;

  commands::json::ObjectPtr to_json() const;
  static StringColumnPlots from_json(const Poco::JSON::Object& _obj);
};

/// Sends "DataFrame.calc_column_plots"; a second reply that does not read
/// as the plot record is an error.
ColumnPlots calc_column_plots(const std::string& _name,
                              const std::string& _role,
                              const std::string& _df_name,
                              std::int64_t _num_bins,
                              const std::string& _target_name,
                              const std::string& _target_role,
                              const std::vector<int>& _port = {});

StringColumnPlots calc_categorical_column_plots(
    const std::string& _name, const std::string& _role,
    const std::string& _df_name, std::int64_t _num_bins,
    const std::string& _target_name, const std::string& _target_role,
    const std::vector<int>& _port = {});

}  // namespace monitor::api::engine

#endif  // MONITOR_API_ENGINE_PLOTS_HPP_
