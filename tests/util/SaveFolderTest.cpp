// Moving saves into place: a new folder, a replaced one, a refused move that
// keeps the earlier folder, files written under tmp/, and the folders that a
// save cut off between its renames parked for start-up to put back.

#include "util/SaveFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using util::move_folder_into_place;
using util::recover_parked_folders;
using util::write_file_into_place;

std::string read(const fs::path& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& _path, const std::string& _text) {
  fs::create_directories(_path.parent_path());
  std::ofstream(_path, std::ios::binary) << _text;
}

class SaveFolder : public testing::Test {
 protected:
  SaveFolder()
      : project_(
            fs::temp_directory_path() /
            ("kelto-save-folder-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name())),
        tmp_(project_ / "tmp") {
    fs::remove_all(project_);
    fs::create_directories(tmp_);
  }
  ~SaveFolder() override { fs::remove_all(project_); }

  /// A finished save under tmp/ holding one file.
  fs::path made(const std::string& _text) {
    const auto folder = tmp_ / util::unique_temp_name("save-");
    write(folder / "sub" / "file", _text);
    return folder;
  }

  /// Everything in tmp/.
  std::size_t tmp_entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()));
  }

  fs::path project_;
  fs::path tmp_;
};

TEST_F(SaveFolder, ANewFolderMovesInAndAnEarlierOneIsReplacedWhole) {
  const auto target = project_ / "data" / "f";
  move_folder_into_place(made("one"), target, tmp_);
  EXPECT_EQ(read(target / "sub" / "file"), "one");

  write(target / "stray", "x");
  move_folder_into_place(made("two"), target, tmp_);
  EXPECT_EQ(read(target / "sub" / "file"), "two");
  EXPECT_FALSE(fs::exists(target / "stray"));
  EXPECT_EQ(tmp_entries(), 0u);
}

TEST_F(SaveFolder, AMoveThatFailsKeepsTheEarlierFolder) {
  const auto target = project_ / "data" / "f";
  move_folder_into_place(made("one"), target, tmp_);
  EXPECT_THROW(move_folder_into_place(tmp_ / "missing", target, tmp_),
               std::exception);
  EXPECT_EQ(read(target / "sub" / "file"), "one");
}

TEST_F(SaveFolder, AFileIsWrittenUnderTmpAndNothingStaysBesideIt) {
  const auto target = project_ / "data_containers" / "c.json";
  write_file_into_place("{}", target, tmp_, "the data container 'c'");
  write_file_into_place("{\"a\":1}", target, tmp_, "the data container 'c'");
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()),
                          fs::directory_iterator()),
            1);
  EXPECT_EQ(tmp_entries(), 0u);
}

TEST_F(SaveFolder, AParkedFolderGoesBackOnlyWhereItsTargetIsMissing) {
  // Cut off between the renames: the earlier folder is parked, its target
  // gone.
  write(tmp_ / "parked-1" / "target", "pipelines/p");
  write(tmp_ / "parked-1" / "folder" / "obj.json", "old");
  // Cut off after the new folder arrived: the parked one is stale.
  write(tmp_ / "parked-2" / "target", "hyperopts/h");
  write(tmp_ / "parked-2" / "folder" / "obj.json", "old");
  write(project_ / "hyperopts" / "h" / "obj.json", "new");
  // Cut off before the earlier folder was parked: only the note.
  write(tmp_ / "parked-3" / "target", "data/f");

  recover_parked_folders(tmp_);

  EXPECT_EQ(read(project_ / "pipelines" / "p" / "obj.json"), "old");
  EXPECT_EQ(read(project_ / "hyperopts" / "h" / "obj.json"), "new");
  EXPECT_FALSE(fs::exists(project_ / "data" / "f"));
}

}  // namespace
