// Usage events sent to the installation's event service.
#include "monitor/authentication/Track.hpp"

#include "monitor/data/helpers/HttpClient.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Write.hpp"

namespace monitor::authentication::track {

// Builds one usage event as JSON and posts it to the configured address. The event's name travels
// as a parameter of a single entry in "events", while the user, the installation and the run are
// set beside that list. No state is kept between calls.
std::string make_properties(const std::string& _user_id,
                            const std::string& _event_name,
                            const std::string& _installation_id,
                            const std::string& _run_id) {
  using JsonValue = data::helpers::JsonValue;
  const JsonValue params(JsonValue::Object{{"event_action", _event_name},
                                           {"event_label", "Monitor Backend"}});
  const JsonValue one(
      JsonValue::Object{{"name", "client_backend"}, {"params", params}});
  const JsonValue properties(JsonValue::Object{
      {"dynamic_id", JsonValue(JsonValue::Object{{"value", _run_id}})}});
  // The members are listed in sorted order, which the header promises; a new one belongs at its
  // sorted place.
  return JsonValue(JsonValue::Object{{"client_id", _installation_id},
                                     {"events", JsonValue::Array{one}},
                                     {"user_id", _user_id},
                                     {"user_properties", properties}})
      .dump();
}

void event(const std::string& _user_id, const std::string& _event_name,
           const std::string& _installation_id, const std::string& _run_id,
           const std::string& _event_url) {
  if (_event_url.empty()) return;  // no event service configured
  // Building the body is inside the try as well. On a thread of its own, an exception that escaped
  // from here would end the whole process.
  try {
    data::helpers::http_request(
        "POST", _event_url,
        make_properties(_user_id, _event_name, _installation_id, _run_id),
        "application/json", EVENT_TIMEOUT);
  } catch (const std::exception&) {
    // A usage event that cannot be delivered is of no consequence; it is
    // dropped without a word.
    return;
  }
}

}  // namespace monitor::authentication::track
