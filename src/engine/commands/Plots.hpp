#ifndef ENGINE_COMMANDS_PLOTS_HPP_
#define ENGINE_COMMANDS_PLOTS_HPP_

// The plots of a column of a stored frame against a target.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

#include "engine/commands/Frames.hpp"

namespace engine {
namespace commands {

/// A column of a stored frame to plot, and the target to plot it against
/// (none when _target_name is empty).
struct PlotRequest {
  std::string df_name_;
  std::string name_;
  std::string role_;
  std::uint64_t num_bins_ = 0;
  std::string target_name_;
  std::string target_role_;
};

/// The plot of a categorical, join-key or text column: its values counted
/// in at most num_bins_ bins, with the target's mean per bin when a target
/// of the same length is given.
Poco::JSON::Object categorical_column_plot(const Frames& _frames,
                                           const PlotRequest& _request);

/// The plot of a float column: its histogram of num_bins_ bins, with the
/// target's mean per bin when a target is given.
Poco::JSON::Object column_plot(const Frames& _frames,
                               const PlotRequest& _request);

}  // namespace commands
}  // namespace engine

#endif  // ENGINE_COMMANDS_PLOTS_HPP_
