// The deployed-pipeline request body located without a tree, and error
// texts made fit for web users.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "monitor/data/httpendpoint/RequestBody.hpp"
#include "monitor/views/Http.hpp"

namespace {

namespace he = monitor::data::httpendpoint;

// Feeds raw JSON text to scan_request and checks which parts it locates, which it marks as refused
// or without rows, and which bodies it rejects with BodyError. The tables it returns point into
// the body, so the body has to outlive the result. The PublicMessage tests cover the other half,
// error texts whose bytes and paths are changed before users see them. The last test runs
// scan_request over stored seed files.
TEST(RequestBody, TablesAreSlicesOfTheBodyAsSent) {
  const std::string body =
      " {\"timeFormats\":[\"%Y\",\"a\\u00e9\\ud83d\\ude00\"],\"Population\":"
      "{\"x\":[1, 2.5e-3],\"s\":[\"\xc3\xa4\"]} ,"
      "\"peripheral\":[{\"y\":[]},{\"z\":[null]}]}\n";
  const auto r = he::scan_request(body);
  ASSERT_TRUE(r.population_);
  EXPECT_EQ(r.population_->text_, "{\"x\":[1, 2.5e-3],\"s\":[\"\xc3\xa4\"]}");
  // Equal addresses prove that the table is a view into the body and not a copy. The key is
  // spelled Population here, so a key of other case is accepted when no exact one exists.
  EXPECT_EQ(r.population_->text_.data(), body.data() + body.find("{\"x\""));
  EXPECT_FALSE(r.population_->no_rows_);
  ASSERT_EQ(r.peripheral_.size(), 2u);
  EXPECT_EQ(r.peripheral_[0].text_, "{\"y\":[]}");
  // An empty column means no rows, but a column holding a single null still has one, so the second
  // table is not checked as empty.
  EXPECT_TRUE(r.peripheral_[0].no_rows_);
  EXPECT_EQ(r.peripheral_[1].text_, "{\"z\":[null]}");
  // Unlike the tables, time formats are decoded: the escape u00e9 becomes two UTF-8 bytes, and the
  // surrogate pair d83d de00 becomes one four-byte character.
  EXPECT_EQ(r.time_formats_,
            (std::vector<std::string>{"%Y", "a\xc3\xa9\xf0\x9f\x98\x80"}));
}

TEST(RequestBody, WithoutTimeFormatsTimeStampsAreReadAsThePagesWriteThem) {
  const std::vector<std::string> pages = {"%Y-%m-%dT%H:%M:%S%z",
                                          "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};
  // A missing key and an explicit null both give the defaults.
  EXPECT_EQ(he::scan_request("{}").time_formats_, pages);
  EXPECT_EQ(he::scan_request("{\"timeFormats\":null}").time_formats_, pages);
  // An empty list is a choice: numbers only.
  EXPECT_TRUE(he::scan_request("{\"timeFormats\":[]}").time_formats_.empty());
  EXPECT_EQ(he::scan_request("{\"timeFormats\":[\"%Y\"]}").time_formats_,
            std::vector<std::string>{"%Y"});
}

TEST(RequestBody, AnExactKeyWinsOverOneOfOtherCaseAndTheLastRepeatCounts) {
  const auto r = he::scan_request(
      "{\"POPULATION\":{\"a\":[1]},\"population\":{\"b\":[1]},"
      "\"population\":{\"c\":[1]}}");
  ASSERT_TRUE(r.population_);
  // POPULATION is passed over because the exact key is present, and of the two exact ones the
  // later wins, leaving column c.
  EXPECT_EQ(r.population_->text_, "{\"c\":[1]}");
  // A null table counts as absent, just like a missing key.
  EXPECT_FALSE(he::scan_request("{\"population\":null}").population_);
  EXPECT_FALSE(he::scan_request("{}").population_);
}

TEST(RequestBody, NamesOfStoredDataAndQueriesAreMarkedRefused) {
  struct Case {
    std::string population;
    bool refused;
    bool no_rows;
  };
  // A string under df, in either case, or under query marks the table as refused, while an array
  // under the same names is an ordinary column. no_rows_ needs at least one column and all of them
  // empty, so an empty object and a bare array both give false.
  for (const auto& c : std::vector<Case>{
           {"{\"df\":\"stored\"}", true, false},
           {"{\"DF\":\"stored\"}", true, false},
           {"{\"query\":\"SELECT 1\"}", true, false},
           {"{\"df\":[1,2],\"query\":[]}", false, false},
           {"{\"df\":[],\"x\":[]}", false, true},
           {"{}", false, false},
           {"[1,2]", false, false},
       }) {
    const auto r = he::scan_request("{\"population\":" + c.population + "}");
    ASSERT_TRUE(r.population_) << c.population;
    EXPECT_EQ(r.population_->refused_.has_value(), c.refused) << c.population;
    EXPECT_EQ(r.population_->no_rows_, c.no_rows) << c.population;
  }
}

TEST(RequestBody, BrokenBodiesGetAPlainErrorThatNamesTheByte) {
  // The cases cover broken grammar, bad numbers and escapes, invalid UTF-8, text after the closing
  // brace, and valid JSON of the wrong shape, such as an object where peripheral needs a list.
  for (const std::string body : {"",
                                 "   ",
                                 "[1]",
                                 "{\"population\":",
                                 "{\"population\":{\"x\":[1,]}}",
                                 "{\"a\":01}",
                                 "{\"a\":1.}",
                                 "{\"a\":-}",
                                 "{\"a\":tru}",
                                 "{\"a\":\"\x01\"}",
                                 "{\"a\":\"\\x\"}",
                                 "{\"a\":\"\\ud800\"}",
                                 "{\"a\":\"\xff\"}",
                                 "{\"a\":\"\xc3\"}",
                                 "{\"a\":\"\xed\xa0\x80\"}",
                                 "{\"a\":1} x",
                                 "{\"a\":1}{}",
                                 "{'a':1}",
                                 "{\"a\" 1}",
                                 "{\"peripheral\":{\"x\":[1]}}",
                                 "{\"timeFormats\":[1]}",
                                 "{\"timeFormats\":\"%Y\"}"}) {
    try {
      he::scan_request(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const he::BodyError& ex) {
      const std::string what = ex.what();
      EXPECT_FALSE(what.empty());
      // The unsigned type matters: where plain char is signed, a byte above 0x7f would be negative
      // and pass the comparison. The message must stay ASCII even when the body is not.
      for (const unsigned char c : what) {
        EXPECT_LT(c, 0x80) << what;
      }
    }
  }
}

TEST(RequestBody, NestingBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
  // A parser that recursed without a limit could crash the whole test program here instead of
  // throwing. The limit lies somewhere between the 100 levels accepted below and these 100000.
  const std::string deep = "{\"population\":" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  EXPECT_THROW(he::scan_request(deep), he::BodyError);
  const std::string fine =
      "{\"population\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_NO_THROW(he::scan_request(fine));
}

TEST(PublicMessage, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(monitor::views::public_message("a\xff"
                                           "b"),
            "a\xef\xbf\xbd"
            "b");
  // A sequence cut short after two valid bytes becomes one replacement character.
  EXPECT_EQ(monitor::views::public_message("\xc3\xa4\xe2\x82"),
            "\xc3\xa4\xef\xbf\xbd");
  // An encoded surrogate becomes three, one per byte, because a0 may not follow ed.
  EXPECT_EQ(monitor::views::public_message("\xed\xa0\x80"),
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(monitor::views::public_message("plain \xf0\x9f\x98\x80"),
            "plain \xf0\x9f\x98\x80");
}

TEST(PublicMessage, ServerFoldersAreCutFromPaths) {
  const auto cwd = std::filesystem::current_path().string();
  const auto run = std::filesystem::current_path().parent_path().string();
  monitor::views::set_project_directory_for_messages("/srv/kelto/projects/");
  // The working directory lies inside its parent, so the longer prefix has to win. Cutting the
  // parent first would leave the name of the working folder in front of a.csv.
  EXPECT_EQ(monitor::views::public_message("open " + cwd + "/a.csv: gone"),
            "open a.csv: gone");
  EXPECT_EQ(monitor::views::public_message("'" + run + "/other/b' is bad"),
            "'other/b' is bad");
  // For the project directory the last folder name is kept, so users still see projects/p/sql.
  EXPECT_EQ(monitor::views::public_message(
                "mkdir /srv/kelto/projects/p/sql: File exists"),
            "mkdir projects/p/sql: File exists");
  // Only whole folder names are cut.
  EXPECT_EQ(monitor::views::public_message("/srv/kelto/projectsX/y"),
            "/srv/kelto/projectsX/y");
}

}  // namespace

namespace {

// The fuzzing seeds (tests/monitor/fuzz/seeds/, where found crashes go
// once fixed): each is located or refused with BodyError, nothing else.
TEST(RequestBody, EveryFuzzingSeedIsLocatedOrRefused) {
  const std::filesystem::path dir =
      std::filesystem::path(KELTO_SOURCE_DIR) / "tests/monitor/fuzz/seeds/body";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps the bytes as stored, so line endings are not translated on any platform.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses stop the compiler from reading this line as a function declaration.
    const std::string body((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    try {
      const auto r = he::scan_request(body);
      if (r.population_) {
        // A located table must occur word for word in the seed. Exceptions other than BodyError
        // are not caught here and fail the test.
        EXPECT_NE(body.find(r.population_->text_), std::string::npos);
      }
    } catch (const he::BodyError&) {
      // Refused with a message: fine.
    }
    ++seen;
  }
  // Without a minimum count, an empty seed folder would pass unnoticed.
  EXPECT_GE(seen, 5u);
}

}  // namespace
