// Exports onto files that exist: every file the engine's user may write is
// written, and keeps its owner, group, mode and other hard links; a file
// that a new one could not stand in for is written in place. An engine
// killed in the middle of an export leaves the earlier files as they were
// and nothing beside them.
//
// The engine runs as a second user ("nobody"), the files belong to it or to
// a third ("daemon"): the cases need the tests to run as root, and are
// skipped otherwise.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/ExportCommands.hpp"
#include "util/SaveFolder.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::Export;
using kelto::test::make_cmd;
using kelto::test::request;

/// The user that owns what the layout needs a user of its own for: the
/// uid and gid of the name, else the fallback.
std::pair<uid_t, gid_t> user_or(const char* _name, const uid_t _uid) {
  if (const passwd* pw = ::getpwnam(_name)) return {pw->pw_uid, pw->pw_gid};
  return {_uid, _uid};
}

/// The engine's user and another user.
const auto kEngineUser = user_or("nobody", 65534);
const auto kOtherUser = user_or("daemon", 1);

std::string read(const fs::path& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& _path, const std::string& _text) {
  std::ofstream(_path, std::ios::binary | std::ios::trunc) << _text;
}

struct stat stat_of(const fs::path& _path) {
  struct stat st {};
  EXPECT_EQ(::stat(_path.c_str(), &st), 0) << _path;
  return st;
}

void own(const fs::path& _path, const std::pair<uid_t, gid_t>& _user,
         const mode_t _mode) {
  ASSERT_EQ(::chown(_path.c_str(), _user.first, _user.second), 0) << _path;
  ASSERT_EQ(::chmod(_path.c_str(), _mode), 0) << _path;
}

/// A fresh folder under /tmp that every user may enter, removed at the end.
class Folder {
 public:
  Folder() {
    std::string templ = "/tmp/kelto-exports-XXXXXX";
    if (::mkdtemp(templ.data())) path_ = templ;
    ::chmod(path_.c_str(), 0755);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The names in _folder.
std::set<std::string> names_in(const fs::path& _folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(_folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::set<std::string> file_names(const std::vector<std::string>& _paths) {
  std::set<std::string> names;
  for (const auto& p : _paths) names.insert(fs::path(p).filename().string());
  return names;
}

/// The frame _name as the engine's exports meet it: join keys that repeat
/// and one that does not, categories with empty and "NULL" texts, numbers
/// with missing values, time stamps with minutes and very old ones.
/// _nrows rows, read from a CSV file beside the engine's layout.
void load_frame(const EngineProcess& _engine, const std::string& _name,
                const int _nrows) {
  const auto fname = _engine.root() + "/" + _name + ".csv";
  {
    std::ofstream out(fname, std::ios::binary);
    out << "k,c,x,t\n";
    const char* const kinds[] = {"card", "cash", "", "NULL", "voucher"};
    for (int i = 0; i < _nrows; ++i) {
      out << (i == 7 ? std::string("single") : "k" + std::to_string(i % 40))
          << "," << kinds[i % 5] << ","
          << (i % 9 == 4 ? std::string("") : std::to_string(i % 97) + ".25")
          << "," << (i % 50 == 3 ? 1899 : 2021) << "-03-" << (10 + i % 17)
          << " " << (10 + i % 13) << ":" << (10 + i % 49) << "\n";
    }
  }
  ::chmod(fname.c_str(), 0644);
  auto cmd = make_cmd("DataFrame.read_csv", _name);
  cmd->set("fnames_", array({fname}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", array({"%Y-%m-%d %H:%M"}));
  cmd->set("append_", false);
  cmd->set("join_keys_", array({"k"}));
  cmd->set("categorical_", array({"c"}));
  cmd->set("numerical_", array({"x"}));
  cmd->set("time_stamps_", array({"t"}));
  for (const auto key :
       {"targets_", "text_", "unused_floats_", "unused_strings_"}) {
    cmd->set(key, array({}));
  }
  ASSERT_EQ(request(_engine.port(), *cmd), "Success!");
}

// ----------------------------------------------------------------------------
// The files an export meets.

/// An earlier export's file as the case makes it: the folder it lies in
/// (made by the case below the test's folder) and the file itself.
struct FileCase {
  std::string name;
  /// Makes the folder of the files; returns it.
  std::function<fs::path(const fs::path& _top)> folder;
  /// Makes one earlier file of the export (its bytes are written already).
  std::function<void(const fs::path& _top, const fs::path& _file)> file;
  /// Whether the new file stands in for the earlier one (else the earlier
  /// one is written in place).
  bool replaced;
  /// The error that refuses the export (the files stay as they were);
  /// empty when it is written.
  std::string refused = "";
};

fs::path make_folder(const fs::path& _path,
                     const std::pair<uid_t, gid_t>& _owner,
                     const mode_t _mode) {
  fs::create_directories(_path);
  own(_path, _owner, _mode);
  return _path;
}

std::vector<FileCase> file_cases() {
  const auto engine_folder = [](const fs::path& _top) {
    return make_folder(_top / "mine", kEngineUser, 0755);
  };
  return {
      {"AnotherOwnersFileKeepsItsOwner", engine_folder,
       [](const fs::path&, const fs::path& _f) { own(_f, kOtherUser, 0666); },
       false},
      {"AFileWithASecondLinkStaysOneFile", engine_folder,
       [](const fs::path& _top, const fs::path& _f) {
         own(_f, kEngineUser, 0644);
         fs::create_directories(_top / "links");
         fs::create_hard_link(_f, _top / "links" / _f.filename());
       },
       false},
      {"AWritableFileInAFolderTheEngineMayNotWrite",
       [](const fs::path& _top) {
         return make_folder(_top / "roots", {0, 0}, 0755);
       },
       [](const fs::path&, const fs::path& _f) { own(_f, kEngineUser, 0644); },
       false},
      {"AnotherOwnersFileInAStickyFolder",
       [](const fs::path& _top) {
         return make_folder(_top / "sticky", {0, 0}, 01777);
       },
       [](const fs::path&, const fs::path& _f) { own(_f, kOtherUser, 0666); },
       false},
      {"TheEnginesOwnFileIsReplacedWithItsMode", engine_folder,
       [](const fs::path&, const fs::path& _f) { own(_f, kEngineUser, 0640); },
       true},
      {"AFileWithExtendedAttributesKeepsThem", engine_folder,
       [](const fs::path&, const fs::path& _f) {
         own(_f, kEngineUser, 0644);
         const std::string value = "earlier-export";
         ASSERT_EQ(::setxattr(_f.c_str(), "user.origin", value.data(),
                              value.size(), 0),
                   0)
             << "user extended attributes: " << std::strerror(errno);
       },
       false},
      {"TheEnginesOwnReadOnlyFileIsRefused", engine_folder,
       [](const fs::path&, const fs::path& _f) { own(_f, kEngineUser, 0444); },
       false, "permission denied"},
      {"TheEnginesOwnFileWithoutAnyModeIsRefused", engine_folder,
       [](const fs::path&, const fs::path& _f) { own(_f, kEngineUser, 0000); },
       false, "permission denied"},
  };
}

class ExportOntoFiles : public testing::TestWithParam<Export> {};

TEST_P(ExportOntoFiles, EveryWritableFileIsWrittenAndKeepsWhatItHad) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the cases need a second user (the tests run as root)";
  }
  const auto& exported = GetParam();
  constexpr int nrows = 300;
  EngineOptions options;
  options.user = kEngineUser;
  EngineProcess engine(options);
  load_frame(engine, "g", nrows);
  if (HasFatalFailure()) return;

  for (const auto& c : file_cases()) {
    SCOPED_TRACE(c.name);
    const Folder top;
    const auto folder = c.folder(top.path());
    const auto base = (folder / "out").string();
    const auto files = exported.files(base, nrows);
    std::map<std::string, struct stat> before;
    for (const auto& f : files) {
      write(f, "an earlier export\n");
      c.file(top.path(), f);
      before[f] = stat_of(f);
    }

    if (HasFatalFailure()) return;

    const auto answer = request(engine.port(), *exported.command("g", base));
    if (!c.refused.empty()) {
      EXPECT_NE(answer.find(c.refused), std::string::npos) << answer;
      for (const auto& f : files) {
        const auto now = stat_of(f);
        EXPECT_EQ(now.st_ino, before[f].st_ino) << f;
        EXPECT_EQ(now.st_mode, before[f].st_mode) << f;
        ::chmod(f.c_str(), 0600);
        EXPECT_EQ(read(f), "an earlier export\n") << f;
      }
      continue;
    }
    EXPECT_EQ(answer, "Success!");
    if (answer != "Success!") continue;

    for (const auto& f : files) {
      SCOPED_TRACE(f);
      const auto& was = before[f];
      const auto now = stat_of(f);
      const auto bytes = read(f);
      EXPECT_NE(bytes, "an earlier export\n");
      // The new export: a Parquet file, or CSV rows.
      if (exported.parquet) {
        EXPECT_EQ(bytes.substr(0, 4), "PAR1");
      } else {
        EXPECT_NE(bytes.find("\nvoucher,k"), std::string::npos)
            << bytes.substr(0, 200);
      }
      EXPECT_EQ(now.st_uid, was.st_uid);
      EXPECT_EQ(now.st_gid, was.st_gid);
      EXPECT_EQ(now.st_mode, was.st_mode);
      EXPECT_EQ(now.st_nlink, was.st_nlink);
      EXPECT_EQ(now.st_ino != was.st_ino, c.replaced);
      char origin[64] = {};
      const auto got = ::getxattr(f.c_str(), "user.origin", origin, 64);
      if (c.name == "AFileWithExtendedAttributesKeepsThem") {
        EXPECT_EQ(std::string(origin, std::max<ssize_t>(got, 0)),
                  "earlier-export");
      }
      const auto link = top.path() / "links" / fs::path(f).filename();
      if (fs::exists(link)) {
        EXPECT_TRUE(read(link) == bytes) << "the second link differs";
      }
    }
    // Nothing beside the files.
    EXPECT_EQ(names_in(folder), file_names(files));
  }
}

INSTANTIATE_TEST_SUITE_P(EachWriter, ExportOntoFiles,
                         testing::ValuesIn(kelto::test::exports(200)),
                         [](const testing::TestParamInfo<Export>& _info) {
                           return _info.param.case_name;
                         });

// ----------------------------------------------------------------------------
// An engine killed in the middle of an export.

/// The files below _folder that the engine _pid has open, with their sizes
/// (the unnamed ones too, which /proc shows as "<folder>/#<inode>
/// (deleted)").
std::vector<off_t> open_files_in(const pid_t _pid, const fs::path& _folder) {
  std::vector<off_t> sizes;
  std::error_code ec;
  const auto prefix = _folder.string() + "/";
  for (const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(_pid) + "/fd", ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(e.path(), link_ec).string();
    struct stat st {};
    if (!link_ec && target.rfind(prefix, 0) == 0 &&
        ::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      sizes.push_back(st.st_size);
    }
  }
  return sizes;
}

/// Waits (up to 60 s) until the engine writes the export: it holds _files
/// files below _folder open (or the folder shows as many new ones), the
/// last with bytes in it.
bool wait_until_writing(const pid_t _pid, const fs::path& _folder,
                        const std::set<std::string>& _earlier,
                        const std::size_t _files) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const auto open = open_files_in(_pid, _folder);
    std::size_t written = 0;
    for (const auto size : open) written += size > 0 ? 1 : 0;
    std::size_t added = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(_folder, ec)) {
      const auto name = e.path().filename().string();
      added += _earlier.count(name) == 0 && e.file_size(ec) > 0 ? 1 : 0;
    }
    if (written >= _files || added >= _files) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class KilledExport : public testing::TestWithParam<Export> {};

TEST_P(KilledExport, LeavesTheEarlierFilesAndNothingBeside) {
  const auto& exported = GetParam();
  // Large enough that the export takes a while (a few MB of CSV).
  constexpr int nrows = 400000;
  EngineProcess engine;
  load_frame(engine, "g", nrows);
  if (HasFatalFailure()) return;
  const Folder top;
  const auto folder = top.path() / "exports";
  fs::create_directories(folder);
  const auto base = (folder / "out").string();
  const auto files = exported.files(base, nrows);
  for (const auto& f : files) write(f, "an earlier export of " + f + "\n");
  const auto earlier = file_names(files);

  // The command goes out on a connection of its own; the engine dies while
  // it writes (in an export in batches, once the first file is whole).
  kelto::test::Connection conn(engine.port());
  conn.send_command(*exported.command("g", base));
  const auto seen = wait_until_writing(engine.pid(), folder, earlier,
                                       exported.batch_size > 0 ? 2 : 1);
  ::kill(engine.pid(), SIGKILL);
  EXPECT_TRUE(seen) << "the export was not seen writing";
  engine.wait_exit(std::chrono::seconds(20));

  EXPECT_EQ(names_in(folder), earlier);
  for (const auto& f : files) {
    EXPECT_EQ(read(f), "an earlier export of " + f + "\n");
  }
}

// What an export in batches that was killed left (closed batch files wait
// with hidden names beyond those held open), of any batch number, goes with
// the next export of that name, and nothing else.
TEST(BatchExportLeftovers, GoWithTheNextExportOfThatName) {
  constexpr int nrows = 300;
  EngineProcess engine;
  load_frame(engine, "g", nrows);
  if (HasFatalFailure()) return;
  const Folder top;
  const auto folder = top.path() / "exports";
  fs::create_directories(folder);
  const auto uuid = [] { return util::unique_temp_name(""); };
  const std::vector<std::string> leftovers = {
      ".out-00002.csv.part-" + uuid(), ".out-00054.csv.part-" + uuid(),
      ".out-00600.csv.part-" + uuid(), ".out-123456.csv.part-" + uuid()};
  const std::set<std::string> kept = {
      ".other-00002.csv.part-" + uuid(), ".out-x0002.csv.part-" + uuid(),
      ".out-00002.parquet.part-" + uuid(), ".out-00002.csv.part-notauuid",
      "out-00900.csv"};
  for (const auto& name : leftovers) write(folder / name, "half a batch");
  for (const auto& name : kept) write(folder / name, "another file");
  const auto base = (folder / "out").string();
  const auto answer =
      request(engine.port(),
              *kelto::test::csv_command("DataFrame.to_csv", "g", base, 100));
  EXPECT_EQ(answer, "Success!");
  auto expected = kept;
  for (const auto& f : Export{"", nullptr, 100, false}.files(base, nrows)) {
    expected.insert(fs::path(f).filename().string());
  }
  EXPECT_EQ(names_in(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(EachWriter, KilledExport,
                         testing::ValuesIn(kelto::test::exports(150000)),
                         [](const testing::TestParamInfo<Export>& _info) {
                           return _info.param.case_name;
                         });

}  // namespace
