#ifndef MONITOR_TUNING_TUNING_HPP_
#define MONITOR_TUNING_TUNING_HPP_

// The staged tuning routines of the feature learners and the predictors.

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/tuning/Helpers.hpp"

/// The staged tuning routines of the feature learners and the predictors.
namespace monitor::tuning {

/// Runs the routine that the record's "what_" names against the engine on
/// `_port` and returns the best pipeline; a name outside the routine table
/// fails with "Unknown tuning routine: '<what>'" before anything is logged.
api::pipeline::Pipeline launch(const api::commands::Tune& _cmd, int _port,
                               const api::communication::Logger* _logger);

/// The routine that a "what_" names, or null.
const helpers::Routine* find_routine(const std::string& _what);

namespace kitespan {
helpers::Routine routine();
}
namespace quillan {
helpers::Routine routine();
}
namespace dravik {
helpers::Routine routine();
}
namespace vesko {
helpers::Routine routine();
}
namespace linear {
helpers::Routine routine();
}
namespace xgboost {
helpers::Routine routine();
}

}  // namespace monitor::tuning

#endif  // MONITOR_TUNING_TUNING_HPP_
