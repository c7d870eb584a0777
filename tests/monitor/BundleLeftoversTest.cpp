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
  // The projects are as they were, and they bundle as before.
  EXPECT_EQ(
      second.command("listallprojects", "\"\"").at(1),
      "{\"projects\":[\".kelto-scratch-Tt5Yy6.kelto\",\"p1\",\"x.kelto-load-"
      "Ab12Cd\"]}");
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

}  // namespace
}  // namespace kelto::test::monitor
