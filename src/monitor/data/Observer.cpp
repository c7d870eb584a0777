// The overview of one running project that the web pages poll.
#include "monitor/data/Observer.hpp"

namespace monitor::data::observer {

using helpers::JsonValue;

namespace {

template <class Map>
std::vector<std::string> keys_of(const Map& _map) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : _map) keys.push_back(k);
  return keys;  // a std::map is in byte order already
}

}  // namespace

// The HTML form of the message is not written out.
JsonValue update_json(const UpdateData& _update) {
  return JsonValue(
      JsonValue::Object{{"NewVersion", _update.latest_version_},
                        {"UpdateMessage", _update.update_message_}});
}

JsonValue Data::to_json() const {
  return JsonValue(JsonValue::Object{
      {"AllowPushNotifications", allow_push_notifications_},
      {"DataBaseTables", JsonValue::strings(data_base_tables_)},
      {"DataFrames", JsonValue::strings(data_frames_)},
      {"Hyperopts", JsonValue::strings(hyperopts_)},
      {"Pipelines", JsonValue::strings(pipelines_)},
      {"UpdateData", update_json(update_data_)}});
}

// Names and update are copied into the result, so the project's lock is needed only during this
// call; to_json() can run after it is released.
Data new_data(const StandardVariables& _vars, const UpdateData& _update) {
  Data d;
  // The pointer is tested first, so a record without a configuration reports false.
  d.allow_push_notifications_ =
      _vars.config_ && _vars.config_->monitor_.allow_push_notifications_;
  // Each map pointer may be null, and its list then stays empty, just as for an empty map. Only
  // the keys are taken: a map holding "b" and "a" gives ["a", "b"].
  if (_vars.data_base_tables_)
    d.data_base_tables_ = keys_of(*_vars.data_base_tables_);
  if (_vars.data_frames_map_) d.data_frames_ = keys_of(*_vars.data_frames_map_);
  if (_vars.hyperopts_map_) d.hyperopts_ = keys_of(*_vars.hyperopts_map_);
  if (_vars.pipelines_map_) d.pipelines_ = keys_of(*_vars.pipelines_map_);
  d.update_data_ = _update;
  return d;
}

}  // namespace monitor::data::observer
