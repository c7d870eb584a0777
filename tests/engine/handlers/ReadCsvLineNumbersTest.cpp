// Black-box test: DataFrame.read_csv and Database.read_csv name a line of
// the wrong width by the same number, the one an editor shows for it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/handlers/DatabaseTestSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::db;

/// How often the text occurs in the output.
std::size_t occurrences(const std::string& _output, const std::string& _text) {
  std::size_t n = 0;
  for (auto pos = _output.find(_text); pos != std::string::npos;
       pos = _output.find(_text, pos + _text.size())) {
    ++n;
  }
  return n;
}

class ReadCsvLineNumbersTest : public ::testing::Test {
 protected:
  std::string write_file(const std::string& _name, const std::string& _text) {
    const auto path = engine_.root() + "/" + _name;
    std::ofstream(path, std::ios::binary) << _text;
    return path;
  }

  /// Waits (at most 20 s) until the engine has written the text _count
  /// times.
  bool wait_for_count(const std::string& _text, std::size_t _count) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (occurrences(engine_.output(), _text) < _count) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  EngineProcess engine_;
};

TEST_F(ReadCsvLineNumbersTest, BothCommandsNameTheLineAnEditorShows) {
  ASSERT_EQ(execute(engine_.port(), "default",
                    "CREATE TABLE t (a TEXT, b TEXT, c TEXT);"),
            "Success!");

  struct Case {
    std::string content;
    bool header;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"a,b,c\n1,2,3\n4,5\n", true, 3},
      // Without a header line the first line is line 1 all the same.
      {"1,2,3\n4,5\n", false, 2},
      // A quoted field over two lines and an empty line come before.
      {"a,b,c\n1,\"two\nlines\",x\n3,4,y\n\n5,6\n7,8,z\n", true, 6},
      // A record that spans lines is named by its first line.
      {"a,b,c\n1,2,3\n\"p\nq\",5\n", true, 3},
      // Windows line ends and a byte order mark change nothing.
      {"\xEF\xBB\xBF"
       "a,b,c\r\n1,2,3\r\n\r\n4,5\r\n",
       true, 4},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.content);
    const auto fname =
        write_file("bad" + std::to_string(i) + ".csv", c.content);
    const std::string message = "Corrupted line: " + std::to_string(c.line) +
                                ". Expected 3 fields, saw 2.";

    auto frame = make_cmd("DataFrame.read_csv", "f");
    frame->set("fnames_", texts({fname}));
    frame->set("num_lines_read_", 0);
    frame->set("quotechar_", "\"");
    frame->set("sep_", ",");
    frame->set("skip_", 0);
    frame->set("time_formats_", texts({}));
    frame->set("append_", false);
    for (const auto* role :
         {"categorical_", "join_keys_", "numerical_", "targets_", "text_",
          "time_stamps_", "unused_floats_"}) {
      frame->set(role, texts({}));
    }
    frame->set("unused_strings_", texts({"a", "b", "c"}));
    if (!c.header) {
      frame->set("colnames_", texts({"a", "b", "c"}));
    }
    const auto frame_reply = request(engine_.port(), *frame);
    EXPECT_NE(frame_reply.find(message), std::string::npos) << frame_reply;

    // The database load leaves the line out and says so on its output.
    const auto before = occurrences(engine_.output(), message);
    auto database = with({{"conn_id_", "default"},
                          {"fnames_", texts({fname})},
                          {"num_lines_read_", 0},
                          {"quotechar_", "\""},
                          {"sep_", ","},
                          {"skip_", 0}});
    if (!c.header) {
      database->set("colnames_", texts({"a", "b", "c"}));
    }
    EXPECT_EQ(status(engine_.port(), "Database.read_csv", "t", database),
              "Success!");
    EXPECT_TRUE(wait_for_count(message, before + 1)) << message << "\n"
                                                     << engine_.output();
  }
}

}  // namespace
