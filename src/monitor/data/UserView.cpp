// The records of the user pages.

#include "monitor/data/UserView.hpp"

namespace monitor::data::userview {

using helpers::JsonValue;

// Builds the JSON records of the user pages: new_users turns a name-to-role map into table rows,
// and ManageUsersData::to_json writes out the counts and names its owner has filled in.
JsonValue new_users(const std::map<std::string, std::string>& _users) {
  // The map is ordered by name already.
  JsonValue::Array rows;
  for (const auto& [user, role] : _users) {
    rows.emplace_back(JsonValue::Array{user, role, ""});
  }
  return JsonValue(JsonValue::Object{{"data", JsonValue(std::move(rows))}});
}

// The counts are written as stored and not derived from a user map; "ClientID" and "UserPoolID"
// are always empty texts.
JsonValue ManageUsersData::to_json() const {
  return JsonValue(JsonValue::Object{{"ClientID", ""},
                                     {"NumAdminUsers", num_admin_users_},
                                     {"NumNormalUsers", num_normal_users_},
                                     {"Role", role_},
                                     {"Username", username_},
                                     {"UserPoolID", ""}});
}

}  // namespace monitor::data::userview
