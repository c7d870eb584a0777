// What interrupted bundles leave (a "<bundle>.kelto.tmp-XXXXXX" beside the
// destination of saveproject, a "projects/.kelto-load-XXXXXX" folder of
// loadproject, a "projects/.kelto-scratch-XXXXXX.kelto" of the HTTP routes)
// goes when the monitor starts again, and nothing else does; while another
// monitor holds the projects folder, nothing goes. The temporary bundle is
// a real one: the monitor is killed while it writes it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/MonitorProcess.hpp"

namespace kelto::test::monitor {
namespace {

namespace fs = std::filesystem;

void write(const std::string& _path, const std::string& _text) {
  fs::create_directories(fs::path(_path).parent_path());
  std::ofstream(_path, std::ios::binary) << _text;
}

std::string read(const std::string& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool present(const std::string& _path) {
  struct stat st {};
  return ::lstat(_path.c_str(), &st) == 0;
}

/// The project "p1" of a frame, saved once as the bundle "b0" in _out.
void make_project_and_save_it(const MonitorProcess& _m,
                              const std::string& _out) {
  write(_m.projects_dir() + "/p1/data/f/numerical_0", "frame");
  fs::create_directories(_out);
  const auto replies =
      _m.command("saveproject",
                 R"({"file_name_": "b0", "name_": "p1", "target_path_": ")" +
                     _out + R"(", "replace_": false})");
  EXPECT_EQ(replies, (std::vector<std::string>{"Success!", "b0.kelto"}))
      << _m.err();
}

/// The command saveproject of "p1" as the bundle "b1" in _out, held under
/// way: p1 holds a named pipe that nobody writes to, so the monitor waits
/// in it with the temporary bundle made, until it is killed.
class StalledSave {
 public:
  StalledSave(const MonitorProcess& _m, const std::string& _out)
      : fifo_(_m.projects_dir() + "/p1/stall") {
    if (!present(fifo_)) {
      EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << fifo_;
    }
    const auto body =
        R"({"file_name_": "b1", "name_": "p1", "target_path_": ")" + _out +
        R"(", "replace_": false})";
    thread_ = std::thread([&_m, body] {
      try {
        _m.command("saveproject", body);
      } catch (const std::exception&) {
        // The monitor is killed under the command.
      }
    });
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (temp_.empty() && std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(_out, ec)) {
        const auto name = e.path().filename().string();
        if (name.rfind("b1.kelto.tmp-", 0) == 0) temp_ = e.path().string();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~StalledSave() {
    // Lets a monitor that was not killed finish the save.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    thread_.join();
    ::unlink(fifo_.c_str());
  }

  StalledSave(const StalledSave&) = delete;
  StalledSave& operator=(const StalledSave&) = delete;

  /// The temporary bundle, "" when none appeared.
  const std::string& temp() const { return temp_; }

 private:
  std::string fifo_;
  std::string temp_;
  std::thread thread_;
};

/// Leftovers of interrupted bundles, and files of names like theirs.
struct Leftovers {
  /// Removed at the next start.
  std::vector<std::string> gone;
  /// Kept: names that differ, temporary bundles the monitor did not write,
  /// a link of the pattern and what it points to.
  std::vector<std::string> kept;
};

/// Beside the temporary bundle _temp that a killed save left: an unpacking
/// folder and a route's bundle, and files of similar names.
Leftovers make_leftovers(const MonitorProcess& _m, const std::string& _temp) {
  const auto out = fs::path(_temp).parent_path().string();
  const auto projects = _m.projects_dir();
  Leftovers l;
  l.gone = {_temp, projects + "/.kelto-load-Ab12Cd",
            projects + "/.kelto-load-zz9YY8",
            projects + "/.kelto-scratch-Qw12Er.kelto"};
  write(projects + "/.kelto-load-Ab12Cd/p2/data/f/numerical_0", "half");
  fs::create_directories(projects + "/.kelto-load-zz9YY8");
  write(projects + "/.kelto-scratch-Qw12Er.kelto", "PK half a bundle");

  const std::vector<std::string> similar_files = {
      out + "/b1.kelto.tmp-abc12",                  // five
      out + "/b1.kelto.tmp-abc1234",                // seven
      out + "/b1.kelto.tmp-Zz9Yy8.part",            // more after it
      out + "/b1.kelto.tmp_Zz9Yy8",                 // another mark
      out + "/b2.kelto.tmp-Qq1Ww2",                 // not the monitor's
      out + "/notes.txt",                           // named in the journal
      projects + "/.kelto-load-Ef34Gh",             // a file, no folder
      projects + "/x.kelto-load-Ab12Cd/keep",       // another name
      projects + "/.kelto-load-Ab12C/keep",         // five
      projects + "/.kelto-load-Ab12Cde/keep",       // seven
      projects + "/.kelto-scratch-Qw12E.kelto",     // five
      projects + "/.kelto-scratch-Qw12Er.keltox",   // another ending
      projects + "/.kelto-scratch-Tt5Yy6.kelto/k",  // a folder
      projects + "/p1/data/f/numerical_0",          // a project
      out + "/b0.kelto",                            // a bundle
      out + "/target.txt",                          // what a link points to
  };
  for (const auto& f : similar_files) {
    if (!present(f)) write(f, "keep");
    l.kept.push_back(f);
  }
  const auto link = out + "/b3.kelto.tmp-Ln4Kk5";
  fs::create_symlink(out + "/target.txt", link);
  l.kept.push_back(link);
  // A journal that names what the monitor never wrote removes none of it.
  std::ofstream(projects + "/.kelto.bundles.journal", std::ios::app)
      << "+" << out << "/notes.txt\n+" << link << "\n+" << out
      << "/b1.kelto.tmp-abc1234\n+b4.kelto.tmp-Rr7Tt8\n";
  write(_m.work_dir() + "/b4.kelto.tmp-Rr7Tt8", "keep");
  l.kept.push_back(_m.work_dir() + "/b4.kelto.tmp-Rr7Tt8");
  return l;
}

void expect_gone(const Leftovers& _l) {
  for (const auto& path : _l.gone) {
    EXPECT_FALSE(present(path)) << path << " is left";
  }
  for (const auto& path : _l.kept) {
    EXPECT_TRUE(present(path)) << path << " was removed";
  }
}

void expect_kept(const Leftovers& _l) {
  for (const auto& path : _l.gone) {
    EXPECT_TRUE(present(path)) << path << " was removed";
  }
  for (const auto& path : _l.kept) {
    EXPECT_TRUE(present(path)) << path << " was removed";
  }
}

TEST(BundleLeftovers, GoAtTheNextStartAndNothingElseDoes) {
  auto first = std::make_unique<MonitorProcess>();
  const auto root = first->root();
  const auto out = root + "/bundles";
  make_project_and_save_it(*first, out);
  Leftovers leftovers;
  {
    const StalledSave save(*first, out);
    ASSERT_FALSE(save.temp().empty()) << first->err();
    leftovers = make_leftovers(*first, save.temp());
    first->signal(SIGKILL);
  }
  ASSERT_TRUE(present(leftovers.gone.front()));

  MonitorOptions options;
  options.root = root;
  const MonitorProcess second(options);
  expect_gone(leftovers);
  EXPECT_EQ(read(out + "/target.txt"), "keep");
  EXPECT_NE(second.err().find("Removed " + leftovers.gone.front() +
                              ", left by an interrupted bundle."),
            std::string::npos)
      << second.err();
  // The projects are as they were (folders of names that only look like
  // the monitor's are projects), and they bundle as before.
  EXPECT_EQ(second.command("listallprojects", "\"\"").at(1),
            "{\"projects\":[\".kelto-load-Ab12C\",\".kelto-load-Ab12Cde\",\"."
            "kelto-scratch-Tt5Yy6.kelto\",\"p1\",\"x.kelto-load-Ab12Cd\"]}");
  EXPECT_EQ(second.command(
                "saveproject",
                R"({"file_name_": "b1", "name_": "p1", "target_path_": ")" +
                    out + R"(", "replace_": false})"),
            (std::vector<std::string>{"Success!", "b1.kelto"}));
}

TEST(BundleLeftovers, StayWhileAnotherMonitorHoldsTheFolder) {
  MonitorProcess holder;
  const auto out = holder.root() + "/bundles";
  make_project_and_save_it(holder, out);
  MonitorOptions options;
  options.root = holder.root();
  // A second monitor on the folder is killed while it writes a bundle.
  Leftovers leftovers;
  {
    MonitorProcess killed(options);
    const StalledSave save(killed, out);
    ASSERT_FALSE(save.temp().empty()) << killed.err();
    leftovers = make_leftovers(killed, save.temp());
    killed.signal(SIGKILL);
  }

  // The first one still runs: what looks left over may be its own.
  auto third = std::make_unique<MonitorProcess>(options);
  expect_kept(leftovers);
  EXPECT_NE(third->err().find("Another monitor holds the projects folder"),
            std::string::npos)
      << third->err();

  // Once no monitor runs, the next start removes them.
  third->signal(SIGTERM);
  third.reset();
  holder.signal(SIGTERM);
  const MonitorProcess fourth(options);
  expect_gone(leftovers);
}

TEST(BundleLeftovers, AJournalThatIsALinkIsNeitherReadNorWritten) {
  // The journal links to a file of the user's outside the projects folder
  // that names another of the user's files, of the temporary's pattern.
  auto first = std::make_unique<MonitorProcess>();
  const auto root = first->root();
  const auto out = root + "/bundles";
  make_project_and_save_it(*first, out);
  first->signal(SIGTERM);
  const auto outside = root + "/notes";
  const auto victim = outside + "/mine.kelto.tmp-Ab12Cd";
  const auto target = outside + "/journal.txt";
  write(victim, "the user's");
  const auto named = "+" + victim + "\n";
  write(target, named);
  const auto journal = root + "/projects/.kelto.bundles.journal";
  fs::remove(journal);
  fs::create_symlink(target, journal);

  MonitorOptions options;
  options.root = root;
  const MonitorProcess second(options);
  EXPECT_EQ(read(target), named);
  EXPECT_EQ(read(victim), "the user's");
  EXPECT_NE(second.err().find("The bundle journal " + journal +
                              " is a symbolic link or no regular file"),
            std::string::npos)
      << second.err();
  // A save refuses to write what it could not journal, and says why.
  const auto replies = second.command(
      "saveproject",
      R"({"file_name_": "b1", "name_": "p1", "target_path_": ")" + out +
          R"(", "replace_": false})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("is a symbolic link or no regular file"),
            std::string::npos)
      << replies[0];
  EXPECT_FALSE(present(out + "/b1.kelto"));
  EXPECT_EQ(read(target), named);
  EXPECT_TRUE(fs::is_symlink(journal));
}

TEST(BundleLeftovers, NoProjectTakesTheNameOfTheMonitorsOwnFiles) {
  auto first = std::make_unique<MonitorProcess>();
  const auto root = first->root();
  const auto projects = first->projects_dir();
  const auto bundles = root + "/bundles";
  make_project_and_save_it(*first, bundles);
  const auto bundle = bundles + "/b0.kelto";

  // Each of the names the monitor gives its own files in the projects
  // folder, by every way a project gets its name.
  const std::vector<std::string> own = {
      ".kelto-load-abc123",          ".kelto-load-ZZ9yy8",
      ".kelto-scratch-Qw12Er.kelto", "b.kelto.tmp-Ab12Cd",
      ".kelto.bundles.journal",      ".kelto.monitor.lock"};
  for (const auto& name : own) {
    SCOPED_TRACE(name);
    const auto quoted = "\"" + name + "\"";
    for (const auto& command : {"setproject", "deleteproject"}) {
      const auto replies = first->command(command, quoted);
      ASSERT_EQ(replies.size(), 1u) << command;
      EXPECT_NE(replies[0].find("Project name '" + name +
                                "' is not allowed: the monitor"),
                std::string::npos)
          << command << ": " << replies[0];
    }
    const auto loaded =
        first->command("loadproject", R"({"bundle_": ")" + bundle +
                                          R"(", "name_": ")" + name + R"("})");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].find("is not allowed: the monitor"), std::string::npos)
        << loaded[0];
    EXPECT_FALSE(present(projects + "/" + name) &&
                 fs::is_directory(projects + "/" + name));
  }
  // A bundle in the projects folder under the name of a route's bundle.
  const auto scratch = first->command(
      "saveproject",
      R"({"file_name_": ".kelto-scratch-Qw12Er", "name_": "p1", "target_path_": ")" +
          projects + R"(", "replace_": false})");
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_NE(scratch[0].find("Invalid bundle file name"), std::string::npos)
      << scratch[0];
  EXPECT_FALSE(present(projects + "/.kelto-scratch-Qw12Er.kelto"));

  // Names that only look alike cannot be taken for the monitor's files:
  // they are projects like any other, and stay.
  const std::vector<std::string> alike = {
      "kelto-load-x",          "my.kelto-scratch",    ".kelto-load-abc",
      ".kelto-load-abc1234",   ".kelto-load-Ab12Cd7", "x.kelto-load-Ab12Cd",
      ".kelto-scratch-Qw12Er", "b.kelto.tmp-Ab12C",   ".kelto.bundles"};
  for (const auto& name : alike) {
    SCOPED_TRACE(name);
    const auto loaded =
        first->command("loadproject", R"({"bundle_": ")" + bundle +
                                          R"(", "name_": ")" + name + R"("})");
    ASSERT_GE(loaded.size(), 2u) << loaded.at(0);
    EXPECT_EQ(loaded[loaded.size() - 2], "Success!") << loaded[0];
    EXPECT_EQ(read(projects + "/" + name + "/data/f/numerical_0"), "frame");
  }
  first->signal(SIGTERM);

  // The next start removes none of them.
  MonitorOptions options;
  options.root = root;
  const MonitorProcess second(options);
  for (const auto& name : alike) {
    EXPECT_EQ(read(projects + "/" + name + "/data/f/numerical_0"), "frame")
        << name;
  }
  EXPECT_EQ(second.err().find("left by an interrupted bundle"),
            std::string::npos)
      << second.err();
  // And the monitor lists each of them, as every project it accepts.
  const auto listed = second.command("listallprojects", "\"\"");
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& name : alike) {
    EXPECT_NE(listed[1].find("\"" + name + "\""), std::string::npos)
        << name << " not in " << listed[1];
  }
}

}  // namespace
}  // namespace kelto::test::monitor
