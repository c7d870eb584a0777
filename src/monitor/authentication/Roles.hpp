// The roles a user can hold.
#ifndef MONITOR_AUTHENTICATION_ROLES_HPP_
#define MONITOR_AUTHENTICATION_ROLES_HPP_

#include <string>

namespace monitor::authentication::roles {

/// A user's role; the stored roles are ADMIN and NORMAL.
using Role = std::string;

inline const Role ADMIN = "admin";
inline const Role NORMAL = "normal";
/// The role of a caller who is not in a register that holds users.
inline const Role UNAUTHORIZED = "unauthorized login attempt";

}  // namespace monitor::authentication::roles

#endif  // MONITOR_AUTHENTICATION_ROLES_HPP_
