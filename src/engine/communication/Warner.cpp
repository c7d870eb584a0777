// Collects the warnings of a data-model check and sends them.

#include "engine/communication/Warner.hpp"

#include "engine/communication/Sender.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace communication {

// Turns lists of warning texts into one JSON string for the client. Both send methods go through
// to_json, so warnings just collected and warnings stored earlier reach the client in the same
// form.
std::string Warnings::to_json(const std::vector<std::string>& _warnings) {
  Poco::JSON::Object obj;
  obj.set("warnings_", jsonutils::JSON::vector_to_array_ptr_as_is(_warnings));
  return jsonutils::JSON::stringify(obj);
}

void Warnings::send(Poco::Net::StreamSocket* _socket) const {
  Sender::send_string(to_json(*warnings_), _socket);
}

void Warner::send(Poco::Net::StreamSocket* _socket) const {
  Sender::send_string(Warnings::to_json(warnings_), _socket);
}

fct::Ref<const Warnings> Warner::to_warnings_obj(
    const Poco::SharedPtr<Poco::JSON::Object>& _fingerprint) const {
  // The texts are copied here, so a later add on this Warner does not change the stored result.
  return fct::Ref<const Warnings>::make(
      _fingerprint,
      std::make_shared<const std::vector<std::string>>(warnings_));
}

}  // namespace communication
}  // namespace engine
