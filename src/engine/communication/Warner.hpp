#ifndef ENGINE_COMMUNICATION_WARNER_HPP_
#define ENGINE_COMMUNICATION_WARNER_HPP_

// Collects the warnings of a data-model check and sends them.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SharedPtr.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/communication/Warnings.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace communication {

/// Collects the warnings of a data-model check and sends them.
class Warner {
 public:
  Warner() = default;
  ~Warner() = default;

  /// Appends one warning text.
  void add(const std::string& _warning) { warnings_.push_back(_warning); }

  /// Sends {"warnings_":[...]} as one string.
  void send(Poco::Net::StreamSocket* _socket) const;

  /// The stored form of the warnings, with the given fingerprint (shared).
  fct::Ref<const Warnings> to_warnings_obj(
      const Poco::SharedPtr<Poco::JSON::Object>& _fingerprint) const;

  /// The texts so far, in order.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<std::string> warnings_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_WARNER_HPP_
