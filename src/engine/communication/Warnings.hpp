#ifndef ENGINE_COMMUNICATION_WARNINGS_HPP_
#define ENGINE_COMMUNICATION_WARNINGS_HPP_

// The stored result of one data-model check, with the fingerprint of the
// pipeline and data it covered.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SharedPtr.h>

#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace communication {

/// The stored result of one data-model check, with the fingerprint of the
/// pipeline and data it covered. Never changed after it is made.
class Warnings {
 public:
  Warnings(const Poco::SharedPtr<Poco::JSON::Object>& _fingerprint,
           const std::shared_ptr<const std::vector<std::string>>& _warnings)
      : fingerprint_(_fingerprint), warnings_(_warnings) {}

  ~Warnings() = default;

  /// The fingerprint (shared, not copied).
  const Poco::SharedPtr<Poco::JSON::Object>& fingerprint() const {
    return fingerprint_;
  }

  /// The warning texts.
  const std::shared_ptr<const std::vector<std::string>>& warnings() const {
    return warnings_;
  }

  /// Sends {"warnings_":[...]} as one string.
  void send(Poco::Net::StreamSocket* _socket) const;

  /// The compact JSON text {"warnings_":[...]} of a list of texts.
  static std::string to_json(const std::vector<std::string>& _warnings);

 private:
  Poco::SharedPtr<Poco::JSON::Object> fingerprint_;
  std::shared_ptr<const std::vector<std::string>> warnings_;
};

}  // namespace communication
}  // namespace engine

#endif  // ENGINE_COMMUNICATION_WARNINGS_HPP_
