#ifndef UTIL_ROLES_HPP_
#define UTIL_ROLES_HPP_

// The column roles of a data frame, listed once. Header-only and without
// dependencies, so that every layer (readers, containers, learners' data
// model, handlers) can include it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

/// What the columns of a role hold.
enum class RoleKind {
  codes,   // 32-bit codes of an encoding
  floats,  // doubles
  strings  // texts
};

/// One column role.
struct Role {
  /// The name commands, JSON and the saved column files use
  /// ("<name>_<position>").
  std::string_view name;

  /// What its columns hold.
  RoleKind kind;

  /// How messages name a column of the role ("... contains no <label>
  /// named ...").
  std::string_view label;
};

namespace roles {

inline constexpr char categorical[] = "categorical";
inline constexpr char join_key[] = "join_key";
inline constexpr char numerical[] = "numerical";
inline constexpr char target[] = "target";
inline constexpr char text[] = "text";
inline constexpr char time_stamp[] = "time_stamp";
inline constexpr char unused_float[] = "unused_float";
inline constexpr char unused_string[] = "unused_string";

/// Not a role of its own: commands may say "unused" for an unused float or
/// an unused string column, as the column's type decides.
inline constexpr char unused[] = "unused";

/// Every role, in the order in which a data frame keeps its columns.
inline constexpr std::array<Role, 8> all = {{
    {categorical, RoleKind::codes, "categorical column"},
    {join_key, RoleKind::codes, "join key"},
    {numerical, RoleKind::floats, "numerical column"},
    {target, RoleKind::floats, "target column"},
    {text, RoleKind::strings, "text column"},
    {time_stamp, RoleKind::floats, "time stamp"},
    {unused_float, RoleKind::floats, "unused float column"},
    {unused_string, RoleKind::strings, "unused string column"},
}};

/// The role of that name; nullptr for any other text ("unused" included).
constexpr const Role* find(std::string_view name) noexcept {
  for (const auto& role : all) {
    if (role.name == name) {
      return &role;
    }
  }
  return nullptr;
}

/// Whether the name is that of a role whose columns are of that kind.
constexpr bool holds(std::string_view name, RoleKind kind) noexcept {
  const auto* role = find(name);
  return role && role->kind == kind;
}

/// A saved frame's folder holds the columns of a role in the files named
/// this prefix and the column's position ("categorical_0", ...).
inline std::string file_prefix(const Role& role) {
  return std::string(role.name) + "_";
}

}  // namespace roles
}  // namespace util

#endif  // UTIL_ROLES_HPP_
