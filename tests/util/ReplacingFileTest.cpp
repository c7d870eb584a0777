// Files the user names, replaced once whole: what a killed writer leaves
// (nothing where the file system has unnamed files, else a hidden file that
// the next writer of that name removes, and only such a file), a full disk,
// and the owner a privileged writer keeps.

#include "util/ReplacingFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/SmallDisk.hpp"
#include "util/SaveFolder.hpp"

namespace {

namespace fs = std::filesystem;
using Naming = util::ReplacingFile::Naming;

// Drives ReplacingFile against real files in a fresh temporary folder and judges it by what is
// left there: names, contents, inode, owner and mode. A forked child plays the writer that dies or
// stays alive, because an exception in this process would still run destructors and so would not
// show what a kill leaves. Most tests set up an earlier file, replace it through one helper that
// writes and moves into place, and compare the set of names. Cases that need root or a feature of
// the file system are skipped where it is lacking.
std::string read(const fs::path& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the next step looks at it.
void write(const fs::path& _path, const std::string& _text) {
  std::ofstream(_path, std::ios::binary | std::ios::trunc) << _text;
}

// Hidden files are listed too, which the tests rely on to find leftovers. A set makes the
// comparison independent of the order in which the folder is read.
std::set<std::string> names_in(const fs::path& _folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(_folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

/// A fresh folder for one test, removed at its end.
class ReplacingFileTest : public testing::Test {
 protected:
  // The process id and the test name keep parallel runs apart. The folder is removed first because
  // an earlier run that crashed under the same id may have left one.
  ReplacingFileTest()
      : folder_(
            fs::temp_directory_path() /
            ("kelto-replacing-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~ReplacingFileTest() override { fs::remove_all(folder_); }

  fs::path folder_;
};

/// A writer in a child process that has written _bytes bytes of the file
/// _dest through a ReplacingFile and waits to be killed.
class ChildWriter {
 public:
  // Returns only after the child has written its bytes, so the caller can inspect the folder or
  // kill the child without a race.
  ChildWriter(const fs::path& _dest, const Naming _naming,
              const std::size_t _bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // The child must not return into the test framework: it either waits in pause until it is
      // killed, or leaves through _exit, which runs no exit handlers of the parent's copy.
      try {
        util::ReplacingFile file(_dest, _naming);
        file.write(std::string(_bytes, 'n'));
        const char ready = 'r';
        // One byte through the pipe says that the file exists and its content has been written.
        [[maybe_unused]] const auto n = ::write(fds[1], &ready, 1);
        ::pause();
      } catch (...) {
      }
      ::_exit(1);
    }
    ::close(fds[1]);
    char ready = 0;
    // If the child fails, it exits without sending a byte. The parent has closed its own write end
    // by then, so read returns 0 and the test fails here and does not hang.
    EXPECT_EQ(::read(fds[0], &ready, 1), 1) << "the writer did not start";
    ::close(fds[0]);
  }

  ~ChildWriter() { kill(); }

  // A copy would signal and wait for the same process a second time.
  ChildWriter(const ChildWriter&) = delete;
  ChildWriter& operator=(const ChildWriter&) = delete;

  void kill() {
    // Makes a second call harmless, such as the destructor's after an explicit kill. It also
    // matters when fork failed: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waiting until the child is gone ensures that its files are closed and its locks released
    // before the caller looks at the folder.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The complete life of a writer that succeeds: open, write, move into place, destroy.
void replace(const fs::path& _dest, const std::string& _text,
             const Naming _naming = Naming::unnamed_where_possible) {
  util::ReplacingFile file(_dest, _naming);
  file.write(_text);
  file.move_into_place();
}

// One way of naming the unfinished file and the number of files it leaves after a kill.
struct KilledCase {
  const char* name;
  Naming naming;
  /// What the writer leaves beside the earlier file.
  std::size_t leftovers;
};

TEST_F(ReplacingFileTest,
       AKilledWriterLeavesNothingOrWhatTheNextWriterRemoves) {
  const std::vector<KilledCase> cases = {
      {"without a name", Naming::unnamed_where_possible, 0},
      {"with a hidden name", Naming::named, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dest = folder_ / "out.csv";
    write(dest, "the earlier export\n");
    // The temporary has started its writer and waited for 1 MiB to be written before kill runs, so
    // the writer dies in the middle of an export.
    ChildWriter(dest, c.naming, 1 << 20).kill();
    // The 1 is out.csv itself, which must still hold its old text.
    EXPECT_EQ(names_in(folder_).size(), 1 + c.leftovers);
    EXPECT_EQ(read(dest), "the earlier export\n");

    // Besides replacing the file, this later writer has to clear away the hidden file of the
    // killed one.
    replace(dest, "k,x\n");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"out.csv"});
    EXPECT_EQ(read(dest), "k,x\n");
  }
}

// Sets one true leftover among look-alikes and checks that a new export removes just that one. To
// go, an entry must have the hidden name of this very file with a well-formed id, be a regular
// file of this user, and not be held by a live writer.
TEST_F(ReplacingFileTest, OnlyLeftoversOfTheFileThatNoLiveWriterHoldsGo) {
  const auto dest = folder_ / "out.csv";
  write(dest, "the earlier export\n");
  const auto uuid = [] { return util::unique_temp_name(""); };
  const auto leftover = ".out.csv.part-" + uuid();
  write(folder_ / leftover, "half an export");
  // What only looks alike, or is no file of this user's, stays.
  std::vector<std::string> kept = {
      ".out.csv.part-notauuid",           ".out.csv.part-" + uuid() + "x",
      "out.csv.part-" + uuid(),           ".other.csv.part-" + uuid(),
      ".out.csv.part-" + uuid() + ".csv",
  };
  for (const auto& name : kept) write(folder_ / name, "mine");
  auto upper_uuid = uuid();
  // An id in capitals is not the form that the writer generates, so such a file counts as the
  // user's own.
  for (auto& ch : upper_uuid) ch = static_cast<char>(std::toupper(ch));
  const auto upper = ".out.csv.part-" + upper_uuid;
  write(folder_ / upper, "mine");
  kept.push_back(upper);
  const auto folder_like = ".out.csv.part-" + uuid();
  fs::create_directories(folder_ / folder_like);
  kept.push_back(folder_like);
  const auto link_like = ".out.csv.part-" + uuid();
  // The name fits, but it is a link: neither the link nor the file it leads to may be removed.
  fs::create_symlink(folder_ / "out.csv.part-target", folder_ / link_like);
  write(folder_ / "out.csv.part-target", "mine");
  kept.push_back(link_like);
  kept.push_back("out.csv.part-target");
  // Only root can give a file away, so this look-alike is added only then.
  if (::geteuid() == 0) {
    const auto others = ".out.csv.part-" + uuid();
    write(folder_ / others, "another user's");
    ASSERT_EQ(::chown((folder_ / others).c_str(), 1, 1), 0);
    kept.push_back(others);
  }

  // A writer that is alive holds its hidden file.
  ChildWriter live(dest, Naming::named, 4096);
  // Taken while the child is alive. The child chooses its own id, so its hidden name is found by
  // elimination: it is the one entry that the test did not create.
  std::set<std::string> before_export = names_in(folder_);
  std::string live_name;
  for (const auto& name : before_export) {
    if (name != leftover && name != "out.csv" &&
        std::find(kept.begin(), kept.end(), name) == kept.end()) {
      live_name = name;
    }
  }
  ASSERT_FALSE(live_name.empty());

  replace(dest, "k,x\n");
  auto expected = std::set<std::string>(kept.begin(), kept.end());
  expected.insert("out.csv");
  expected.insert(live_name);
  EXPECT_EQ(names_in(folder_), expected);
  EXPECT_EQ(read(dest), "k,x\n");
  for (const auto& name : kept) {
    // symlink_status does not follow links, so the folder and the link are passed over. The
    // regular files must not have been emptied either, which the names alone would not show.
    if (fs::is_regular_file(fs::symlink_status(folder_ / name))) {
      EXPECT_NE(read(folder_ / name), "") << name;
    }
  }
  // Killed only now, because the writer must hold its file during the export above.
  live.kill();
}

// With a second hard link, moving a new file into place would leave the other name on the old
// content, so the file itself is written. Opening it must not yet truncate it: a writer dropped
// before its first byte leaves the earlier text.
TEST_F(ReplacingFileTest, AFileWrittenInPlaceIsUntouchedUntilItsFirstByte) {
  const auto dest = folder_ / "out.csv";
  write(dest, "the earlier export\n");
  fs::create_hard_link(dest, folder_ / "second");
  {
    util::ReplacingFile file(dest);
    EXPECT_EQ(file.in_place_reason(), "it has a second hard link");
  }
  EXPECT_EQ(read(dest), "the earlier export\n");
  replace(dest, "k,x\n");
  // The other name shows the new text, so both names still lead to one file.
  EXPECT_EQ(read(folder_ / "second"), "k,x\n");
  // Closed without a byte: the empty file asked for.
  {
    // Moving into place counts as finishing, so here the file does become empty, unlike the writer
    // above that was only dropped.
    util::ReplacingFile file(dest);
    file.move_into_place();
  }
  EXPECT_EQ(read(folder_ / "second"), "");
}

// A symbolic link stays a link: the file it leads to (in another folder)
// is replaced, with its mode, and nothing is left in either folder; a pipe
// is written in place.
TEST_F(ReplacingFileTest, ALinkStaysALinkAndAPipeIsWrittenInPlace) {
  const auto elsewhere = folder_ / "elsewhere";
  const auto links = folder_ / "links";
  fs::create_directories(elsewhere);
  fs::create_directories(links);
  const auto file = elsewhere / "out.csv";
  write(file, "the earlier export\n");
  // A mode that a new file would not usually get, so that the check below shows it was carried
  // over.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  fs::create_symlink(file, links / "out.csv");
  replace(links / "out.csv", "k,x\n");
  EXPECT_TRUE(fs::is_symlink(links / "out.csv"));
  EXPECT_EQ(read(file), "k,x\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"out.csv"});
  EXPECT_EQ(names_in(links), std::set<std::string>{"out.csv"});

  const auto pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, which only comes later in the same
  // thread. Having a reader first also keeps the writer's own open from waiting.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  replace(pipe, "k,x\n");
  char got[16] = {};
  // The four bytes stay in the pipe after the writer has closed it, so they can be read
  // afterwards.
  EXPECT_EQ(::read(reader, got, sizeof(got)), 4);
  EXPECT_EQ(std::string(got, 4), "k,x\n");
  ::close(reader);
}

// A chain of links whose last target does not exist yet.
struct MissingTargetCase {
  const char* name;
  /// The links (path, what it holds) below the test's folder; the first
  /// is written.
  std::vector<std::pair<const char*, const char*>> links;
  /// Where the file is made, below the test's folder.
  const char* made;
};

// A link to a missing file leads to that file's place: the file is made
// there, read relative to the link's folder, and the link stays a link.
TEST_F(ReplacingFileTest, ALinkToAMissingFileMakesThatFile) {
  fs::create_directories(folder_ / "links");
  fs::create_directories(folder_ / "elsewhere");
  const std::vector<MissingTargetCase> cases = {
      {"beside the link", {{"dang.csv", "dangtarget.csv"}}, "dangtarget.csv"},
      {"in another folder",
       {{"links/out.csv", "../elsewhere/out.csv"}},
       "elsewhere/out.csv"},
      {"through a second link",
       {{"links/first.csv", "chained.csv"},
        {"links/chained.csv", "../elsewhere/end.csv"}},
       "elsewhere/end.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, to] : c.links) {
      // The target is stored as given, relative or not, and is resolved from the folder of the
      // link: "../elsewhere/out.csv" in links leads to elsewhere beside it.
      fs::create_symlink(to, folder_ / link);
    }
    const auto written = folder_ / c.links.front().first;
    replace(written, "k,x\n");
    EXPECT_TRUE(fs::is_symlink(written));
    // Looks at the entry itself, so a further link at this place would not pass for the file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / c.made)));
    EXPECT_EQ(read(folder_ / c.made), "k,x\n");
  }
  EXPECT_EQ(names_in(folder_ / "elsewhere"),
            (std::set<std::string>{"out.csv", "end.csv"}));
}

/// A file that a new one would not stand in for, made by the case.
struct InPlaceCase {
  const char* name;
  /// Makes the case of _file; empty, or why it cannot be made here.
  std::function<std::string(const fs::path& _file)> make;
  const char* reason;
  /// Undoes what the case made (a mount).
  std::function<void(const fs::path& _file)> undo = [](const fs::path&) {};
};

TEST_F(ReplacingFileTest, WhatANewFileWouldLoseIsWrittenInPlace) {
  const std::vector<InPlaceCase> cases = {
      {"extended attributes of the user",
       [](const fs::path& _file) -> std::string {
         const std::string value = "earlier-export";
         // Not every file system takes user attributes; the reason returned then makes the loop
         // skip the case and not fail it.
         if (::setxattr(_file.c_str(), "user.origin", value.data(),
                        value.size(), 0) != 0) {
           return std::string("no user attributes: ") + std::strerror(errno);
         }
         return "";
       },
       "it has extended attributes"},
      {"a bind mount from the same file system",
       [this](const fs::path& _file) -> std::string {
         write(folder_ / "source.csv", "the earlier export\n");
         // A bind mount needs privileges, so this case too can be skipped.
         if (::mount((folder_ / "source.csv").c_str(), _file.c_str(), nullptr,
                     MS_BIND, nullptr) != 0) {
           return std::string("no bind mount: ") + std::strerror(errno);
         }
         return "";
       },
       "it is a mount point",
       [](const fs::path& _file) { ::umount2(_file.c_str(), MNT_DETACH); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dest = folder_ / "out.csv";
    write(dest, "the earlier export\n");
    if (const auto why = c.make(dest); !why.empty()) {
      std::cout << "skipped (" << why << ")\n";
      continue;
    }
    // Taken after the case is made, because a bind mount shows the inode of its source. The same
    // inode afterwards proves that the file was written and not replaced.
    struct stat before {};
    ASSERT_EQ(::stat(dest.c_str(), &before), 0);
    std::string reason;
    std::string error;
    // Errors are caught and the checks that follow are EXPECTs, so that undo is still reached and
    // no mount stays behind in the folder.
    try {
      util::ReplacingFile file(dest);
      reason = file.in_place_reason();
      file.write("k,x\n");
      file.move_into_place();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(reason, c.reason);
    struct stat after {};
    EXPECT_EQ(::stat(dest.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read(dest), "k,x\n");
    char origin[64] = {};
    const auto got = ::getxattr(dest.c_str(), "user.origin", origin, 64);
    if (std::string(c.reason) == "it has extended attributes") {
      // getxattr returns -1 when the attribute is gone; raised to 0 it gives an empty text, and
      // the check fails cleanly.
      EXPECT_EQ(std::string(origin, std::max<ssize_t>(got, 0)),
                "earlier-export");
    }
    // The order matters: a file that is a mount point cannot be removed until it is unmounted.
    c.undo(dest);
    fs::remove(dest);
  }
}

// The hidden files that killed writers of batch files left, of every batch
// number, and only those.
TEST_F(ReplacingFileTest, LeftoversOfEveryBatchNumberGo) {
  const auto uuid = [] { return util::unique_temp_name(""); };
  // The number may have more than five digits, as in 123456.
  const std::vector<std::string> leftovers = {".out-00001.csv.part-" + uuid(),
                                              ".out-00054.csv.part-" + uuid(),
                                              ".out-123456.csv.part-" + uuid()};
  // Each name breaks one part of the pattern: no number, a letter in the number, another stem,
  // another ending, a malformed id, no leading dot, or something after the id.
  std::set<std::string> kept = {
      ".out-.csv.part-" + uuid(),           ".out-00a01.csv.part-" + uuid(),
      ".other-00001.csv.part-" + uuid(),    ".out-00001.csvx.part-" + uuid(),
      ".out-00001.csv.part-notauuid",       "out-00001.csv.part-" + uuid(),
      ".out-00001.csv.part-" + uuid() + "x"};
  for (const auto& name : leftovers) write(folder_ / name, "half a batch");
  for (const auto& name : kept) write(folder_ / name, "mine");
  const auto folder_like = ".out-00002.csv.part-" + uuid();
  fs::create_directories(folder_ / folder_like);
  kept.insert(folder_like);
  if (::geteuid() == 0) {
    const auto others = ".out-00003.csv.part-" + uuid();
    write(folder_ / others, "another user's");
    ASSERT_EQ(::chown((folder_ / others).c_str(), 1, 1), 0);
    kept.insert(others);
  }
  // A live writer of a batch file holds its hidden file.
  ChildWriter live(folder_ / "out-00007.csv", Naming::named, 4096);
  // The snapshot includes the live writer's hidden file, so that it is expected to survive along
  // with the look-alikes.
  const auto with_live = names_in(folder_);
  util::ReplacingFile::remove_numbered_leftovers(folder_ / "out-", ".csv");
  auto expected = with_live;
  for (const auto& name : leftovers) expected.erase(name);
  EXPECT_EQ(names_in(folder_), expected);
  // The 1 is the hidden file of the live writer. Without this count, a writer that had made no
  // such file would go unnoticed.
  EXPECT_EQ(expected.size(), kept.size() + 1);
  live.kill();
}

// The closed batch files of a live export, beyond those it holds open,
// wait with hidden names and no lock: another export's look for leftovers
// leaves them, and they all move into place.
TEST_F(ReplacingFileTest, ClosedBatchFilesOfALiveExportStay) {
  std::vector<std::unique_ptr<util::ReplacingFile>> batches;
  std::vector<fs::path> paths;
  // 150 is meant to exceed the number of files that an export keeps open, so that some of them
  // have to wait under a hidden name.
  for (int i = 1; i <= 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "out-%05d.csv", i);
    paths.push_back(folder_ / name);
    batches.push_back(std::make_unique<util::ReplacingFile>(paths.back()));
    batches.back()->write(std::string(name) + "\n");
    // Closed but not yet moved: the object still owns the file and has to find it again later.
    batches.back()->close();
  }
  EXPECT_GT(names_in(folder_).size(), 0u) << "no batch file waits named";
  // Run in the middle of the export, where the waiting files look just like leftovers of a killed
  // writer.
  util::ReplacingFile::remove_numbered_leftovers(folder_ / "out-", ".csv");
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_NO_THROW(batches[i]->move_into_place()) << paths[i];
    EXPECT_EQ(read(paths[i]), paths[i].filename().string() + "\n");
  }
  // The writers are destroyed before counting, so that anything they clean up is gone and only the
  // batch files remain.
  batches.clear();
  EXPECT_EQ(names_in(folder_).size(), paths.size());
}

TEST_F(ReplacingFileTest, APrivilegedWriterKeepsTheOwnerOfTheFileItReplaces) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const auto dest = folder_ / "out.csv";
  write(dest, "the earlier export\n");
  ASSERT_EQ(::chown(dest.c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(dest.c_str(), &before), 0);
  replace(dest, "k,x\n");
  struct stat after {};
  ASSERT_EQ(::stat(dest.c_str(), &after), 0);
  // A new inode proves that the file was replaced; one written in place would keep its owner
  // without any effort.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 1u);
  EXPECT_EQ(after.st_gid, 1u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(read(dest), "k,x\n");
}

// The second link forces writing in place, where the earlier content cannot be saved.
struct FullCase {
  const char* name;
  Naming naming;
  bool second_link;
};

TEST(ReplacingFileFullDisk,
     KeepsAReplacedFileAndSaysWhenOneWrittenInPlaceIsCut) {
  kelto::test::SmallDisk disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system to fill here (" << disk.error()
                 << "; mounting a tmpfs needs root)";
  }
  const std::vector<FullCase> cases = {
      {"replaced without a name", Naming::unnamed_where_possible, false},
      {"replaced with a hidden name", Naming::named, false},
      {"written in place", Naming::unnamed_where_possible, true},
  };
  const fs::path folder = disk.path();
  const auto dest = folder / "out.csv";
  // With 4096 bytes left, the 1 MiB written below cannot fit, even if the 64 KiB of this earlier
  // file are freed first.
  const std::string earlier(64 << 10, 'e');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dest, earlier);
    if (c.second_link) fs::create_hard_link(dest, folder / "second");
    // Filled only after the earlier file is written, which needs the space itself.
    ASSERT_TRUE(disk.fill_leaving(4096));
    std::string error;
    try {
      replace(dest, std::string(1 << 20, 'n'), c.naming);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Called before the checks, so that the folder is compared without what was used to fill the
    // disk.
    disk.empty();
    EXPECT_NE(error.find("Could not write the file '" + dest.string() +
                         "': no space left on device."),
              std::string::npos)
        << error;
    if (c.second_link) {
      // The message has to say that the file is now incomplete, since here the earlier export is
      // lost.
      EXPECT_NE(error.find("It was written in place (it has a second hard "
                           "link), so it holds only part of the export."),
                std::string::npos)
          << error;
      EXPECT_EQ(names_in(folder), (std::set<std::string>{"out.csv", "second"}));
      fs::remove(folder / "second");
    } else {
      // EXPECT_EQ would print both 64 KiB texts on a failure.
      EXPECT_TRUE(read(dest) == earlier) << "the earlier file changed";
      // The writer failed but was not killed, so it removes its hidden file itself, also in the
      // named case.
      EXPECT_EQ(names_in(folder), std::set<std::string>{"out.csv"});
    }
  }
}

}  // namespace
