// Tests of src/io/Sniffer.hpp: types only widen; sniffs files and reports
// corrupted lines; header only leaves types unknown and skip passes over lines.

#include <gtest/gtest.h>

#include <Poco/TemporaryFile.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io/CSVReader.hpp"
#include "io/S3Reader.hpp"
#include "io/Sniffer.hpp"

namespace {

using transpilation::Datatype;
using Sniffer = io::Sniffer<io::CSVReader>;

// GoogleTest builds a new fixture object for each test, so each gets its own directory and names
// such as "a.csv" can be used again.
class SnifferTest : public testing::Test {
 protected:
  SnifferTest() : dir_(Poco::TemporaryFile::tempName()) {
    std::filesystem::create_directories(dir_);
  }
  ~SnifferTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& _name, const std::string& _content) {
    const auto fname = dir_ + "/" + _name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its name is returned.
    std::ofstream(fname, std::ios::binary) << _content;
    return fname;
  }
  // Supplies the settings the tests share: comma, double quote and table name "t". The constructor
  // itself can throw, as it does for an empty file list.
  static Sniffer make(
      const std::vector<std::string>& _files, std::size_t _lines = 0,
      std::size_t _skip = 0,
      std::optional<std::vector<std::string>> _names = std::nullopt,
      const std::string& _dialect = "python") {
    return Sniffer(_names, Poco::JSON::Object(), _dialect, _files, _lines, '"',
                   ',', _skip, "t");
  }

  std::string dir_;
};

TEST_F(SnifferTest, TypesOnlyWiden) {
  struct Case {
    std::vector<std::string> fields;
    Datatype type;
  };
  // Types move from integer to double to string and never back: after 2.5 a 1 leaves the type at
  // double. Blanks around a number are ignored, but an empty field makes the column a string. 007
  // and true count as double, as does 3000000000, which exceeds the 32-bit maximum of 2147483647.
  const std::vector<Case> cases = {
      {{"1", "2"}, Datatype::integer},
      {{"1", "2.5"}, Datatype::double_precision},
      {{"2.5", "1"}, Datatype::double_precision},
      {{"1", "x"}, Datatype::string},
      {{"1", ""}, Datatype::string},
      {{" 7 "}, Datatype::integer},
      {{"007"}, Datatype::double_precision},
      {{"1e3"}, Datatype::double_precision},
      {{"true", "false"}, Datatype::double_precision},
      {{"3000000000"}, Datatype::double_precision},
      {{"2021-01-05"}, Datatype::string},
      {{"x", "1"}, Datatype::string},
  };
  for (const auto& c : cases) {
    // The unknown type is the starting point, so the first field alone sets the type and later
    // ones can only widen it.
    auto type = Datatype::unknown_type;
    for (const auto& f : c.fields) {
      type = Sniffer::update_type(type, f);
    }
    EXPECT_EQ(type, c.type) << testing::PrintToString(c.fields);
  }
}

TEST_F(SnifferTest, SniffsFilesAndReportsCorruptedLines) {
  // Column c holds 2.5 and 3 here and would be a double; only "abc" in the second file makes it a
  // string, so types must carry over between files. Column d is a string because of the empty
  // field in its first row.
  const auto f1 = write("a.csv", "a,b,c,d\n1,x,2.5,\n\n2,y,3,7\n3,z,1\n");
  const auto f2 = write("b.csv", "a,b,c,d\n4,w,abc,8\n");

  testing::internal::CaptureStdout();
  const auto [names, types] = make({f1, f2}).sniff_types();
  const auto out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(types, (std::vector<Datatype>{Datatype::integer, Datatype::string,
                                          Datatype::string, Datatype::string}));
  // The number is not that of the physical line: the short row is the fifth line of a.csv but the
  // third non-blank record after the header. The blank line is passed over.
  EXPECT_NE(out.find("Corrupted line: 3. Expected 4 fields, saw 3."),
            std::string::npos);

  const auto statement = make({f1}).sniff();
  // sniff() runs the same detection and turns it into a statement, here in the "python" dialect,
  // which lists the numeric column a under unused_float.
  EXPECT_NE(statement.find("unused_float"), std::string::npos);
  EXPECT_NE(statement.find("\"a\""), std::string::npos);
}

TEST_F(SnifferTest, HeaderOnlyLeavesTypesUnknownAndSkipPassesOverLines) {
  const auto header_only = write("h.csv", "a,b\n");
  // The names are known from the header, but no field was seen that could change the starting
  // type.
  EXPECT_EQ(
      make({header_only}).sniff_types().second,
      (std::vector<Datatype>{Datatype::unknown_type, Datatype::unknown_type}));

  const auto skipped = write("s.csv", "a\nword\n\nother\n1\n2\n");
  // Skipping 2 passes over "word" and "other". The blank line between them does not count as one
  // of the two; otherwise "other" would be read and make the column a string.
  EXPECT_EQ(make({skipped}, 0, 2).sniff_types().second,
            (std::vector<Datatype>{Datatype::integer}));

  // Two lines to sniff read the header and one line.
  const auto limited = write("l.csv", "a\n1\nword\n");
  // The third line would have widened the type to string, so an integer proves that reading
  // stopped in time.
  EXPECT_EQ(make({limited}, 2).sniff_types().second,
            (std::vector<Datatype>{Datatype::integer}));
}

TEST_F(SnifferTest, InconsistentHeadersFail) {
  const auto f1 = write("a.csv", "a,b\n1,2\n");
  // The same names in another order are refused: columns are matched by position against the
  // header of the first file.
  const auto f2 = write("b.csv", "b,a\n1,2\n");
  const auto f3 = write("c.csv", "a\n1\n");
  try {
    make({f1, f2}).sniff_types();
    FAIL();
  } catch (const std::exception& e) {
    // Columns are numbered from 1, and the message names the later file, the one that deviates.
    EXPECT_EQ(
        std::string(e.what()),
        "Column 1 in '" + f2 + "' has wrong name. Expected 'a', saw 'b'.");
  }
  try {
    make({f1, f3}).sniff_types();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Wrong number of columns in '" + f3 + "'. Expected 2, saw 1.");
  }
  // Thrown by the constructor, as sniff_types() is not called.
  EXPECT_THROW(make({}), std::runtime_error);
}

TEST_F(SnifferTest, S3ObjectsNeedKeysAndPassTheLibrarysError) {
  using S3Sniffer = io::Sniffer<io::S3Reader>;
  EXPECT_THROW(S3Sniffer("bucket", std::nullopt, Poco::JSON::Object(), "python",
                         {}, 10, "region", ',', 0, "t"),
               std::runtime_error);
  // Construction with a key must succeed, as it stands outside the try block; the error is
  // expected from sniff().
  const S3Sniffer sniffer("bucket", std::nullopt, Poco::JSON::Object(),
                          "python", {"key.csv"}, 10, "region", ',', 0, "t");
  try {
    sniffer.sniff();
    FAIL();
  } catch (const std::exception& e) {
    // The wording is left open; the test asks only for some message.
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

}  // namespace
