#ifndef MONITOR_AUTHENTICATION_USERS_HPP_
#define MONITOR_AUTHENTICATION_USERS_HPP_

// The register of users: e-mail addresses with roles, each entry signed with
// the installation's signing key.

#include <map>
#include <string>

#include "monitor/authentication/Roles.hpp"

namespace monitor::authentication {

/// The register of users: e-mail addresses with roles, each entry signed
/// with the installation's signing key. No password is kept anywhere.
/// Not locked by itself: the Authenticator calls it under its lock.
class Users {
 public:
  /// Loads the users file and drops (and rewrites the file without) every
  /// user whose signature is missing or does not match. An unreadable or
  /// undecodable file gives an empty register. Never fails.
  Users(std::string _path, std::string _signing_key);

  /// Sets the role and signature of the user and rewrites the file; the
  /// in-memory change stays when the write fails (which throws).
  void add_user(const std::string& _user, const roles::Role& _role);

  /// Removes the user (when present) and rewrites the file.
  void delete_user(const std::string& _user);

  /// Empties the register and rewrites the file.
  void delete_all();

  /// The signature of a user with a role: HMAC-SHA256 over the user name
  /// immediately followed by the role, in hexadecimal.
  std::string sign(const std::string& _user, const roles::Role& _role) const;

  const std::map<std::string, roles::Role>& user_map() const {
    return user_map_;
  }
  const std::map<std::string, std::string>& verification_map() const {
    return verification_map_;
  }

  /// The file's text: {"UserMap":{...},"VerificationMap":{...}}, members in
  /// byte order.
  std::string to_json() const;

 private:
  void write_to_file() const;

  std::string path_;
  std::string signing_key_;
  std::map<std::string, roles::Role> user_map_;
  std::map<std::string, std::string> verification_map_;
};

}  // namespace monitor::authentication

#endif  // MONITOR_AUTHENTICATION_USERS_HPP_
