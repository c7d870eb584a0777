// An engine started with -in-memory=false keeps its data in memory-mapped
// pools in the project's tmp/ folder: its replies equal those of an engine
// that keeps them in memory, the pool files are private to the engine and
// gone after shutdown, a killed engine leaves none behind after a restart,
// a full disk fails the load that needs the space, nothing else, and a
// large load writes its rows into the pool without holding them in memory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/SmallDisk.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::Connection;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

Poco::JSON::Array::Ptr names(const std::vector<std::string>& _names) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& n : _names) {
    arr->add(n);
  }
  return arr;
}

struct Roles {
  std::vector<std::string> categorical, join_keys, numerical, targets, text,
      time_stamps, unused_floats, unused_strings;
};

void set_roles(Poco::JSON::Object* _cmd, const Roles& _roles) {
  _cmd->set("categorical_", names(_roles.categorical));
  _cmd->set("join_keys_", names(_roles.join_keys));
  _cmd->set("numerical_", names(_roles.numerical));
  _cmd->set("targets_", names(_roles.targets));
  _cmd->set("text_", names(_roles.text));
  _cmd->set("time_stamps_", names(_roles.time_stamps));
  _cmd->set("unused_floats_", names(_roles.unused_floats));
  _cmd->set("unused_strings_", names(_roles.unused_strings));
}

std::string read_file(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

EngineOptions memory_mapped() {
  EngineOptions o;
  o.extra_args = {"-in-memory=false"};
  return o;
}

Poco::JSON::Object::Ptr read_csv(const std::string& _name,
                                 const std::string& _file, const Roles& _roles,
                                 bool _append) {
  auto cmd = make_cmd("DataFrame.read_csv", _name);
  cmd->set("fnames_", names({_file}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", names({"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}));
  cmd->set("append_", _append);
  set_roles(cmd.get(), _roles);
  return cmd;
}

/// Every reply of one session of commands, and the files it wrote.
std::vector<std::string> session(EngineProcess& _engine) {
  const auto dir = _engine.root() + "/files";
  fs::create_directories(dir);
  const auto csv = dir + "/people.csv";
  std::ofstream(csv, std::ios::binary)
      << "id,ts,city,age,y,note,extra\n"
         "a1,2021-01-05 10:20:30,Berlin,31.5,1,hello,u1\n"
         "a2,2021-01-06,Paris,,0,NULL,\n"
         "a1,,Berlin,40,1,\"with, comma\",u3\n"
         "a3,2021-02-01,,7,0,Grüße 東京,u4\n";
  const Roles roles{{"city"}, {"id"}, {"age"}, {"y"},
                    {"note"}, {"ts"}, {},      {"extra"}};

  std::vector<std::string> out;
  // Replies that name files name them under the engine's own root.
  const auto all = [&](const Poco::JSON::Object& _cmd) {
    for (auto r : request_all(_engine.port(), _cmd)) {
      for (auto pos = r.find(_engine.root()); pos != std::string::npos;
           pos = r.find(_engine.root())) {
        r.replace(pos, _engine.root().size(), "<root>");
      }
      out.push_back(r);
    }
  };
  const auto page = [&](const std::string& _name) {
    Poco::JSON::Object::Ptr extra = new Poco::JSON::Object();
    extra->set("draw_", 1);
    extra->set("start_", 0);
    extra->set("length_", 100);
    all(*make_cmd("DataFrame.get_content", _name, extra));
    all(*make_cmd("DataFrame.get_string", _name));
    all(*make_cmd("DataFrame.nrows", _name));
  };

  all(*read_csv("people", csv, roles, false));
  page("people");
  all(*read_csv("people", csv, roles, true));
  page("people");
  all(*make_cmd("DataFrame.summarize", "people"));

  // Texts from JSON keep the empty text apart from null.
  {
    Connection conn(_engine.port());
    auto cmd = make_cmd("DataFrame.from_json", "texts");
    cmd->set("append_", false);
    cmd->set("time_formats_", names({}));
    set_roles(cmd.get(), Roles{{"c"}, {"j"}, {"x"}, {}, {"t"}, {}, {}, {"u"}});
    conn.send_command(*cmd);
    conn.send_string(R"({"c": ["", "a", null, ""], "j": ["k", "", "k", null],)"
                     R"( "x": [1, 2, 3, 4], "t": ["", "z", null, "y"],)"
                     R"( "u": ["", null, "v", ""]})");
    out.push_back(conn.recv_reply());
  }
  page("texts");

  {
    auto cmd = make_cmd("DataFrame.concat", "both");
    Poco::JSON::Array::Ptr frames = new Poco::JSON::Array();
    frames->add(parse_object(R"({"type_":"DataFrame","name_":"people"})"));
    frames->add(parse_object(R"({"type_":"DataFrame","name_":"people"})"));
    cmd->set("data_frames_", frames);
    all(*cmd);
  }
  page("both");

  {
    auto cmd = make_cmd("DataFrame.from_view", "viewed");
    cmd->set("append_", false);
    cmd->set(
        "view_",
        parse_object(
            R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "texts"}, "added_": null, "dropped_": [], "subselection_": null})"));
    all(*cmd);
  }
  page("viewed");

  all(*make_cmd("DataFrame.save", "texts"));
  all(*make_cmd("DataFrame.close", "texts"));
  all(*make_cmd("DataFrame.load", "texts"));
  page("texts");

  {
    Poco::JSON::Object::Ptr keys = new Poco::JSON::Object();
    keys->set("fname_", dir + "/out");
    keys->set("batch_size_", 0);
    keys->set("quotechar_", "\"");
    keys->set("sep_", ",");
    all(*make_cmd("DataFrame.to_csv", "people", keys));
    out.push_back(read_file(dir + "/out.csv"));
  }
  for (const std::string name : {"people", "texts"}) {
    auto cmd = make_cmd("DataFrame.to_parquet", name);
    cmd->set("fname_", dir + "/" + name);
    cmd->set("compression_", "snappy");
    all(*cmd);
    out.push_back(read_file(dir + "/" + name + ".parquet"));
  }
  return out;
}

/// The pool files in a folder.
std::vector<fs::path> files_in(const std::string& _dir) {
  std::vector<fs::path> result;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(_dir, ec)) {
    if (e.is_regular_file()) {
      result.push_back(e.path());
    }
  }
  return result;
}

TEST(MemoryMappedEngine, RepliesEqualThoseOfTheInMemoryEngine) {
  std::vector<std::string> in_memory;
  {
    EngineProcess engine;
    in_memory = session(engine);
  }
  EngineProcess engine(memory_mapped());
  const auto mapped = session(engine);
  ASSERT_EQ(in_memory.size(), mapped.size());
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    EXPECT_EQ(in_memory[i], mapped[i]) << "reply " << i;
  }
  // Loads succeeded at all (a session of errors would be equal too).
  EXPECT_EQ(in_memory.at(0), "Success!");
}

TEST(MemoryMappedEngine, PoolFilesArePrivateAndGoneAfterShutdown) {
  EngineProcess engine(memory_mapped());
  const auto tmp = engine.project_dir() + "tmp/";
  EXPECT_EQ(engine.output().find("not available"), std::string::npos)
      << engine.output();
  const auto before = files_in(tmp);
  // The pool of the project's encodings: a data file and a page table.
  ASSERT_EQ(before.size(), 2u);
  for (const auto& f : before) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  Connection conn(engine.port());
  conn.send_command(*make_cmd("shutdown", ""));
  conn.recv_all();
  ASSERT_TRUE(engine.wait_exit(std::chrono::seconds(10)).has_value());
  EXPECT_TRUE(files_in(tmp).empty());
}

TEST(MemoryMappedEngine, NoStalePoolAfterKillAndRestart) {
  EngineProcess engine(memory_mapped());
  const auto tmp = engine.project_dir() + "tmp/";
  const auto old_files = files_in(tmp);
  ASSERT_FALSE(old_files.empty());
  ::kill(engine.pid(), SIGKILL);
  engine.wait_exit(std::chrono::seconds(10));
  for (const auto& f : old_files) {
    EXPECT_TRUE(fs::exists(f)) << f;  // left behind by the killed engine
  }
  engine.restart();
  for (const auto& f : old_files) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  EXPECT_EQ(files_in(tmp).size(), 2u);
}

TEST(MemoryMappedEngine, AFullDiskFailsTheLoadAndKeepsTheFrame) {
  EngineProcess engine(memory_mapped());
  const auto dir = engine.root() + "/files";
  fs::create_directories(dir);
  const Roles roles{{}, {}, {"x", "z"}, {}, {}, {}, {}, {}};

  const auto small = dir + "/small.csv";
  std::ofstream(small) << "x,z\n1,2\n3,4\n";
  ASSERT_EQ(request(engine.port(), *read_csv("f", small, roles, false)),
            "Success!");

  const auto big = dir + "/big.csv";
  {
    std::ofstream out(big);
    out << "x,z\n";
    for (int i = 0; i < 400000; ++i) {
      out << i << "," << i * 2 << "\n";
    }
  }

  // 6 MB hold one new pool of 1000 pages, not its doubling.
  kelto::test::SmallDisk tmpfs(engine.project_dir() + "tmp", "6m");
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "A tmpfs could not be mounted here (" << tmpfs.error()
                 << "); the disk-full case is not run.";
  }
  const auto reply = request(engine.port(), *read_csv("f", big, roles, false));
  EXPECT_TRUE(reply.find("Could not allocate memory-mapped ressources: Not "
                         "enough disk space available.") != std::string::npos ||
              reply.find("Could not allocate disk space: ") !=
                  std::string::npos)
      << reply;

  // The engine still serves, and "f" is the frame it was.
  EXPECT_EQ(request_all(engine.port(), *make_cmd("DataFrame.nrows", "f")),
            (std::vector<std::string>{"Found!", "2"}));
  // Nothing of the failed load is left in the small folder.
  EXPECT_TRUE(files_in(engine.project_dir() + "tmp/").empty());
}

/// The anonymous resident memory of a process in bytes (RssAnon), or -1.
long long rss_anon(pid_t _pid) {
  std::ifstream in("/proc/" + std::to_string(_pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) {
      return std::stoll(line.substr(8)) * 1024;
    }
  }
  return -1;
}

/// How much a load of `_rows` rows made the anonymous resident memory of
/// an engine grow: at its peak during the load, and after it.
struct Growth {
  long long peak = 0;
  long long after = 0;
};

Growth load_growth(const EngineOptions& _options, const int _rows) {
  // The sanitizer's quarantine would keep every freed piece of the load
  // resident for a while; the test measures the engine, not the sanitizer.
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  ::setenv("ASAN_OPTIONS",
           (saved + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64")
               .c_str(),
           1);
  EngineProcess engine(_options);
  if (old) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }

  const auto dir = engine.root() + "/files";
  fs::create_directories(dir);
  const auto big = dir + "/big.csv";
  {
    std::ofstream out(big);
    out << "k,c,a,b,d,e,f,g\n";
    for (int i = 0; i < _rows; ++i) {
      out << "k" << i % 50000 << ",c" << i % 7 << "," << i << "," << i % 1000
          << ".5," << -i << "," << i * 3 << "," << i % 97 << ".25," << i % 13
          << "\n";
    }
  }

  const auto before = rss_anon(engine.pid());
  EXPECT_GT(before, 0);
  std::atomic<long long> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&]() {
    while (!done) {
      const auto now = rss_anon(engine.pid());
      if (now > peak) {
        peak = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const Roles roles{{"c"}, {"k"}, {"a", "b", "d", "e", "f", "g"}, {}, {}, {},
                    {},    {}};
  const auto reply =
      request(engine.port(), *read_csv("big", big, roles, false));
  done = true;
  sampler.join();
  EXPECT_EQ(reply, "Success!");
  EXPECT_EQ(request_all(engine.port(), *make_cmd("DataFrame.nrows", "big")),
            (std::vector<std::string>{"Found!", std::to_string(_rows)}));
  return Growth{peak - before, rss_anon(engine.pid()) - before};
}

TEST(MemoryMappedEngine, ALargeLoadKeepsLittleInAnonymousMemory) {
  constexpr int rows = 1200000;
  // 4 bytes per join key and category, 8 per number.
  constexpr long long column_bytes = rows * (4LL + 4LL + 6LL * 8LL);

  const auto in_memory = load_growth(EngineOptions(), rows);
  const auto mapped = load_growth(memory_mapped(), rows);

  // Both engines need the same memory to parse; the one in memory holds
  // the columns besides. A load that filled its columns in memory before
  // moving them into the pool would hold them at its peak too.
  EXPECT_GT(in_memory.after, column_bytes);
  EXPECT_LT(mapped.peak, in_memory.peak - column_bytes / 2)
      << "peak growth in memory " << in_memory.peak << ", mapped "
      << mapped.peak << ", columns " << column_bytes;
  EXPECT_LT(mapped.after, in_memory.after - column_bytes / 2)
      << "growth after the load in memory " << in_memory.after << ", mapped "
      << mapped.after << ", columns " << column_bytes;
}

}  // namespace
