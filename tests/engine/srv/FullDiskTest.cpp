// Saving on a full disk: the project folder lies on a small file system
// that the test fills to several levels below what a save needs. Every save
// that fails says "no space left on device" and names the file it was
// writing, shows no stack trace and no path of the engine's program, and
// leaves the earlier saved copy as it was, loadable once there is room.
// Exports into files the user names (CSV, batches of CSV files, Parquet, of
// frames and of views) fail in the same way and keep an earlier file of
// that name byte for byte.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/ExportCommands.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SmallDisk.hpp"

#ifndef KELTO_BIN_DIR
#define KELTO_BIN_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineOptions;
using kelto::test::EngineProcess;
using kelto::test::Export;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SmallDisk;

/// Every file below _dir (but its tmp/ folder and the engine's lock file,
/// which holds the process id) and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& _dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(_dir);
       it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), _dir).string();
    if (rel == "tmp" && it->is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && rel != "engine.lock") {
      std::ifstream in(it->path(), std::ios::binary);
      files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

/// The files that differ between two snapshots (empty when none).
std::string differences(const std::map<std::string, std::string>& _a,
                        const std::map<std::string, std::string>& _b) {
  std::string out;
  for (const auto& [name, bytes] : _a) {
    const auto it = _b.find(name);
    if (it == _b.end()) {
      out += "gone: " + name + "\n";
    } else if (it->second != bytes) {
      out += "changed: " + name + "\n";
    }
  }
  for (const auto& [name, bytes] : _b) {
    if (!_a.count(name)) {
      out += "new: " + name + "\n";
    }
  }
  return out;
}

/// What the files and folders below _dir take on the disk, in whole pages.
std::uint64_t size_of(const fs::path& _dir) {
  constexpr std::uint64_t kPage = 4096;
  std::uint64_t n = kPage;
  for (const auto& e : fs::recursive_directory_iterator(_dir)) {
    n += e.is_regular_file() ? (e.file_size() + kPage - 1) / kPage * kPage
                             : kPage;
  }
  return n;
}

void load_frame(const int _port, const std::string& _name,
                const std::string& _data,
                const std::vector<std::string>& _categorical,
                const std::vector<std::string>& _join_keys,
                const std::vector<std::string>& _numerical,
                const std::vector<std::string>& _targets) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", false);
  cmd->set("time_formats_", array({"%Y-%m-%d %H:%M"}));
  cmd->set("categorical_", array(_categorical));
  cmd->set("join_keys_", array(_join_keys));
  cmd->set("numerical_", array(_numerical));
  cmd->set("targets_", array(_targets));
  for (const auto key :
       {"text_", "time_stamps_", "unused_floats_", "unused_strings_"}) {
    cmd->set(key, array({}));
  }
  conn.send_command(*cmd);
  conn.send_string(_data);
  ASSERT_EQ(conn.recv_reply(), "Success!");
}

/// A column of _n numbers (every seventh missing unless _complete), _shift
/// apart from another version.
std::string numbers(const int _n, const int _shift,
                    const bool _complete = false) {
  std::string s = "[";
  for (int i = 0; i < _n; ++i) {
    s += i ? "," : "";
    s += i % 7 == 3 && !_complete
             ? std::string("null")
             : std::to_string((i * 31 + _shift) % 97) + ".25";
  }
  return s + "]";
}

/// A column of _n texts cycling through _values.
std::string texts(const int _n, const std::vector<std::string>& _values,
                  const int _repeat = 1) {
  std::string s = "[";
  for (int i = 0; i < _n; ++i) {
    s += std::string(i ? "," : "") + "\"" +
         _values[(i / _repeat) % _values.size()] + "\"";
  }
  return s + "]";
}

const std::vector<std::string> kKinds = {"card",     "cash", "",
                                         "transfer", "card", "voucher"};

/// The frame "f": categories, numbers with missing values, _shift apart.
void load_f(const int _port, const int _shift) {
  load_frame(_port, "f",
             R"({"c": )" + texts(4000, kKinds) + R"(, "x": )" +
                 numbers(4000, _shift) + "}",
             {"c"}, {}, {"x"}, {});
}

/// The frames of the pipeline: ids repeating in the peripheral table.
void load_pipeline_frames(const int _port) {
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back("k" + std::to_string(i));
  }
  load_frame(_port, "population",
             R"({"id": )" + texts(300, ids) + R"(, "y": )" +
                 numbers(300, 5, true) + "}",
             {}, {"id"}, {}, {"y"});
  load_frame(_port, "peripheral",
             R"({"id": )" + texts(1200, ids, 4) + R"(, "x": )" +
                 numbers(1200, 11) + R"(, "c": )" + texts(1200, kKinds) + "}",
             {"c"}, {"id"}, {"x"}, {});
}

/// A gradient-boosting predictor of _rounds rounds.
std::string xgboost(const int _rounds) {
  return R"({"type_": "XGBoostRegressor",
  "booster_": "gbtree", "colsample_bylevel_": 1.0, "colsample_bytree_": 1.0,
  "early_stopping_rounds_": 10, "gamma_": 0.0, "learning_rate_": 0.2,
  "max_delta_step_": 0.0, "max_depth_": 4, "min_child_weights_": 1.0,
  "n_estimators_": )" +
         std::to_string(_rounds) + R"(, "n_jobs_": 1, "normalize_type_": "tree",
  "num_parallel_tree_": 1, "objective_": "reg:squarederror",
  "one_drop_": false, "rate_drop_": 0.0, "reg_alpha_": 0.0,
  "reg_lambda_": 1.0, "sample_type_": "uniform", "silent_": true,
  "skip_drop_": 0.0, "subsample_": 1.0})";
}

/// Fits "p" (a KiteSpan learner, an XGBoost predictor of _rounds rounds).
void fit_p(const int _port, const int _rounds) {
  const auto definition = kelto::test::one_join_pipeline(
      "p", xgboost(_rounds),
      kelto::test::kitespan_record(R"("COUNT", "SUM", "MAX")", 3));
  ASSERT_EQ(request(_port, *parse_object(definition)), "Success!");
  const auto replies = request_all(
      _port, *kelto::test::with_frames(make_cmd("Pipeline.fit", "p"),
                                       "population", {"peripheral"}));
  ASSERT_FALSE(replies.empty());
  ASSERT_EQ(replies.back(), "Trained pipeline.");
}

/// An object that is saved, changed and saved again on the full disk.
struct Saved {
  std::string case_name;
  /// The folder of the saved object below the project folder.
  std::string folder;
  std::function<void(int)> prepare;
  std::function<void(int)> change;
  std::string save_command;
  std::string load_command;
  /// A file of the object that one of the levels must fail in.
  std::string part;
};

void PrintTo(const Saved& _saved, std::ostream* _os) {
  *_os << _saved.case_name;
}

std::vector<Saved> saved_objects() {
  return {
      {"DataFrame", "data/f", [](int _port) { load_f(_port, 0); },
       [](int _port) { load_f(_port, 40); }, "DataFrame.save", "DataFrame.load",
       "numerical_0"},
      {"Pipeline", "pipelines/p",
       [](int _port) {
         load_pipeline_frames(_port);
         fit_p(_port, 3);
       },
       // The gradient-boosting predictor's model file.
       [](int _port) { fit_p(_port, 40); }, "Pipeline.save", "Pipeline.load",
       "predictor-0-0"},
  };
}

class FullDisk : public testing::TestWithParam<Saved> {};

TEST_P(FullDisk, SaysSoNamesTheFileAndKeepsTheEarlierCopy) {
  SmallDisk disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system to fill here (" << disk.error()
                 << "; mounting a tmpfs needs root)";
  }
  const auto& saved = GetParam();
  EngineOptions options;
  options.root_parent = disk.path();
  auto engine = std::make_unique<EngineProcess>(options);
  const int port = engine->port();
  const auto project = fs::path(engine->project_dir());

  saved.prepare(port);
  const auto name = saved.folder.substr(saved.folder.find('/') + 1);
  ASSERT_EQ(request(port, *make_cmd(saved.save_command, name)), "Success!");
  const auto before = snapshot(project);
  const auto need = size_of(project / saved.folder);
  ASSERT_GT(need, 0u);
  saved.change(port);

  // From a full disk up to what the save needs, in 13 levels.
  int failures = 0;
  bool saved_at_last = false;
  bool named_the_part = false;
  for (int level = 0; level <= 12 && !saved_at_last; ++level) {
    const auto leave = need * level / 12;
    ASSERT_TRUE(disk.fill_leaving(leave)) << std::strerror(errno);
    const auto answer = request(port, *make_cmd(saved.save_command, name));
    disk.empty();
    if (answer == "Success!") {
      saved_at_last = true;
      break;
    }
    ++failures;
    SCOPED_TRACE("left " + std::to_string(leave) + " bytes: " + answer);
    named_the_part |= answer.find(saved.part) != std::string::npos;
    EXPECT_NE(answer.find("no space left on device"), std::string::npos);
    // The file: a path in the project's folder.
    EXPECT_NE(answer.find(engine->project_dir()), std::string::npos);
    EXPECT_EQ(answer.find("Stack trace"), std::string::npos);
    EXPECT_EQ(answer.find(KELTO_BIN_DIR), std::string::npos);
    EXPECT_EQ(answer.find("kelto-engine"), std::string::npos);
    EXPECT_EQ(answer.find(".so"), std::string::npos);
    // The earlier copy as it was.
    EXPECT_EQ(differences(before, snapshot(project)), "");
  }
  EXPECT_GT(failures, 3);
  EXPECT_TRUE(named_the_part) << saved.part;

  // A new engine on the project loads the saved copy, the earlier one when
  // no save got through.
  engine->restart();
  if (!saved_at_last) {
    EXPECT_EQ(differences(before, snapshot(project)), "");
  }
  EXPECT_EQ(request(engine->port(), *make_cmd(saved.load_command, name)),
            "Success!");
}

INSTANTIATE_TEST_SUITE_P(EachObject, FullDisk,
                         testing::ValuesIn(saved_objects()),
                         [](const testing::TestParamInfo<Saved>& _info) {
                           return _info.param.case_name;
                         });

// ----------------------------------------------------------------------------
// Exports into files the user names: on a full disk each fails with "no
// space left on device" and the file, and an earlier export of that name
// stays byte for byte.

/// The frame "g": 40,000 rows of keys that do not repeat (hashed, so that
/// no codec shrinks them much), kinds that do, and numbers with missing
/// values, _shift apart from another version.
void load_g(const int _port, const int _shift) {
  constexpr int n = 40000;
  std::string keys = "[";
  std::string values = "[";
  for (int i = 0; i < n; ++i) {
    const auto h = (static_cast<std::uint64_t>(i) * 2654435761u +
                    static_cast<std::uint64_t>(_shift) * 40503u) &
                   0xffffffffu;
    keys += std::string(i ? "," : "") + "\"" + std::to_string(h) + "-" +
            std::to_string(i) + "\"";
    values += std::string(i ? "," : "") +
              (i % 11 == 5 ? std::string("null")
                           : std::to_string(h % 100003) + "." +
                                 std::to_string(i % 1000));
  }
  load_frame(_port, "g",
             R"({"k": )" + keys + R"(], "c": )" + texts(n, kKinds) +
                 R"(, "x": )" + values + "]}",
             {"k", "c"}, {}, {"x"}, {});
}

class FullDiskExport : public testing::TestWithParam<Export> {};

TEST_P(FullDiskExport, SaysSoNamesTheFileAndKeepsTheEarlierFile) {
  SmallDisk disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system to fill here (" << disk.error()
                 << "; mounting a tmpfs needs root)";
  }
  const auto& exported = GetParam();
  EngineOptions options;
  options.root_parent = disk.path();
  EngineProcess engine(options);
  const int port = engine.port();
  const auto folder = fs::path(disk.path()) / "exports";
  fs::create_directories(folder);
  const auto base = (folder / "out").string();

  load_g(port, 0);
  ASSERT_EQ(request(port, *exported.command("g", base)), "Success!");
  const auto before = snapshot(folder);
  ASSERT_FALSE(before.empty());
  // Larger than the most that is left below, so that every level fails.
  ASSERT_GT(size_of(folder), 200000u);
  load_g(port, 40);

  for (const std::uint64_t leave : {0u, 4096u, 196608u}) {
    ASSERT_TRUE(disk.fill_leaving(leave)) << std::strerror(errno);
    const auto answer = request(port, *exported.command("g", base));
    disk.empty();
    SCOPED_TRACE("left " + std::to_string(leave) + " bytes: " + answer);
    EXPECT_NE(answer, "Success!");
    EXPECT_NE(answer.find("no space left on device"), std::string::npos);
    // The file: the name the user gave.
    EXPECT_NE(answer.find(base), std::string::npos);
    EXPECT_EQ(answer.find(".part-"), std::string::npos);
    // The earlier files as they were, and nothing beside them.
    EXPECT_EQ(differences(before, snapshot(folder)), "");
  }

  // With room, the new export replaces the earlier one.
  ASSERT_EQ(request(port, *exported.command("g", base)), "Success!");
  const auto after = snapshot(folder);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
}

INSTANTIATE_TEST_SUITE_P(EachWriter, FullDiskExport,
                         testing::ValuesIn(kelto::test::exports(10000)),
                         [](const testing::TestParamInfo<Export>& _info) {
                           return _info.param.case_name;
                         });

}  // namespace
