// Loading and removing saved data frames in the project folder.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/TemporaryFile.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/handlers/FileHandler.hpp"
#include "fct/Ref.hpp"

namespace {

namespace fs = std::filesystem;
using engine::containers::DataFrame;
using engine::containers::Encoding;
using engine::handlers::FileHandler;

// Calls FileHandler directly, without an engine process or a network, on a project folder in a
// temporary place. The fixture holds what the calls share: the options that lead to the folders,
// the two encodings, and the map of loaded frames. Loading reads from the data folder and returns
// a frame, while removing works on the map and the disk.
class FramesFileHandlerTest : public testing::Test {
 protected:
  // tempName() only makes up a name and creates nothing. The options must be set before
  // project_directory() is used to create the folders.
  FramesFileHandlerTest() : root_(Poco::TemporaryFile::tempName() + "/") {
    options_.all_projects_directory_ = root_;
    options_.project_ = "p";
    FileHandler::create_project_directory(options_.project_directory());
  }

  ~FramesFileHandlerTest() override {
    // With an error code, remove_all reports failures without throwing, so a failed cleanup does
    // not end the test program from a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string data_dir() const {
    return options_.project_directory() + "data/";
  }

  std::string root_;
  engine::config::Options options_;
  fct::Ref<Encoding> categories_ = fct::Ref<Encoding>::make();
  fct::Ref<Encoding> join_keys_ = fct::Ref<Encoding>::make();
  std::map<std::string, DataFrame> frames_;
};

TEST_F(FramesFileHandlerTest, LoadNamesAMissingFolderOrAPlainFile) {
  try {
    FileHandler::load(frames_, categories_, join_keys_, options_, "x");
    // Reached only if load returns. FAIL() leaves the test by returning, so the catch block does
    // not swallow it.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "File or directory '" + data_dir() + "x/' not found!");
  }

  std::ofstream(data_dir() + "plain") << "not a folder";
  try {
    FileHandler::load(frames_, categories_, join_keys_, options_, "plain");
    FAIL();
  } catch (const std::exception& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("' is not a directory!"), std::string::npos) << msg;
  }

  EXPECT_THROW(
      FileHandler::load(frames_, categories_, join_keys_, options_, ".."),
      std::runtime_error);
}

TEST_F(FramesFileHandlerTest, SavedFrameLoadsBack) {
  DataFrame df("f", categories_.ptr(), join_keys_.ptr(), nullptr);
  df.add_float_vectors(
      {"x"},
      {std::make_shared<std::vector<double>>(std::vector<double>{1.5, -2.0})},
      "numerical");
  df.save(options_.temp_dir(), data_dir(), "f");

  const auto loaded =
      FileHandler::load(frames_, categories_, join_keys_, options_, "f");
  EXPECT_EQ(loaded.name(), "f");
  EXPECT_EQ(loaded.nrows(), 2u);
  // load only returns the frame and does not enter it into the map, so storing it is up to the
  // caller.
  EXPECT_TRUE(frames_.empty());
}

TEST_F(FramesFileHandlerTest, RemoveForgetsAndDeletesOnlyWhatItShould) {
  const auto folder = data_dir() + "f";
  fs::create_directories(folder);
  std::ofstream(folder + "/frozen.txt") << "false";

  // An empty frame is enough, because the removal goes by name.
  frames_.emplace("f", DataFrame());

  Poco::JSON::Object mem_only;
  mem_only.set("mem_only_", true);
  FileHandler::remove<DataFrame>("f", options_.project_directory(), mem_only,
                                 &frames_);
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(fs::exists(folder));

  // Without a project folder the disk is never touched.
  FileHandler::remove<DataFrame>("f", "", Poco::JSON::Object(), &frames_);
  EXPECT_TRUE(fs::exists(folder));

  // The map has no "f" any more, yet the folder is still deleted, so removal does not require a
  // loaded frame.
  FileHandler::remove<DataFrame>("f", options_.project_directory(),
                                 Poco::JSON::Object(), &frames_);
  EXPECT_FALSE(fs::exists(folder));

  // A name that is neither loaded nor saved is no error.
  FileHandler::remove<DataFrame>("g", options_.project_directory(),
                                 Poco::JSON::Object(), &frames_);

  // Names that leave the data folder are refused before anything happens.
  for (const std::string name : {"", ".", "..", "../data", "a/b"}) {
    EXPECT_THROW(
        FileHandler::remove<DataFrame>(name, options_.project_directory(),
                                       Poco::JSON::Object(), &frames_),
        std::runtime_error)
        << name;
  }
  EXPECT_TRUE(fs::exists(data_dir()));

  // A link inside the data folder is removed itself, not what it points to.
  const auto target = root_ + "elsewhere";
  fs::create_directories(target);
  std::ofstream(target + "/keep.txt") << "keep";
  fs::create_directory_symlink(target, data_dir() + "link");
  FileHandler::remove<DataFrame>("link", options_.project_directory(),
                                 Poco::JSON::Object(), &frames_);
  // symlink_status looks at the link itself, while exists() on the path would follow it to the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() + "link")));
  EXPECT_TRUE(fs::exists(target + "/keep.txt"));
}

}  // namespace
