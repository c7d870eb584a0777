// The register of users: e-mail addresses with roles, each entry signed with
// the installation's signing key.

#include "monitor/authentication/Users.hpp"

#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/helpers/Files.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/authentication/Secret.hpp"

namespace monitor::authentication {

namespace json = api::commands::json;

namespace {

/// A member that is missing or null leaves the map empty; any value that is
/// not a text makes the whole file unreadable.
std::map<std::string, std::string> read_string_map(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  std::map<std::string, std::string> out;
  if (!_obj.has(_key) || _obj.get(_key).isEmpty()) return out;
  const auto inner = json::as_object(_obj.get(_key), _key);
  for (auto m = inner->begin(); m != inner->end(); ++m) {
    // The throw reaches the constructor, which then empties the whole register, not just this
    // entry.
    if (!m->second.isString()) {
      throw std::runtime_error("'" + m->first + "' is not a string");
    }
    out[m->first] = m->second.toString();
  }
  return out;
}

data::helpers::JsonValue to_object(
    const std::map<std::string, std::string>& _map) {
  data::helpers::JsonValue::Object o;
  // A std::map is walked in byte order of its keys, which gives the file its stable order of
  // members.
  for (const auto& [k, v] : _map) o.emplace_back(k, v);
  return data::helpers::JsonValue(std::move(o));
}

}  // namespace

Users::Users(std::string _path, std::string _signing_key)
    : path_(std::move(_path)), signing_key_(std::move(_signing_key)) {
  try {
    std::string text;
    if (data::helpers::read_file_if_exists(path_, &text)) {
      const auto obj = json::parse_object(text);
      user_map_ = read_string_map(*obj, "UserMap");
      verification_map_ = read_string_map(*obj, "VerificationMap");
    }
  } catch (const std::exception&) {
    // An unreadable register starts empty; it is rewritten at the next
    // change.
    user_map_.clear();
    // Both maps are cleared because the first may already be filled when reading the second
    // throws.
    verification_map_.clear();
  }
  // The names are gathered first, since delete_user erases from the map this loop walks and would
  // invalidate its iterator.
  std::vector<std::string> invalid;
  for (const auto& [user, role] : user_map_) {
    const auto it = verification_map_.find(user);
    // A role changed by hand in the file, say from "normal" to "admin", no longer matches its
    // stored signature, so that user is dropped.
    if (it == verification_map_.end() ||
        !authentication::secret::constant_time_equal(it->second,
                                                     sign(user, role))) {
      invalid.push_back(user);
    }
  }
  for (const auto& user : invalid) {
    try {
      // The user is erased from memory before the file is written, so a failed write still leaves
      // the user out for this run. Catching inside the loop lets the remaining names be dropped
      // too.
      delete_user(user);
    } catch (const std::exception& ex) {
      api::communication::log_line("Unable to rewrite the users file: " +
                                   std::string(ex.what()));
    }
  }
}

std::string Users::sign(const std::string& _user,
                        const roles::Role& _role) const {
  // The result depends on the signing key, so entries signed under an earlier key fail the check
  // at loading.
  return authentication::secret::hmac_sha256_hex(signing_key_, _user + _role);
}

void Users::add_user(const std::string& _user, const roles::Role& _role) {
  // A user who is already registered gets the new role. Role and signature must change together,
  // or the next start drops the entry.
  user_map_[_user] = _role;
  verification_map_[_user] = sign(_user, _role);
  write_to_file();
}

void Users::delete_user(const std::string& _user) {
  // Erasing an absent name does nothing, yet the file is still rewritten.
  user_map_.erase(_user);
  verification_map_.erase(_user);
  write_to_file();
}

void Users::delete_all() {
  user_map_.clear();
  verification_map_.clear();
  // The file stays in place, holding two empty maps.
  write_to_file();
}

std::string Users::to_json() const {
  return data::helpers::JsonValue(
             data::helpers::JsonValue::Object{
                 {"UserMap", to_object(user_map_)},
                 {"VerificationMap", to_object(verification_map_)}})
      .dump();
}

void Users::write_to_file() const {
  // Mode 0600 limits the file to its owner. Errors pass through to the caller after the maps have
  // already changed.
  data::helpers::write_file_atomic(path_, to_json(), 0600);
}

}  // namespace monitor::authentication
