// The filters of the pipeline tables and score plots.
#ifndef MONITOR_DATA_PIPELINEVIEW_FILTERS_HPP_
#define MONITOR_DATA_PIPELINEVIEW_FILTERS_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/api/Structs.hpp"

/// The filters of the pipeline tables and score plots: "auc>=0.8",
/// "tag=baseline", "id LIKE base", and the filters offered as defaults.
/// A filter that cannot be understood lets every pipeline pass.
namespace monitor::data::pipelineview::filters {

/// Whether the pipeline passes every filter (evaluated in order, stopping
/// at the first that fails).
bool include_pipeline(const api::structs::Pipeline& _pipe,
                      const std::vector<std::string>& _filters);

/// Whether the pipeline passes one filter.
bool apply_filter(const api::structs::Pipeline& _pipe,
                  const std::string& _filter);

/// The default filters drawn from the pipelines of the project that pass
/// the filters already set, sorted as texts. The caller holds the
/// project's lock.
std::vector<std::string> make_default(const StandardVariables& _vars,
                                      const std::vector<std::string>& _filters);

/// "prefix" + value for each of the thinned values, ascending.
std::vector<std::string> make_default_scores(const std::vector<double>& _scores,
                                             const std::string& _prefix);

/// "prefix" + creation time for each of the thinned times; empty (and one
/// line on the standard error stream) when one of them cannot be read.
std::vector<std::string> make_default_time_stamps(
    const std::vector<std::string>& _time_stamps, const std::string& _prefix);

/// Seconds since 1970 of "YYYY-MM-DD hh:mm:ss" taken as UTC; nothing when
/// the text has another form.
std::optional<std::int64_t> parse_date_time(const std::string& _text);

/// The reverse of parse_date_time.
std::string format_date_time(std::int64_t _seconds);

}  // namespace monitor::data::pipelineview::filters

#endif  // MONITOR_DATA_PIPELINEVIEW_FILTERS_HPP_
