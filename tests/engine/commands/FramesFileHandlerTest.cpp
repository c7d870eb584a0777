// Loading and removing saved data frames in the project folder.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/commands/FileHandler.hpp"
#include "fct/Ref.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using engine::commands::FileHandler;
using engine::containers::DataFrame;
using engine::containers::Encoding;

// Saves, loads and removes data frames in a real project folder made under a temporary root.
// Frames hold int codes whose strings live in two encodings, and FileHandler::save writes those
// encodings to files of their own beside the data folder. A frame on disk can therefore be read
// only together with matching encodings, so several tests deal with the order of the writes and
// with codes an encoding lacks. Other tests call DataFrame::save directly to put a chosen frame on
// disk, then check what load or remove does with it.
class FramesFileHandlerTest : public testing::Test {
 protected:
  // The root ends in a slash because tests append names to it directly. Both options are set
  // before project_directory() is asked for the folder to create.
  FramesFileHandlerTest() : root_(Poco::TemporaryFile::tempName() + "/") {
    options_.all_projects_directory_ = root_;
    options_.project_ = "p";
    FileHandler::create_project_directory(options_.project_directory());
  }

  // This overload reports a failed deletion through ec; an exception leaving a destructor would
  // end the whole test program.
  ~FramesFileHandlerTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Built from options_ at each call, so it follows a change of project_ made within a test.
  std::string data_dir() const {
    return options_.project_directory() + "data/";
  }

  std::string root_;
  engine::config::Options options_;
  fct::Ref<Encoding> categories_ = fct::Ref<Encoding>::make();
  fct::Ref<Encoding> join_keys_ = fct::Ref<Encoding>::make();
  // Stands for the frames in memory: load leaves it as it is, while remove erases from it.
  std::map<std::string, DataFrame> frames_;
};

TEST_F(FramesFileHandlerTest, LoadNamesAMissingFolderOrAPlainFile) {
  try {
    FileHandler::load(frames_, categories_, join_keys_, options_, "x");
    // Reached when load returns without throwing; FAIL() then leaves the test.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "File or directory '" + data_dir() + "x/' not found!");
  }

  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before load looks at it.
  std::ofstream(data_dir() + "plain") << "not a folder";
  try {
    FileHandler::load(frames_, categories_, join_keys_, options_, "plain");
    FAIL();
  } catch (const std::exception& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("' is not a directory!"), std::string::npos) << msg;
  }

  // Seen from the data folder, ".." is the project folder, which exists and is a directory.
  // Neither of the two checks above would stop it, so the name itself has to be refused.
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
  // Saved through the frame itself, not FileHandler::save. A numerical column holds no codes, so
  // the encodings play no part in reading it back.
  df.save(options_.temp_dir(), data_dir(), "f");

  const auto loaded =
      FileHandler::load(frames_, categories_, join_keys_, options_, "f");
  EXPECT_EQ(loaded.name(), "f");
  EXPECT_EQ(loaded.nrows(), 2u);
  // Load hands the frame back to the caller and does not enter it in the map.
  EXPECT_TRUE(frames_.empty());
}

/// Codes of the strings in the encoding (new strings are added).
std::shared_ptr<std::vector<std::int32_t>> codes_of(
    Encoding* _encoding, const std::vector<std::string>& _strings) {
  auto codes = std::make_shared<std::vector<std::int32_t>>();
  for (const auto& str : _strings) {
    // The lookup adds an unknown string and gives it the next free code: on an empty encoding,
    // "s1" and "s2" become 0 and 1.
    codes->push_back((*_encoding)[str]);
  }
  return codes;
}

/// The strings of the first column of a code role.
std::vector<std::string> strings_of(const DataFrame& _df,
                                    const std::string& _role,
                                    const Encoding& _encoding) {
  std::vector<std::string> strings;
  const auto& column = _df.int_column(_role, std::size_t{0});
  for (std::size_t i = 0; i < column.nrows(); ++i) {
    strings.push_back(_encoding[column[i]].str());
  }
  return strings;
}

TEST_F(FramesFileHandlerTest, FailedEncodingWriteKeepsTheSavedFrame) {
  // The first save needs only the encoding of the kept role; the second
  // adds a column whose encoding file cannot be written (a folder stands in
  // its place).
  struct Case {
    std::string blocked_file;
    std::string kept_role;
    std::string new_role;
  };
  for (const auto& c :
       std::vector<Case>{{"categories", "join_key", "categorical"},
                         {"join_keys_encoding", "categorical", "join_key"}}) {
    SCOPED_TRACE(c.blocked_file);
    // A project of its own for each case, so the second one starts without the files of the first.
    options_.project_ = "p_" + c.blocked_file;
    FileHandler::create_project_directory(options_.project_directory());
    auto categories = fct::Ref<Encoding>::make();
    auto join_keys = fct::Ref<Encoding>::make();
    const auto encoding = [&](const std::string& _role) {
      return _role == "categorical" ? categories.get() : join_keys.get();
    };

    DataFrame df("f", categories.ptr(), join_keys.ptr(), nullptr);
    df.add_int_vectors(
        {"kept"}, {codes_of(encoding(c.kept_role), {"s1", "s2"})}, c.kept_role);
    FileHandler::save(df, categories, join_keys, options_, "f");

    const auto blocked = options_.project_directory() + c.blocked_file;
    // The other encoding is still empty and has no file yet, which leaves its name free for the
    // blocking folder.
    ASSERT_FALSE(fs::exists(blocked));
    // The inner folder keeps the blocking one from being empty, so a plain remove of the path
    // would fail as well.
    fs::create_directories(blocked + "/in_the_way");

    // The new strings go into the encoding that was empty, so "s3" and "s4" get the codes 0 and 1
    // there, the same numbers "s1" and "s2" have in the other one.
    df.add_int_vectors({"new"}, {codes_of(encoding(c.new_role), {"s3", "s4"})},
                       c.new_role);
    const auto error = kelto::test::error_of(
        [&] { FileHandler::save(df, categories, join_keys, options_, "f"); });
    EXPECT_NE(error.find(blocked), std::string::npos) << error;

    // A new process reads the encodings from the files.
    fs::remove_all(blocked);
    // The encodings used above still hold "s3" and "s4" in memory, so fresh ones are needed to see
    // what is on disk.
    auto categories_read = fct::Ref<Encoding>::make();
    auto join_keys_read = fct::Ref<Encoding>::make();
    FileHandler::load_encodings(options_.project_directory(),
                                categories_read.get(), join_keys_read.get());
    const auto loaded = FileHandler::load(frames_, categories_read,
                                          join_keys_read, options_, "f");
    // One column means that the folder of the first save is still in place, without "new".
    EXPECT_EQ(loaded.ncols(), 1u);
    EXPECT_EQ(strings_of(loaded, c.kept_role,
                         c.kept_role == "categorical" ? *categories_read
                                                      : *join_keys_read),
              (std::vector<std::string>{"s1", "s2"}));
  }
}

TEST_F(FramesFileHandlerTest, EncodingsAreWrittenBeforeTheFolder) {
  // The data folder cannot be made, so the frame's folder is never moved
  // in; the encodings it would refer to are on disk already.
  fs::remove_all(data_dir());
  // With a plain file under the folder's name, no path below it can be created.
  std::ofstream(options_.project_directory() + "data") << "not a folder";

  DataFrame df("f", categories_.ptr(), join_keys_.ptr(), nullptr);
  df.add_int_vectors({"c"}, {codes_of(categories_.get(), {"only_here"})},
                     "categorical");
  // The order matters because surplus strings in an encoding leave older codes valid, whereas a
  // frame saved without its strings could not be decoded.
  EXPECT_THROW(FileHandler::save(df, categories_, join_keys_, options_, "f"),
               std::exception);

  EXPECT_EQ(FileHandler::read_strings_little_endian(
                options_.project_directory() + "categories"),
            (std::vector<std::string>{"only_here"}));
}

TEST_F(FramesFileHandlerTest, LoadRefusesCodesTheEncodingsDoNotKnow) {
  // Both encodings know two strings (codes 0 and 1); -1 is the null code.
  struct Case {
    std::string role;
    std::int32_t code;
    std::size_t encoding_size;
    bool loads;
  };
  // A code loads if it is the null code or lies from 0 up to, but not including, the encoding's
  // size. With two strings 1 passes and 2 fails; with none even 0 fails, while the null code still
  // passes.
  const std::vector<Case> cases = {
      {"categorical", 1, 2, true},
      {"categorical", Encoding::null_code, 2, true},
      {"categorical", Encoding::null_code, 0, true},
      {"join_key", 1, 2, true},
      {"categorical", 2, 2, false},
      {"categorical", 1000000, 2, false},
      {"categorical", std::numeric_limits<std::int32_t>::max(), 2, false},
      {"categorical", -2, 2, false},
      {"categorical", std::numeric_limits<std::int32_t>::min(), 2, false},
      {"categorical", 0, 0, false},  // an emptied encoding file
      {"join_key", 2, 2, false},
      {"join_key", -2, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role + " " + std::to_string(c.code) + " of " +
                 std::to_string(c.encoding_size));
    auto categories = fct::Ref<Encoding>::make();
    auto join_keys = fct::Ref<Encoding>::make();
    const std::vector<std::string> known = {"s0", "s1"};
    const std::vector<std::string> strings(
        known.begin(),
        known.begin() + static_cast<std::ptrdiff_t>(c.encoding_size));
    *categories = strings;
    *join_keys = strings;

    DataFrame df("f", categories.ptr(), join_keys.ptr(), nullptr);
    // Row 0 holds the null code, which is accepted, so the error has to point at row 1.
    df.add_int_vectors(
        {"col"},
        {std::make_shared<std::vector<std::int32_t>>(
            std::vector<std::int32_t>{Encoding::null_code, c.code})},
        c.role);
    // Saving takes unknown codes without complaint; the check belongs to load. Each round replaces
    // the folder "f" of the round before.
    df.save(options_.temp_dir(), data_dir(), "f");

    const auto error = kelto::test::error_of([&] {
      FileHandler::load(frames_, categories, join_keys, options_, "f");
    });
    if (c.loads) {
      EXPECT_EQ(error, "");
      continue;
    }
    const auto file = data_dir() + "f/" + c.role + "_0";
    EXPECT_EQ(error, "The column file '" + file + "' holds the code " +
                         std::to_string(c.code) +
                         " in row 1, which the project's encoding '" +
                         (c.role == "categorical" ? "categories"
                                                  : "join_keys_encoding") +
                         "' (" + std::to_string(c.encoding_size) +
                         " strings) does not know.");
  }
}

TEST_F(FramesFileHandlerTest, RemoveForgetsAndDeletesOnlyWhatItShould) {
  const auto folder = data_dir() + "f";
  fs::create_directories(folder);
  std::ofstream(folder + "/frozen.txt") << "false";

  frames_.emplace("f", DataFrame());

  Poco::JSON::Object mem_only;
  mem_only.set("mem_only_", true);
  // With mem_only_ set the map entry goes and the folder stays. The calls below pass an object
  // without the key, which also deletes from disk.
  FileHandler::remove<DataFrame>("f", options_.project_directory(), mem_only,
                                 &frames_);
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(fs::exists(folder));

  // Without a project folder the disk is never touched.
  FileHandler::remove<DataFrame>("f", "", Poco::JSON::Object(), &frames_);
  EXPECT_TRUE(fs::exists(folder));

  // The frame left the map above, so deleting the folder does not depend on its being loaded.
  FileHandler::remove<DataFrame>("f", options_.project_directory(),
                                 Poco::JSON::Object(), &frames_);
  EXPECT_FALSE(fs::exists(folder));

  // A name that is neither loaded nor saved is no error.
  FileHandler::remove<DataFrame>("g", options_.project_directory(),
                                 Poco::JSON::Object(), &frames_);

  // Names that leave the data folder are refused before anything happens.
  for (const std::string name : {"", ".", "..", "../data", "a/b"}) {
    // Joined to the data folder, "" and "." mean that folder itself, ".." the whole project,
    // "../data" the data folder by a detour and "a/b" something nested.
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
  // symlink_status looks at the link itself. A plain exists follows it, and would also report
  // false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() + "link")));
  EXPECT_TRUE(fs::exists(target + "/keep.txt"));
}

}  // namespace
