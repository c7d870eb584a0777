// The texts a bundle's encodings carry, against the real monitor and engine:
// only those of saved frames and saved pipelines, in both storage modes,
// also when frames that are never saved were encoded before the saves; and
// the bundle loaded into a new project gives the saved frame and the saved
// pipeline's features and predictions exactly as before. A full disk
// during an encoding's save is named with the file, and the earlier file
// is kept.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "monitor/api/Preprocessors.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/helpers/Zip.hpp"
#include "monitor/pages/BundleEntries.hpp"
#include "monitor/pages/PagesWithEngine.hpp"
#include "support/SmallDisk.hpp"

namespace kelto::test::monitor {
namespace {

namespace fs = std::filesystem;
namespace api = ::monitor::api;
namespace json = ::monitor::api::commands::json;

std::string quoted_list(const std::vector<std::string>& _texts) {
  std::string s = "[";
  for (std::size_t i = 0; i < _texts.size(); ++i) {
    s += (i ? ",\"" : "\"") + _texts[i] + "\"";
  }
  return s + "]";
}

/// A population of 40 rows (keys that repeat, colours, a target) and its
/// peripheral table of 120 rows, joined on "id" and "ts".
struct Tables {
  std::string population;
  std::string peripheral;
};

Tables tables() {
  const std::vector<std::string> colours = {"red", "green", "blue", "grey"};
  std::vector<std::string> ids, cs, per_ids, per_cs;
  std::string ts, xs, ys, per_ts, vs;
  for (int i = 0; i < 40; ++i) {
    const auto sep = std::string(i ? "," : "");
    ids.push_back("k" + std::to_string(i % 10));
    cs.push_back(colours[(i * 3) % 4]);
    ts += sep + std::to_string(100 + i);
    xs += sep + std::to_string((i * 7) % 5);
    ys += sep + std::to_string(((i * 3) % 4) * 2.5 + (i % 10) * 0.25);
    for (int j = 0; j < 3; ++j) {
      per_ids.push_back("k" + std::to_string(i % 10));
      per_cs.push_back(colours[(i + j) % 4]);
      per_ts += std::string(per_ts.empty() ? "" : ",") +
                std::to_string(90 + i + 2 * j);
      vs += std::string(vs.empty() ? "" : ",") + std::to_string((i * j) % 7);
    }
  }
  return Tables{.population = "{\"id\":" + quoted_list(ids) +
                              ",\"colour\":" + quoted_list(cs) + ",\"ts\":[" +
                              ts + "],\"x\":[" + xs + "],\"y\":[" + ys + "]}",
                .peripheral = "{\"id\":" + quoted_list(per_ids) +
                              ",\"colour\":" + quoted_list(per_cs) +
                              ",\"ts\":[" + per_ts + "],\"v\":[" + vs + "]}"};
}

/// Fits (and so saves) a pipeline whose preprocessor, features and
/// predictor all use the category codes of "colour".
std::string fit_pipeline(const int _port) {
  apidata::Roles pop_roles;
  pop_roles.join_key = {"id"};
  pop_roles.categorical = {"colour"};
  pop_roles.time_stamp = {"ts"};
  pop_roles.numerical = {"x"};
  pop_roles.target = {"y"};
  apidata::Roles per_roles;
  per_roles.join_key = {"id"};
  per_roles.categorical = {"colour"};
  per_roles.time_stamp = {"ts"};
  per_roles.numerical = {"v"};
  const auto t = tables();
  auto population = apidata::new_data_frame("pop", pop_roles);
  population.port(_port);
  population.from_json(t.population, std::vector<std::string>{});
  auto peripheral = apidata::new_data_frame("per", per_roles);
  peripheral.port(_port);
  peripheral.from_json(t.peripheral, std::vector<std::string>{});

  api::pipeline::Placeholder pop("pop");
  api::pipeline::Placeholder per("per");
  pop.join(per, "id", "id", "ts", "ts", "", 0.0, 0.0, false, "many-to-many");
  auto pipe = api::pipeline::new_pipeline(pop, {per});
  pipe.port(_port);
  pipe.include_categorical(true);
  pipe.add_preprocessor(*api::preprocessors::parse(
      json::parse(R"({"type_":"Mapping","aggregation_":["AVG","COUNT"],)"
                  R"("min_freq_":0,"multithreading_":false})")));
  auto learner = api::featurelearning::new_kite_span();
  learner.num_features_ = 6;
  pipe.add_feature_learner(learner);
  pipe.add_predictor(api::predictors::new_linear_regression());
  pipe.fit(nullptr, std::make_shared<apidata::DataFrame>(population),
           {std::make_shared<apidata::DataFrame>(peripheral)});
  return pipe.name();
}

/// The pipeline's features and predictions on rows sent with the request.
std::vector<double> transformed(const int _port, const std::string& _name) {
  const auto pipe = api::pipeline::load(_name, {_port});
  pipe.deploy(true);
  const auto t = tables();
  api::commands::Schema pop_schema;
  pop_schema.join_key_ = {"id"};
  pop_schema.categorical_ = {"colour"};
  pop_schema.time_stamp_ = {"ts"};
  pop_schema.numerical_ = {"x"};
  api::commands::Schema per_schema;
  per_schema.join_key_ = {"id"};
  per_schema.categorical_ = {"colour"};
  per_schema.time_stamp_ = {"ts"};
  per_schema.numerical_ = {"v"};
  std::vector<double> out;
  for (const bool predict : {false, true}) {
    const auto a = pipe.transform_http(nullptr, json::parse(t.population),
                                       {json::parse(t.peripheral)}, pop_schema,
                                       {per_schema}, {}, predict);
    out.push_back(a.ncols_);
    out.insert(out.end(), a.data_.begin(), a.data_.end());
  }
  return out;
}

std::string content(const int _port, const std::string& _name) {
  return engine_command(
      _port, R"({"type_": "DataFrame.get_content", "name_": ")" + _name +
                 R"(", "draw_": 1, "start_": 0, "length_": 10})");
}

/// The roles of the frames with keys: a join key "k", a category "c" and a
/// number "x".
apidata::Roles keyed_roles() {
  apidata::Roles roles;
  roles.join_key = {"k"};
  roles.categorical = {"c"};
  roles.numerical = {"x"};
  return roles;
}

/// Uploads the frame "saved" (a repeating key, an empty text and a NULL)
/// and saves it; the engine's answer to the save.
std::string upload_and_save_saved(const int _port) {
  upload(_port, "saved", keyed_roles(),
         R"({"k": ["a", "b", "a"], "c": ["red", "", "amber"],)"
         R"( "x": [1.5, null, 3.25]})");
  return engine_command(_port, command("DataFrame.save", "saved"));
}

/// The names of the bundle's entries; fails for each entry that holds a
/// text of the frames never saved or is one of the engine's working files.
std::vector<std::string> checked_names(const std::string& _bundle) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries(_bundle)) {
    EXPECT_EQ(bytes.find("unsaved-"), std::string::npos) << name;
    EXPECT_NE(name.rfind("p1/tmp/", 0), 0u) << name;
    EXPECT_EQ(name.find("engine.lock"), std::string::npos) << name;
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    names.push_back(name);
  }
  return names;
}

class BundleEncodings : public testing::TestWithParam<bool> {};

TEST_P(BundleEncodings, HoldOnlyTheTextsOfSavedFramesAndPipelines) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  options.in_memory = GetParam();
  MonitorProcess m(options);
  const int port = start_project(m, "p1");
  ASSERT_GT(port, 0) << m.err();

  // Two frames that are never saved come first: their 40,000 texts take
  // the first codes of the project's categories.
  apidata::Roles texts;
  texts.categorical = {"t"};
  for (const auto& frame : {"u1", "u2"}) {
    std::vector<std::string> column;
    for (int i = 0; i < 20000; ++i) {
      column.push_back("unsaved-" + std::string(frame) + "-" +
                       std::to_string(i));
    }
    upload(port, frame, texts, "{\"t\": " + quoted_list(column) + "}");
  }
  ASSERT_EQ(upload_and_save_saved(port), "Success!");
  const auto pipeline = fit_pipeline(port);
  const auto frame_before = content(port, "saved");
  const auto features_before = transformed(port, pipeline);
  ASSERT_GT(features_before.size(), 100u);

  const auto out = m.root() + "/bundles";
  fs::create_directories(out);
  const auto save_bundle = [&](const std::string& _file) {
    return m.command("saveproject",
                     R"({"file_name_": ")" + _file +
                         R"(", "name_": "p1", "target_path_": ")" + out +
                         R"(", "replace_": false})");
  };
  ASSERT_EQ(save_bundle("unsaved").at(0), "Success!");
  const auto names = checked_names(out + "/unsaved.kelto");
  EXPECT_NE(std::find(names.begin(), names.end(), "p1/categories"),
            names.end());

  for (const auto& frame : {"u1", "u2"}) {
    ASSERT_EQ(engine_command(port, command("DataFrame.delete", frame)),
              "Success!");
  }
  ASSERT_EQ(save_bundle("deleted").at(0), "Success!");
  EXPECT_EQ(checked_names(out + "/deleted.kelto"), names);
  // The project's own folder holds none of them either.
  for (const auto& file : {"categories", "join_keys_encoding"}) {
    std::ifstream in(m.projects_dir() + "/p1/" + file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find("unsaved-"), std::string::npos) << file;
  }

  // Into a new project: the saved frame and the pipeline as before.
  const auto replies =
      m.command("loadproject", R"({"bundle_": ")" + out +
                                   R"(/deleted.kelto", "name_": "copy"})");
  ASSERT_GE(replies.size(), 2u) << replies.at(0);
  ASSERT_EQ(replies[replies.size() - 2], "Success!");
  const int copy = std::stoi(replies.back());
  ASSERT_EQ(engine_command(copy, command("DataFrame.load", "saved"))
                .rfind("Success!", 0),
            0u);
  EXPECT_EQ(content(copy, "saved"), frame_before);
  EXPECT_EQ(transformed(copy, pipeline), features_before);
  m.command("suspendproject", "\"copy\"");
}

// A saved frame of 40,000 texts, then deleted: its texts leave the
// project's encoding files at once and stay out of them and of every later
// bundle, also after the engine starts again and saves anew; the saved frame
// and the saved pipeline that remain load and transform as before.
TEST_P(BundleEncodings, TextsOfADeletedFrameLeaveTheFilesAndLaterBundles) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  options.in_memory = GetParam();
  MonitorProcess m(options);
  int port = start_project(m, "p1");
  ASSERT_GT(port, 0) << m.err();

  const auto roles = keyed_roles();
  ASSERT_EQ(upload_and_save_saved(port), "Success!");
  // The deleted frame's texts come between codes that stay in use.
  std::vector<std::string> cs, ks;
  std::string xs;
  for (int i = 0; i < 20000; ++i) {
    cs.push_back("deleted-c" + std::to_string(i));
    ks.push_back("deleted-k" + std::to_string(i));
    xs += std::string(i ? "," : "") + std::to_string(i % 7);
  }
  upload(port, "gone", roles,
         "{\"k\": " + quoted_list(ks) + ", \"c\": " + quoted_list(cs) +
             ", \"x\": [" + xs + "]}");
  ASSERT_EQ(engine_command(port, command("DataFrame.save", "gone")),
            "Success!");
  const auto pipeline = fit_pipeline(port);
  const auto frame_before = content(port, "saved");
  const auto features_before = transformed(port, pipeline);
  ASSERT_GT(features_before.size(), 100u);

  const auto project = m.projects_dir() + "/p1/";
  const auto holds_deleted = [&]() {
    std::vector<std::string> found;
    for (const auto& file : {"categories", "join_keys_encoding"}) {
      if (read(project + file).find("deleted-") != std::string::npos) {
        found.push_back(file);
      }
    }
    return found;
  };
  ASSERT_EQ(holds_deleted(),
            (std::vector<std::string>{"categories", "join_keys_encoding"}));

  ASSERT_EQ(engine_command(port, command("DataFrame.delete", "gone")),
            "Success!");
  EXPECT_EQ(holds_deleted(), std::vector<std::string>{});
  // What stays of the 40,000 texts is an entry of a few bytes per code.
  EXPECT_LT(fs::file_size(project + "categories"), 20000u * 16u);

  const auto out = m.root() + "/bundles";
  fs::create_directories(out);
  const auto bundle_holds_deleted = [&](const std::string& _file) {
    EXPECT_EQ(
        m.command("saveproject", R"({"file_name_": ")" + _file +
                                     R"(", "name_": "p1", "target_path_": ")" +
                                     out + R"(", "replace_": false})")
            .at(0),
        "Success!");
    std::vector<std::string> found;
    for (const auto& [name, bytes] : entries(out + "/" + _file + ".kelto")) {
      if (bytes.find("deleted-") != std::string::npos) found.push_back(name);
    }
    return found;
  };
  EXPECT_EQ(bundle_holds_deleted("after-delete"), std::vector<std::string>{});

  // The engine starts again: the files and later saves and bundles hold none
  // of them, and what is saved loads and transforms as before.
  m.command("suspendproject", "\"p1\"");
  // The engine logs its loading of the saved pipeline before the port.
  const auto restarted = m.command("setproject", "\"p1\"");
  ASSERT_GE(restarted.size(), 2u) << m.err();
  ASSERT_EQ(restarted[restarted.size() - 2], "Success!") << m.err();
  port = std::stoi(restarted.back());
  ASSERT_EQ(engine_command(port, command("DataFrame.load", "saved"))
                .rfind("Success!", 0),
            0u);
  EXPECT_EQ(content(port, "saved"), frame_before);
  EXPECT_EQ(transformed(port, pipeline), features_before);
  upload(port, "later", roles, R"({"k": ["a"], "c": ["teal"], "x": [2]})");
  ASSERT_EQ(engine_command(port, command("DataFrame.save", "later")),
            "Success!");
  EXPECT_EQ(holds_deleted(), std::vector<std::string>{});
  EXPECT_NE(read(project + "categories").find("teal"), std::string::npos);
  EXPECT_EQ(bundle_holds_deleted("after-start"), std::vector<std::string>{});
  m.command("suspendproject", "\"p1\"");
}

INSTANTIATE_TEST_SUITE_P(EachStorage, BundleEncodings, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& _info) {
                           return _info.param ? "InMemory" : "MemoryMapped";
                         });

TEST(EncodingSave, AFullDiskIsNamedWithTheFileAndTheEarlierFileKept) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  char layout[] = "/tmp/kelto-encodings-disk-XXXXXX";
  ASSERT_NE(::mkdtemp(layout), nullptr);
  const std::string root = layout;
  {
    kelto::test::SmallDisk projects(root + "/projects");
    if (!projects.mounted()) {
      fs::remove_all(root);
      GTEST_SKIP() << "no small file system to fill here (" << projects.error()
                   << "; mounting a tmpfs needs root)";
    }
    MonitorOptions options;
    options.engine = "kelto-engine";
    options.root = root;
    MonitorProcess m(options);
    const int port = start_project(m, "p1");
    ASSERT_GT(port, 0) << m.err();
    apidata::Roles roles;
    roles.categorical = {"c"};
    upload(port, "first", roles, R"({"c": ["red", "amber", "red"]})");
    ASSERT_EQ(engine_command(port, command("DataFrame.save", "first")),
              "Success!");
    const auto file = m.projects_dir() + "/p1/categories";
    const auto earlier = read(file);
    ASSERT_NE(earlier.find("amber"), std::string::npos);

    // The second frame's texts are new: its save writes the encoding first.
    std::vector<std::string> column;
    for (int i = 0; i < 3000; ++i) {
      column.push_back("colour-" + std::to_string(i));
    }
    upload(port, "second", roles, "{\"c\": " + quoted_list(column) + "}");
    projects.fill();
    const auto reply =
        engine_command(port, command("DataFrame.save", "second"));
    projects.empty();
    EXPECT_NE(reply.find("Could not write the file '"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("/p1/categories': no space left on device."),
              std::string::npos)
        << reply;
    EXPECT_EQ(read(file), earlier);
    for (const auto& e : fs::directory_iterator(m.projects_dir() + "/p1")) {
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos)
          << e.path();
    }
    EXPECT_FALSE(fs::exists(m.projects_dir() + "/p1/data/second"));

    // With room again, the save holds the new texts and the earlier ones.
    ASSERT_EQ(engine_command(port, command("DataFrame.save", "second")),
              "Success!");
    const auto now = read(file);
    EXPECT_EQ(now.substr(0, earlier.size()), earlier);
    EXPECT_NE(now.find("colour-2999"), std::string::npos);
    ::monitor::api::communication::tcp_port = m.tcp_port();
    m.command("suspendproject", "\"p1\"");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelto::test::monitor
