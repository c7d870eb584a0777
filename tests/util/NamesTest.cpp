// The checks of names that become paths, and their printable form in
// messages.

#include "util/Names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TextChecks.hpp"

namespace {

using util::check_name;
using util::printable;

// Feeds literal names to the checks and compares the full message text, so any change of wording
// fails here. error_of gives the text of the error that a call raises, and an empty text stands
// for an accepted name. The same printable form that the messages quote is then tested by itself,
// since a name with a NUL or a control character must still be readable in a message.
TEST(Names, CheckName) {
  const std::string rest =
      "' is not allowed: a name must not be '.' or '..' and must not contain "
      "'/', '\\' or control characters.";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"df", ""},
      {"a.b", ""},
      {"...", ""},
      {"Übersicht 2021", ""},
      {"", "Data frame name can not be an empty string!"},
      {".", "Data frame name '." + rest},
      {"..", "Data frame name '.." + rest},
      {"a/b", "Data frame name 'a/b" + rest},
      {"a\\b", "Data frame name 'a\\b" + rest},
      {std::string("df1\0x", 5), "Data frame name 'df1\\x00x" + rest},
      {"tab\there", "Data frame name 'tab\\x09here" + rest},
      {"del\x7f", "Data frame name 'del\\x7f" + rest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelto::test::error_of([&] { check_name(c.name, "Data frame"); }),
              c.error)
        << printable(c.name);
  }
}

TEST(Names, UserNamesMayNotCarryMarkers) {
  EXPECT_EQ(kelto::test::error_of(
                [] { util::check_user_name("a$KELTO_b", "Column"); }),
            "Column name 'a$KELTO_b' is not allowed: names must not contain "
            "'$KELTO_', which marks the names that the engine generates.");
  // Only the whole marker with its final underscore is refused, so this shorter name passes.
  EXPECT_EQ(
      kelto::test::error_of([] { util::check_user_name("$KELTO", "Column"); }),
      "");
}

TEST(Names, PrintableKeepsEveryByteVisible) {
  EXPECT_EQ(printable("plain"), "plain");
  // The length 4 counts the NUL; without it the string would end after "a".
  EXPECT_EQ(printable(std::string("a\0b\n", 4)), "a\\x00b\\x0a");
  // Bytes of UTF-8 characters are no control characters.
  EXPECT_EQ(printable("Grüße"), "Grüße");
}

}  // namespace
