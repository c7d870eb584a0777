// The role table against the data frame that files its columns by it.

#include "util/Roles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::containers::DataFrame;
using util::Role;
using util::RoleKind;
namespace roles = util::roles;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;
using kelto::test::TempDir;

// The loop takes each role by reference because the lookup is checked by address: find must return
// the entry inside roles::all itself, and a copy of the entry would never compare equal.
TEST(Roles, NamesAreUniqueAndFoundByName) {
  std::set<std::string_view> names;
  for (const auto& role : roles::all) {
    EXPECT_TRUE(names.insert(role.name).second) << role.name;
    EXPECT_EQ(roles::find(role.name), &role);
    EXPECT_TRUE(roles::holds(role.name, role.kind));
  }
  // The set drops duplicates, so this count holds only with eight distinct names; a role added to
  // or taken from the table changes it.
  EXPECT_EQ(names.size(), 8u);
  // Near misses of real names: another case, a plural, a space for the underscore, a trailing
  // underscore. The lookup matches whole names exactly and answers null otherwise.
  for (const std::string_view other :
       {"unused", "", "Categorical", "join_keys", "time stamp", "target_"}) {
    EXPECT_EQ(roles::find(other), nullptr) << other;
  }
  EXPECT_FALSE(roles::holds(roles::text, RoleKind::floats));
}

TEST(Roles, EveryRoleFilesItsColumnsWhereTheFrameKeepsThem) {
  // One column per role, added through the role's name and kind; the frame
  // then names the role of each column, lists it in the role's order, saves
  // it under the role's file prefix and loads it back there.
  TempDir dir;
  auto df = new_frame("df");
  for (const auto& role : roles::all) {
    // The column name is derived from the role, so the checks after the visit and after the reload
    // can rebuild it without a list of their own.
    const std::string name = "col_" + std::string(role.name);
    const std::string role_name(role.name);
    // The three kinds have different value types, so each needs its own add call. The -1 is the
    // code of a missing category and needs no entry in an encoding.
    switch (role.kind) {
      case RoleKind::codes:
        df.add_int_column(make_column<std::int32_t>({-1}, name), role_name);
        break;
      case RoleKind::floats:
        df.add_float_column(make_column<double>({1.0}, name), role_name);
        break;
      case RoleKind::strings:
        df.add_string_column(make_strings({"s"}, name), role_name);
        break;
    }
    EXPECT_EQ(df.role(name), role.name);
  }

  std::vector<std::string> visited;
  df.for_each_role([&](const Role& role, const auto& columns) {
    visited.push_back(std::string(role.name));
    // A failed ASSERT leaves only this lambda, not the test; it keeps columns[0] from being read
    // in an empty list.
    ASSERT_EQ(columns.size(), 1u) << role.name;
    EXPECT_EQ(columns[0].name(), "col_" + std::string(role.name));
    using Value = typename std::decay_t<decltype(columns[0])>::value_type;
    // The visitor is instantiated once per column type, so the kind is worked out from the static
    // value type and compared with the one the table states.
    const auto kind = std::is_same_v<Value, std::int32_t> ? RoleKind::codes
                      : std::is_same_v<Value, double>     ? RoleKind::floats
                                                          : RoleKind::strings;
    EXPECT_EQ(kind, role.kind) << role.name;
  });
  ASSERT_EQ(visited.size(), roles::all.size());
  for (std::size_t i = 0; i < visited.size(); ++i) {
    EXPECT_EQ(visited[i], roles::all[i].name);
  }

  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  auto loaded = new_frame("df", df.categories(), df.join_keys_encoding());
  loaded.load(dir.str() + "data/df/");
  for (const auto& role : roles::all) {
    // Files are numbered within their role, so with one column per role each prefix is followed by
    // 0.
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "data/df/" +
                                        roles::file_prefix(role) + "0"))
        << role.name;
    EXPECT_EQ(loaded.role("col_" + std::string(role.name)), role.name);
  }
}

TEST(Roles, MessagesNameTheColumnByItsRole) {
  auto df = new_frame("df");
  struct Case {
    std::string role;
    std::string label;
  };
  for (const auto& c :
       std::vector<Case>{{"categorical", "categorical column"},
                         {"join_key", "join key"},
                         {"numerical", "numerical column"},
                         {"target", "target column"},
                         {"text", "text column"},
                         {"time_stamp", "time stamp"},
                         {"unused", "unused float column"},
                         {"unused_float", "unused float column"},
                         {"unused_string", "unused string column"}}) {
    const auto* role = roles::find(c.role);
    // "unused" is no entry of the table, so find gives null and the float accessor is used; the
    // frame still accepts the word and reports an "unused float column".
    const auto kind = role ? role->kind : RoleKind::floats;
    const auto error = kelto::test::error_of([&] {
      switch (kind) {
        case RoleKind::codes:
          df.int_column("nope", c.role);
          break;
        case RoleKind::floats:
          df.float_column("nope", c.role);
          break;
        case RoleKind::strings:
          df.string_column("nope", c.role);
          break;
      }
    });
    EXPECT_EQ(error,
              "Data frame 'df' contains no " + c.label + " named 'nope'!")
        << c.role;
  }
}

}  // namespace
