// The overview of one running project that the web pages poll.
#ifndef MONITOR_DATA_OBSERVER_HPP_
#define MONITOR_DATA_OBSERVER_HPP_

#include <string>
#include <vector>

#include "monitor/data/Projects.hpp"
#include "monitor/data/helpers/Write.hpp"

/// The overview of one running project that the web pages poll.
namespace monitor::data::observer {

struct Data {
  bool allow_push_notifications_ = false;
  std::vector<std::string> data_base_tables_;
  std::vector<std::string> data_frames_;
  std::vector<std::string> hyperopts_;
  std::vector<std::string> pipelines_;
  UpdateData update_data_;

  helpers::JsonValue to_json() const;
};

/// {"NewVersion": ..., "UpdateMessage": ...}.
helpers::JsonValue update_json(const UpdateData& _update);

/// The names of the project's things, each list sorted, and the update on
/// offer. Call with the project's lock held.
Data new_data(const StandardVariables& _vars, const UpdateData& _update);

}  // namespace monitor::data::observer

#endif  // MONITOR_DATA_OBSERVER_HPP_
