// The project's data-frame functions of the data layer, called without a
// connection to the engine, on a real project folder.

#include "engine/commands/Projects.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/FileHandler.hpp"
#include "jsonutils/JSON.hpp"

namespace {

namespace commands = engine::commands;
using engine::containers::DataFrame;
using engine::containers::Encoding;

// Walks one data frame through its life with the data layer's project functions: put in memory,
// saved, dropped from memory, loaded again and deleted for good. The functions work on a Frames
// value filled by hand and on a temporary project folder. Each step relies on the state the one
// before it left, so their order cannot be changed.
class ProjectsTest : public testing::Test {
 protected:
  ProjectsTest() : root_(Poco::TemporaryFile::tempName() + "/") {
    frames_.options_.all_projects_directory_ = root_;
    frames_.options_.project_ = "p";
    commands::FileHandler::create_project_directory(
        frames_.options_.project_directory());
  }

  ~ProjectsTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Holds the names in memory and on disk in one text, so a single comparison notices a change in
  // either place.
  std::string listing() const {
    return jsonutils::JSON::stringify(commands::list_data_frames(frames_));
  }

  std::string root_;
  commands::Frames frames_{
      .categories_ = fct::Ref<Encoding>::make(),
      .data_frames_ = fct::Ref<std::map<std::string, DataFrame>>::make(),
      .join_keys_encoding_ = fct::Ref<Encoding>::make(),
      .options_ = {},
      .read_write_lock_ = fct::Ref<multithreading::ReadWriteLock>::make()};
};

TEST_F(ProjectsTest, SaveForgetLoadAndDelete) {
  DataFrame df("f", frames_.categories_.ptr(),
               frames_.join_keys_encoding_.ptr(), nullptr);
  df.add_float_vectors(
      {"x"},
      {std::make_shared<std::vector<double>>(std::vector<double>{1.5, -2.0})},
      "numerical");
  frames_.data_frames_->insert_or_assign("f", df);

  commands::save_data_frame(frames_, "f");
  EXPECT_EQ(listing(), "{\"in_memory\":[\"f\"],\"on_disk\":[\"f\"]}");

  // The true limits the deletion to memory, which leaves the folder for the load below.
  commands::delete_data_frame(frames_, "f", true);
  EXPECT_EQ(listing(), "{\"in_memory\":[],\"on_disk\":[\"f\"]}");

  // Unlike FileHandler::load, this enters the frame in the map and returns a summary of it.
  const auto summary = commands::load_data_frame(frames_, "f");
  EXPECT_EQ(frames_.data_frames_->at("f").nrows(), 2u);
  EXPECT_EQ(jsonutils::JSON::get_value<std::string>(summary, "name_"), "f");

  commands::delete_data_frame(frames_, "f", false);
  EXPECT_EQ(listing(), "{\"in_memory\":[],\"on_disk\":[]}");

  // The frame is now in neither place, so there is nothing to save or to load; the project itself
  // stays.
  EXPECT_THROW(commands::save_data_frame(frames_, "f"), std::exception);
  EXPECT_THROW(commands::load_data_frame(frames_, "f"), std::exception);
  EXPECT_EQ(commands::list_projects(frames_), std::vector<std::string>{"p"});
}

}  // namespace
