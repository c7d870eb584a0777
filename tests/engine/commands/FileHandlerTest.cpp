// The project folder and the encoding files.

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/FileHandler.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/Encoding.hpp"
#include "util/Roles.hpp"

namespace {

using engine::commands::FileHandler;
using engine::containers::Encoding;

class FileHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kelto-filehandler-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = std::string(templ) + "/";
  }
  void TearDown() override { Poco::File(root_).remove(true); }

  std::string read_file(const std::string& _fname) {
    std::ifstream in(_fname, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write_file(const std::string& _fname, const std::string& _bytes) {
    std::ofstream(_fname, std::ios::binary) << _bytes;
  }

  std::string root_;
};

TEST_F(FileHandlerTest, CreateProjectDirectoryKeepsContents) {
  const auto project = root_ + "new_root/proj/";
  FileHandler::create_project_directory(project);
  for (const auto sub : {"data", "data_containers", "hyperopts", "pipelines"}) {
    EXPECT_TRUE(Poco::File(project + sub).isDirectory()) << sub;
  }
  EXPECT_FALSE(Poco::File(project + "tmp").exists());
  write_file(project + "data/keep", "x");
  FileHandler::create_project_directory(project);
  EXPECT_EQ(read_file(project + "data/keep"), "x");
}

TEST_F(FileHandlerTest, DeleteTempDir) {
  const auto tmp = root_ + "proj/tmp/";
  FileHandler::delete_temp_dir(tmp);  // missing: made, then removed
  EXPECT_FALSE(Poco::File(tmp).exists());
  Poco::File(tmp + "a/b").createDirectories();
  write_file(tmp + "a/b/c", "x");
  FileHandler::delete_temp_dir(tmp);
  EXPECT_FALSE(Poco::File(tmp).exists());
  EXPECT_TRUE(Poco::File(root_ + "proj").exists());
}

TEST_F(FileHandlerTest, EncodingFileBytes) {
  Encoding enc;
  enc = std::vector<std::string>{"abc", "de"};
  FileHandler::write_string_little_endian(root_ + "categories", enc);
  const std::string expected(
      "\0\0\0\0\0\0\0\x03"
      "abc"
      "\0\0\0\0\0\0\0\x02"
      "de",
      21);
  EXPECT_EQ(read_file(root_ + "categories"), expected);
}

TEST_F(FileHandlerTest, SaveAndLoadEncodings) {
  auto categories = std::make_shared<Encoding>();
  *categories = std::vector<std::string>{"a", "", "c"};
  auto join_keys = std::make_shared<Encoding>();
  FileHandler::save_encodings(root_, categories, join_keys);
  EXPECT_TRUE(Poco::File(root_ + "categories").exists());
  // An empty encoding writes no file.
  EXPECT_FALSE(Poco::File(root_ + "join_keys_encoding").exists());

  Encoding loaded_categories;
  Encoding loaded_join_keys;
  loaded_join_keys = std::vector<std::string>{"untouched"};
  FileHandler::load_encodings(root_, &loaded_categories, &loaded_join_keys);
  EXPECT_EQ(loaded_categories.to_vector(),
            (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(loaded_join_keys.to_vector(),
            std::vector<std::string>{"untouched"});

  // Without saved objects, an empty encoding keeps no text of the file.
  FileHandler::save_encodings(root_, std::make_shared<Encoding>(), nullptr);
  EXPECT_EQ(
      FileHandler::read_strings_little_endian(root_ + "categories").size(), 0u);
}

// Saves keep the texts of the codes saved objects refer to, each at its
// code; every other code keeps its place with a text of its own.
TEST_F(FileHandlerTest, SavedEncodingsHoldOnlyTheTextsOfSavedCodes) {
  auto categories = std::make_shared<Encoding>();
  *categories = std::vector<std::string>{
      "never saved", "red", "", "gone", "amber", "last unsaved"};
  auto join_keys = std::make_shared<Encoding>();
  *join_keys = std::vector<std::string>{"k-unsaved", "k1"};
  const auto unused = [](std::size_t _code) {
    return FileHandler::unused_entry(_code);
  };
  struct Case {
    std::vector<std::int32_t> categories;
    std::vector<std::int32_t> join_keys;
    std::vector<std::string> file;
    std::vector<std::string> keys_file;
  };
  // Without saved folders, each save holds what its own codes name.
  const std::vector<Case> cases = {
      {{1, 2, -1}, {1}, {unused(0), "red", ""}, {unused(0), "k1"}},
      {{4}, {}, {unused(0), unused(1), unused(2), unused(3), "amber"}, {}},
      {{2, 1, 4},
       {1},
       {unused(0), "red", "", unused(3), "amber"},
       {unused(0), "k1"}},
  };
  for (const auto& c : cases) {
    FileHandler::save_encodings(
        root_, categories, join_keys,
        {.categories_ = c.categories, .join_keys_ = c.join_keys});
    EXPECT_EQ(FileHandler::read_strings_little_endian(root_ + "categories"),
              c.file);
    EXPECT_EQ(
        FileHandler::read_strings_little_endian(root_ + "join_keys_encoding"),
        c.keys_file);
  }
  // Read back, the saved texts have their codes, and a new text a new one.
  Encoding loaded;
  Encoding loaded_keys;
  FileHandler::load_encodings(root_, &loaded, &loaded_keys);
  EXPECT_EQ(loaded[std::string("red")], 1);
  EXPECT_EQ(loaded[std::string()], 2);
  EXPECT_EQ(loaded[std::string("amber")], 4);
  EXPECT_EQ(loaded[std::string("never saved")], 5);
  EXPECT_EQ(loaded_keys[std::string("k1")], 1);

  // A saved text that looks like the unused entry of another code: that
  // code keeps its own text, so that no two codes share one.
  auto odd = std::make_shared<Encoding>();
  *odd = std::vector<std::string>{"x", unused(0), "y"};
  const auto dir = root_ + "odd/";
  Poco::File(dir).createDirectories();
  FileHandler::save_encodings(dir, odd, nullptr,
                              {.categories_ = {1}, .join_keys_ = {}});
  EXPECT_EQ(FileHandler::read_strings_little_endian(dir + "categories"),
            (std::vector<std::string>{"x", unused(0)}));
  EXPECT_NE(unused(0), unused(10));
}

// A save keeps the texts that the folders of saved frames and pipelines
// refer to and those of the object being saved, and no other: what a
// deleted folder alone referred to leaves the files at the next save, and
// every code still referred to keeps its text at its place. A folder that
// cannot be read keeps what the files held.
TEST_F(FileHandlerTest, TextsOfDeletedFoldersLeaveTheEncodingFiles) {
  namespace roles = util::roles;
  const auto column = [&](const std::string& _folder, const char* _role,
                          const std::vector<std::int32_t>& _codes) {
    Poco::File(root_ + _folder).createDirectories();
    engine::containers::Column<std::int32_t> col(nullptr, _codes.size());
    for (std::size_t i = 0; i < _codes.size(); ++i) col[i] = _codes[i];
    col.save_little_endian(root_ + _folder +
                           roles::file_prefix(*roles::find(_role)) + "0");
  };
  auto categories = std::make_shared<Encoding>();
  *categories = std::vector<std::string>{"sent", "red",       "only f",
                                         "used", "(trimmed)", "only g"};
  auto join_keys = std::make_shared<Encoding>();
  *join_keys = std::vector<std::string>{"k-g", "k-none", "k-f"};
  const auto unused = [](std::size_t _code) {
    return FileHandler::unused_entry(_code);
  };
  const auto files = [&]() {
    return std::pair(
        FileHandler::read_strings_little_endian(root_ + "categories"),
        FileHandler::read_strings_little_endian(root_ + "join_keys_encoding"));
  };
  using Files = std::pair<std::vector<std::string>, std::vector<std::string>>;

  column("data/f/", roles::categorical, {1, -1, 2, 1});
  column("data/f/", roles::join_key, {2, 2});
  column("data/g/", roles::categorical, {5});
  column("data/g/", roles::join_key, {0, -1});
  Poco::File(root_ + "pipelines/p/").createDirectories();
  write_file(root_ + "pipelines/p/feature-learner-0.json",
             R"({"conditions_":[{"category_used_":3}]})");
  write_file(root_ + "pipelines/p/preprocessor-0.json",
             R"({"type_":"CategoryTrimmer"})");

  FileHandler::save_encodings(root_, categories, join_keys,
                              {.categories_ = {0}, .join_keys_ = {}});
  EXPECT_EQ(files(),
            (Files{{"sent", "red", "only f", "used", "(trimmed)", "only g"},
                   {"k-g", unused(1), "k-f"}}));

  Poco::File(root_ + "data/g/").remove(true);
  FileHandler::save_encodings(root_, categories, join_keys, {});
  EXPECT_EQ(files(), (Files{{unused(0), "red", "only f", "used", "(trimmed)"},
                            {unused(0), unused(1), "k-f"}}));

  Poco::File(root_ + "pipelines/p/").remove(true);
  FileHandler::save_encodings(root_, categories, join_keys, {});
  EXPECT_EQ(files(), (Files{{unused(0), "red", "only f"},
                            {unused(0), unused(1), "k-f"}}));

  // A damaged frame: the next save forgets nothing.
  Poco::File(root_ + "data/h/").createDirectories();
  write_file(root_ + "data/h/" +
                 roles::file_prefix(*roles::find(roles::categorical)) + "0",
             "abc");
  Poco::File(root_ + "data/f/").remove(true);
  FileHandler::save_encodings(root_, categories, join_keys, {});
  EXPECT_EQ(files(), (Files{{unused(0), "red", "only f"},
                            {unused(0), unused(1), "k-f"}}));

  // Read back, a kept text has its code, a forgotten one a new code.
  Poco::File(root_ + "data/h/").remove(true);
  FileHandler::save_encodings(root_, categories, join_keys,
                              {.categories_ = {2}, .join_keys_ = {}});
  Encoding loaded;
  Encoding loaded_keys;
  FileHandler::load_encodings(root_, &loaded, &loaded_keys);
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[std::string("only f")], 2);
  EXPECT_EQ(loaded[std::string("red")], 3);
  EXPECT_EQ(loaded_keys.size(), 0u);
}

// What a cut-off save left beside the encoding files goes when the project
// is opened; files that only look alike stay.
TEST_F(FileHandlerTest, LeftoversOfEncodingSavesAreRemovedOnLoad) {
  auto categories = std::make_shared<Encoding>();
  *categories = std::vector<std::string>{"a"};
  FileHandler::save_encodings(root_, categories, nullptr);
  const std::vector<std::string> leftovers = {".categories.part-Ab12cD",
                                              ".join_keys_encoding.part-x"};
  const std::vector<std::string> kept = {"categories.part-Ab12cD",
                                         ".categories.partial", "notes.txt"};
  for (const auto& name : leftovers) write_file(root_ + name, "all texts");
  for (const auto& name : kept) write_file(root_ + name, "mine");
  Poco::File(root_ + ".categories.part-folder").createDirectories();

  Encoding loaded;
  Encoding loaded_keys;
  FileHandler::load_encodings(root_, &loaded, &loaded_keys);
  EXPECT_EQ(loaded.to_vector(), std::vector<std::string>{"a"});
  for (const auto& name : leftovers) {
    EXPECT_FALSE(Poco::File(root_ + name).exists()) << name;
  }
  for (const auto& name : kept) EXPECT_EQ(read_file(root_ + name), "mine");
  EXPECT_TRUE(Poco::File(root_ + ".categories.part-folder").isDirectory());
}

// The codes a pipeline's saved parts refer to, from the keys that hold them.
TEST_F(FileHandlerTest, CodesOfAPipelineFolder) {
  const auto dir = root_ + "pipeline/";
  Poco::File(dir + "SQL").createDirectories();
  write_file(dir + "feature-learner-0.json",
             R"({"features_":[{"categorical_value_":7,"conditions_":[)"
             R"({"category_used_":3},{"category_used_":-1}]}],)"
             R"("trees_":[{"root_":{"categories_used_":[11,12],)"
             R"("child_greater_":{"categories_used_":[]}}}],"seed_":5543})");
  write_file(
      dir + "preprocessor-0.json",
      R"({"categorical_":[{"20":[1.5],"21":[null]}],)"
      R"("categorical_names_":["c"],"population_sets_":[[{"set_":[30]}]],)"
      R"("submappings_":[{"categorical_":[{"40":[2]}]}]})");
  write_file(dir + "predictor-impl.json",
             R"({"encodings_":[{"codes_":[50,51],"max_":51,"min_":50}],)"
             R"("categorical_colnames_":["c"]})");
  write_file(dir + "pipeline.json", R"({"population_schema_":)"
                                    R"({"categorical_":["c"]},"format_":2})");
  write_file(dir + "SQL/0.sql", "SELECT 99;");
  EXPECT_EQ(FileHandler::codes_in_pipeline_folder(dir).categories_,
            (std::vector<std::int32_t>{3, 7, 11, 12, 20, 21, 30, 40, 50, 51}));
}

// Preprocessors that look texts up when they transform keep the codes of
// those texts that the categories hold: Seasonal's hours, minutes, months
// and weekdays, the CategoryTrimmer's category of trimmed values.
TEST_F(FileHandlerTest, CodesOfTheTextsPreprocessorsLookUp) {
  Encoding categories;
  for (const auto* text : {"red", "09", "(trimmed)", "4", "17", "60", "7"}) {
    categories[std::string(text)];
  }
  const std::vector<std::pair<std::string, std::vector<std::int32_t>>> cases = {
      {R"({"type_":"Seasonal","hour_":[]})", {1, 3, 4}},
      {R"({"type_":"CategoryTrimmer","population_sets_":[]})", {2}},
      {R"({"type_":"Mapping","categorical_":[{"0":[1.5]}]})", {0}},
      {R"({"type_":"Substring"})", {}}};
  for (const auto& [json, codes] : cases) {
    const auto dir = root_ + "looked-up/";
    Poco::File(dir).createDirectories();
    write_file(dir + "preprocessor-0.json", json);
    EXPECT_EQ(
        FileHandler::codes_in_pipeline_folder(dir, &categories).categories_,
        codes)
        << json;
    // Without the categories only the codes the files hold.
    EXPECT_EQ(FileHandler::codes_in_pipeline_folder(dir).categories_.size(),
              json.find("Mapping") != std::string::npos ? 1u : 0u)
        << json;
    Poco::File(dir).remove(true);
  }
}

TEST_F(FileHandlerTest, DamagedEncodingFilesAreRefused) {
  write_file(root_ + "empty", "");
  EXPECT_TRUE(FileHandler::read_strings_little_endian(root_ + "empty").empty());

  const std::vector<std::string> damaged = {
      std::string("\0\0\0", 3),  // length cut short
      std::string("\0\0\0\0\0\0\0\x05"
                  "ab",
                  10),                                    // bytes cut short
      std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8)  // absurd length
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const auto fname = root_ + "damaged" + std::to_string(i);
    write_file(fname, damaged[i]);
    try {
      FileHandler::read_strings_little_endian(fname);
      FAIL() << i;
    } catch (std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(fname), std::string::npos)
          << e.what();
    }
  }
}

TEST(FileHandlerNames, CheckName) {
  for (const std::string ok : {"a", "my project", "ä-ö_1.2", "..."}) {
    EXPECT_NO_THROW(FileHandler::check_name(ok, "Project")) << ok;
  }
  EXPECT_THROW(
      {
        try {
          FileHandler::check_name("", "Project");
        } catch (std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Project name can not be an empty string!");
          throw;
        }
      },
      std::runtime_error);
  for (const auto& bad :
       std::vector<std::string>{".", "..", "a/b", "/abs", "a\\b",
                                std::string("a\0b", 3), "a\nb", "\x7f"}) {
    EXPECT_THROW(FileHandler::check_name(bad, "Project"), std::runtime_error)
        << bad;
  }
}

}  // namespace
