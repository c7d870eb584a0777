// Black-box tests of saving and loading data frames when the project folder
// is damaged: a failed save keeps the frame saved before, and a load refuses
// column files whose codes the project's encodings do not hold.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::saved_not_loaded;

namespace fs = std::filesystem;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;

using kelto::test::array;

std::string read_file(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& _fname, const std::string& _bytes) {
  std::ofstream(_fname, std::ios::binary | std::ios::trunc) << _bytes;
}

class ProjectManagerFramesTest : public testing::Test {
 protected:
  ProjectManagerFramesTest() {
    dir_ = engine_.root() + "/files";
    fs::create_directories(dir_);
  }

  /// DataFrame.read_csv of one file with categorical, join-key and
  /// numerical columns.
  std::string read_csv(const std::string& _name, const std::string& _content,
                       const std::vector<std::string>& _categorical,
                       const std::vector<std::string>& _join_keys,
                       const std::vector<std::string>& _numerical) {
    const auto fname = dir_ + "/" + _name + ".csv";
    write_file(fname, _content);
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({}));
    cmd->set("append_", false);
    cmd->set("categorical_", array(_categorical));
    cmd->set("join_keys_", array(_join_keys));
    cmd->set("numerical_", array(_numerical));
    for (const auto* role : {"targets_", "text_", "time_stamps_",
                             "unused_floats_", "unused_strings_"}) {
      cmd->set(role, array({}));
    }
    return request(engine_.port(), *cmd);
  }

  std::string cmd(const std::string& _type, const std::string& _name) {
    return request(engine_.port(), *make_cmd(_type, _name));
  }

  /// The rows of DataFrame.get_content as JSON text.
  std::string content(const std::string& _name) {
    Poco::JSON::Object::Ptr extra = new Poco::JSON::Object();
    extra->set("draw_", 1);
    extra->set("start_", 0);
    extra->set("length_", 100);
    const auto reply = request(
        engine_.port(), *make_cmd("DataFrame.get_content", _name, extra));
    const auto obj = parse_object(reply);
    std::ostringstream stream;
    obj->getArray("data")->stringify(stream);
    return stream.str();
  }

  std::string data_dir() const { return engine_.project_dir() + "data/"; }

  EngineProcess engine_;
  std::string dir_;
};

TEST_F(ProjectManagerFramesTest, FailedSaveKeepsTheFrameSavedBefore) {
  ASSERT_EQ(read_csv("f", "c,x\na,1\nb,2\n", {"c"}, {}, {"x"}), "Success!");
  const auto before = content("f");
  ASSERT_EQ(cmd("DataFrame.save", "f"), "Success!");

  // The next save needs the join keys' encoding file, but a folder stands
  // where it would go.
  const auto blocked = engine_.project_dir() + "join_keys_encoding";
  ASSERT_FALSE(fs::exists(blocked));
  fs::create_directories(blocked + "/in_the_way");

  ASSERT_EQ(read_csv("f", "c,x,k\nnew,3,key\n", {"c"}, {"k"}, {"x"}),
            "Success!");
  const auto reply = cmd("DataFrame.save", "f");
  EXPECT_NE(reply, "Success!");
  EXPECT_NE(reply.find(blocked), std::string::npos) << reply;

  fs::remove_all(blocked);
  engine_.restart();

  EXPECT_EQ(cmd("DataFrame.load", "f"), "Success!");
  EXPECT_EQ(content("f"), before);
}

TEST_F(ProjectManagerFramesTest, LoadRefusesCodesOutsideTheEncodings) {
  ASSERT_EQ(read_csv("f", "c,x\na,1\nb,2\n", {"c"}, {}, {"x"}), "Success!");
  ASSERT_EQ(cmd("DataFrame.save", "f"), "Success!");
  const auto before = content("f");
  const auto file = data_dir() + "f/categorical_0";
  const auto saved = read_file(file);
  ASSERT_GE(saved.size(), 16u);

  // The column file: the row count, then the codes, 4 bytes big-endian each.
  // The second row's code is replaced.
  struct Case {
    std::int32_t code;
    bool loads;
  };
  for (const auto& c :
       std::vector<Case>{{1000000, false},
                         {std::numeric_limits<std::int32_t>::max(), false},
                         {-2, false},
                         {2, false},
                         {-1, true}}) {
    SCOPED_TRACE(c.code);
    auto bytes = saved;
    const auto u = static_cast<std::uint32_t>(c.code);
    for (int k = 0; k < 4; ++k) {
      bytes[12 + k] = static_cast<char>((u >> (8 * (3 - k))) & 0xff);
    }
    write_file(file, bytes);

    const auto reply = cmd("DataFrame.load", "f");
    if (c.loads) {
      EXPECT_EQ(reply, "Success!");
      EXPECT_NE(content("f"), before);
      // Back to the saved frame for the next case.
      write_file(file, saved);
      ASSERT_EQ(cmd("DataFrame.load", "f"), "Success!");
      continue;
    }
    EXPECT_NE(reply.find("'" + file + "'"), std::string::npos) << reply;
    EXPECT_NE(reply.find(" " + std::to_string(c.code) + " "), std::string::npos)
        << reply;
    // The frame in memory stays as it was.
    EXPECT_EQ(content("f"), before);
  }

  // An emptied encoding file: after a restart no code is known.
  write_file(file, saved);
  write_file(engine_.project_dir() + "categories", "");
  engine_.restart();
  const auto reply = cmd("DataFrame.load", "f");
  EXPECT_NE(reply.find("'" + file + "'"), std::string::npos) << reply;
  EXPECT_EQ(cmd("DataFrame.nrows", "f"), saved_not_loaded("f"));
}

}  // namespace
