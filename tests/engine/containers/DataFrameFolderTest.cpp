// Tests of src/engine/containers/DataFrameFolder.cpp: saves all files and loads
// back; empty frame and build history; overwrite leaves no old files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

namespace fs = std::filesystem;

using engine::containers::DataFrame;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;
using kelto::test::TempDir;
using kelto::test::write_file;

// Lists plain names, without going into subfolders. The iterator throws if the folder does not
// exist, so a check for an empty list also proves that the folder is there.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // The order of directory iteration is unspecified, so the names must be sorted before they are
  // compared with a list.
  std::sort(names.begin(), names.end());
  return names;
}

// Covers eight roles, with two numerical columns so that a position above 0 occurs. The values
// include the cases that are easy to lose on disk: a code of -1, an empty string beside a null
// one, and a join key that occurs twice.
DataFrame full_frame() {
  auto df = new_frame("df");
  df.add_int_column(make_column<std::int32_t>({0, 1, -1}, "c"), "categorical");
  df.add_int_column(make_column<std::int32_t>({3, 3, 4}, "j"), "join_key");
  df.add_float_column(make_column<double>({1, 2, 3}, "n0", "kg"), "numerical");
  df.add_float_column(make_column<double>({4, 5, 6}, "n1"), "numerical");
  df.add_float_column(make_column<double>({0, 1, 0}, "y"), "target");
  df.add_string_column(make_strings({"a", "", nullptr}, "t"), "text");
  df.add_float_column(make_column<double>({86400, 0, 1}, "ts"), "time_stamp");
  df.add_float_column(make_column<double>({7, 8, 9}, "uf"), "unused_float");
  df.add_string_column(make_strings({"x", "y", "z"}, "us"), "unused_string");
  return df;
}

TEST(DataFrameFolder, SavesAllFilesAndLoadsBack) {
  TempDir dir;
  const auto tmp = dir.str() + "tmp/";
  const auto data = dir.str() + "data/";
  auto df = full_frame();
  // Frozen before saving, so that the flag has a value other than the default to carry through the
  // folder.
  df.freeze();
  df.save(tmp, data, "df");

  // A column file is named by its role and its position within that role; the column's own name
  // has to come from inside the file. There is no build_history.json, because none was set.
  EXPECT_EQ(
      files_in(data + "df"),
      (std::vector<std::string>{
          "categorical_0", "format.txt", "frozen.txt", "join_key_0",
          "last_change.txt", "numerical_0", "numerical_1", "target_0", "text_0",
          "time_stamp_0", "unused_float_0", "unused_string_0"}));
  // The temporary folder itself stays, but nothing may be left in it after a successful save.
  EXPECT_TRUE(files_in(tmp).empty());
  EXPECT_EQ(*df.load_textfile(data + "df/", "frozen.txt"), "true");

  // The folder holds codes but no encoding file, so the new frame is given the encodings of the
  // saved one to keep the codes meaningful.
  auto loaded = new_frame("df", df.categories(), df.join_keys_encoding());
  loaded.load(data + "df/");
  EXPECT_TRUE(loaded.frozen());
  EXPECT_EQ(loaded.last_change(), df.last_change());
  EXPECT_EQ(loaded.nrows(), 3u);
  EXPECT_EQ(loaded.numericals()[1].name(), "n1");
  EXPECT_EQ(loaded.numericals()[0].unit(), "kg");
  EXPECT_EQ(loaded.time_stamps()[0].unit(), "time stamp");
  EXPECT_EQ(loaded.categoricals()[0][2], -1);
  EXPECT_EQ(loaded.text()[0][0].str(), "a");
  // An empty string and a null are different values and must stay so after loading: row 1 is "",
  // row 2 is null.
  EXPECT_FALSE(loaded.text()[0][1].is_null());
  EXPECT_EQ(loaded.text()[0][1].str(), "");
  EXPECT_TRUE(loaded.text()[0][2].is_null());
  EXPECT_EQ(loaded.unused_strings()[0][2].str(), "z");
  EXPECT_EQ(loaded.build_history(), nullptr);
  // The row index is built before the lookup. Key 3 stands in rows 0 and 1, hence two hits.
  loaded.create_indices();
  EXPECT_EQ(loaded.indices()[0].find(3).size(), 2u);
}

TEST(DataFrameFolder, EmptyFrameAndBuildHistory) {
  TempDir dir;
  auto df = new_frame("e");
  Poco::JSON::Object::Ptr history(new Poco::JSON::Object());
  history->set("k", "v");
  df.set_build_history(history);
  df.save(dir.str() + "tmp", dir.str() + "data/", "e");
  // A frame without columns still gets its metadata files, and the history adds one more.
  EXPECT_EQ(files_in(dir.path() / "data" / "e"),
            (std::vector<std::string>{"build_history.json", "format.txt",
                                      "frozen.txt", "last_change.txt"}));
  EXPECT_EQ(*df.load_textfile(dir.str() + "data/e/", "build_history.json"),
            "{\"k\":\"v\"}");
  // The flag is written out as "false" too, instead of leaving out the file.
  EXPECT_EQ(*df.load_textfile(dir.str() + "data/e/", "frozen.txt"), "false");

  auto loaded = new_frame("e");
  loaded.load(dir.str() + "data/e/");
  EXPECT_EQ(loaded.ncols(), 0u);
  // An assertion that ends the test, since the next line dereferences the pointer.
  ASSERT_TRUE(loaded.build_history());
  EXPECT_EQ(loaded.build_history()->getValue<std::string>("k"), "v");
  EXPECT_FALSE(loaded.frozen());
}

TEST(DataFrameFolder, OverwriteLeavesNoOldFiles) {
  TempDir dir;
  auto df = full_frame();
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  // With "n1" gone, "s" becomes the second numerical column and takes over the file name
  // numerical_1. The file list therefore looks the same for old and new content, and the name read
  // back at the end tells them apart.
  df.remove_column("n1");
  df.remove_column("us");
  auto sub = df;
  sub.add_float_column(make_column<double>({1, 1, 1}, "s"), "numerical");
  sub.save(dir.str() + "tmp", dir.str() + "data/", "df");
  const auto files = files_in(dir.path() / "data" / "df");
  // No unused string column is left, so its file from the first save must have gone with the old
  // folder.
  EXPECT_EQ(std::count(files.begin(), files.end(), "unused_string_0"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "numerical_1"), 1);
  EXPECT_TRUE(files_in(dir.path() / "tmp").empty());
  auto loaded = new_frame("df");
  loaded.load(dir.str() + "data/df/");
  EXPECT_EQ(loaded.numericals()[1].name(), "s");
}

TEST(DataFrameFolder, FailedSaveKeepsOldFolder) {
  TempDir dir;
  auto df = full_frame();
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  // A text column whose storage is gone cannot be written: simulate a
  // write failure by making the tmp folder a file.
  fs::remove_all(dir.path() / "tmp");
  // With a plain file at this path, no folder can be created there and the save fails before it
  // has a complete copy.
  write_file(dir.str() + "tmp", "not a folder");
  EXPECT_THROW(df.save(dir.str() + "tmp", dir.str() + "data/", "df"),
               std::exception);
  // The first save must still load in full: a failed save may not have touched the folder it was
  // meant to replace.
  auto loaded = new_frame("df");
  loaded.load(dir.str() + "data/df/");
  EXPECT_EQ(loaded.ncols(), df.ncols());
}

TEST(DataFrameFolder, BadNamesAreRefused) {
  TempDir dir;
  const auto df = full_frame();
  // The name becomes a folder below data, so separators, dot names and control characters are
  // refused. The string with a zero byte needs its explicit length, as a plain literal would end
  // at "a".
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b",
                                std::string("a\0b", 3), "a\nb", "/x", "../x"}) {
    EXPECT_THROW(df.save(dir.str() + "tmp", dir.str() + "data/", name),
                 std::runtime_error)
        << name;
  }
  // From data/, the name "../x" would lead to this path beside it.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "b"));
}

TEST(DataFrameFolder, LoadFailures) {
  TempDir dir;
  auto df = new_frame("df");
  const auto missing = dir.str() + "nothing/";
  try {
    df.load(missing);
    // FAIL() returns from the test and throws nothing, so the handler below cannot swallow a load
    // that wrongly succeeds.
    FAIL();
  } catch (const std::runtime_error& e) {
    // The message holds the absolute path, which depends on the temporary folder, so the expected
    // text is built here.
    EXPECT_EQ(std::string(e.what()), "No file or directory named '" +
                                         fs::absolute(missing).string() + "'!");
  }
  write_file(dir.str() + "file", "x");
  try {
    df.load(dir.str() + "file");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + fs::absolute(dir.str() + "file").string() +
                  "' is not a directory!");
  }
  // An empty folder passes both path checks, and the first complaint is about last_change.txt. A
  // missing frozen.txt is tolerated, as the test of the flag shows.
  fs::create_directories(dir.path() / "f");
  try {
    df.load(dir.str() + "f/");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'last_change.txt' could not be loaded!");
  }
}

TEST(DataFrameFolder, FrozenFlagVariantsAndMissingPositions) {
  TempDir dir;
  auto df = new_frame("df");
  for (const char* n : {"a", "b", "c"}) {
    df.add_float_column(make_column<double>({1}, n), "numerical");
  }
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  const auto folder = dir.str() + "data/df/";
  // Leaves a gap between numerical_0 and numerical_2. Loading stops at the first missing position,
  // so "c" is not read although its file is there, and one column remains.
  fs::remove(folder + "numerical_1");

  struct Case {
    std::string content;
    bool present;
    bool frozen;
  };
  // A trailing newline is accepted but the case must match, and a missing file means not frozen.
  for (const auto& c : std::vector<Case>{{"true\n", true, true},
                                         {"true", true, true},
                                         {"TRUE", true, false},
                                         {"", false, false}}) {
    // Removing a file that is not there is no error. Starting without it lets the last case test
    // its absence.
    fs::remove(folder + "frozen.txt");
    if (c.present) {
      write_file(folder + "frozen.txt", c.content);
    }
    auto loaded = new_frame("df");
    loaded.load(folder);
    EXPECT_EQ(loaded.frozen(), c.frozen) << c.content;
    ASSERT_EQ(loaded.num_numericals(), 1u);
    EXPECT_EQ(loaded.numericals()[0].name(), "a");
  }
}

TEST(DataFrameFolder, TruncatedColumnFileFailsNamingIt) {
  TempDir dir;
  auto df = full_frame();
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  const auto file = dir.str() + "data/df/numerical_0";
  const auto bytes = kelto::test::read_bytes(file);
  // Three doubles alone take 24 bytes, so 20 bytes cannot hold the column.
  write_file(file, std::string(bytes.begin(), bytes.begin() + 20));
  auto loaded = new_frame("df");
  try {
    loaded.load(dir.str() + "data/df/");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("numerical_0"), std::string::npos);
  }
  // The other column files are intact, yet none of their columns may show up: a failed load leaves
  // the frame empty.
  EXPECT_EQ(loaded.ncols(), 0u);
}

TEST(DataFrameFolder, ColumnsOfDifferentLengthsFail) {
  TempDir dir;
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2}, "a"), "numerical");
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  // Written straight into the folder at the next free position, so loading picks it up after
  // numerical_0 and meets one row where two are expected.
  make_column<double>({1}, "b").save_little_endian(dir.str() +
                                                   "data/df/numerical_1");
  auto loaded = new_frame("df");
  EXPECT_THROW(loaded.load(dir.str() + "data/df/"), std::runtime_error);
}

TEST(DataFrameFolder, SubrolesAreNotSaved) {
  TempDir dir;
  auto df = new_frame("df");
  auto col = make_column<double>({1}, "a", "u");
  // Set before the column is added, so the saved frame does hold a subrole. The unit checked at
  // the end shows that other column details survive.
  col.set_subroles({"exclude mapping"});
  df.add_float_column(col, "numerical");
  df.save(dir.str() + "tmp", dir.str() + "data/", "df");
  auto loaded = new_frame("df");
  loaded.load(dir.str() + "data/df/");
  EXPECT_TRUE(loaded.numericals()[0].subroles().empty());
  EXPECT_EQ(loaded.numericals()[0].unit(), "u");
}

}  // namespace
