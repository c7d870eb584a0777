#ifndef MONITOR_DATA_USERVIEW_HPP_
#define MONITOR_DATA_USERVIEW_HPP_

// The records of the user pages.

#include <map>
#include <string>

#include "monitor/data/helpers/Write.hpp"

/// The records of the user pages.
namespace monitor::data::userview {

/// {"data": rows}, one row [user, role, ""] per user, sorted by name.
helpers::JsonValue new_users(const std::map<std::string, std::string>& _users);

/// The record of the page that manages users.
struct ManageUsersData {
  std::int64_t num_admin_users_ = 0;
  std::int64_t num_normal_users_ = 0;
  std::string role_;
  std::string username_;

  helpers::JsonValue to_json() const;
};

}  // namespace monitor::data::userview

#endif  // MONITOR_DATA_USERVIEW_HPP_
