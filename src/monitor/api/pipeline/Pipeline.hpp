#ifndef MONITOR_API_PIPELINE_PIPELINE_HPP_
#define MONITOR_API_PIPELINE_PIPELINE_HPP_

#include <string>
#include <vector>

namespace monitor::api::pipeline {

/// Asks the engine to load the saved pipeline folder of that name
/// (`Pipeline.load`); throws the engine's reply unless it is "Success!".
void load_from_disc(const std::string& _name,
                    const std::vector<int>& _port = {});

}  // namespace monitor::api::pipeline

#endif  // MONITOR_API_PIPELINE_PIPELINE_HPP_
